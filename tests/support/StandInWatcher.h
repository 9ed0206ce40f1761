// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A stand-in for the desktop's status-area watcher (org.kde.StatusNotifierWatcher)
// on a private session bus, and a probe of the items registered with it. It
// serves its bus only when pumped, from the test's own thread, so every call
// it makes to an item is asynchronous: pump() (with the item's side served
// meanwhile, by the JUCE message loop or another process) until it answered.
#include <juce_core/juce_core.h>
#include <systemd/sd-bus.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

class StandInWatcher
{
public:
    /** Connects to the bus at address; takes the watcher's name only when own is true. */
    explicit StandInWatcher(const juce::String& address, bool own = true)
    {
        if (sd_bus_new(&bus) < 0)
            return;
        sd_bus_set_address(bus, address.toRawUTF8());
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0)
            return;
        sd_bus_add_object_vtable(bus, &slot, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", vtable(), this);
        if (own)
            appear();
    }

    ~StandInWatcher()
    {
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    void appear() { sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0); }
    void disappear() { sd_bus_release_name(bus, "org.kde.StatusNotifierWatcher"); }

    /** Serves what has come in. */
    void pump()
    {
        while (sd_bus_process(bus, nullptr) > 0)
        {
        }
        sd_bus_flush(bus);
    }

    /** Registered items: the service named, and its sender. */
    struct Item
    {
        std::string service, sender;
    };
    std::vector<Item> items;

    /** Starts reading a property of the last item; the text form lands in the answer. */
    void readProperty(const char* name, std::function<void(sd_bus_message*)> onReply)
    {
        replies.push_back(std::move(onReply));
        sd_bus_call_method_async(bus, nullptr, items.back().service.c_str(), "/StatusNotifierItem",
                                 "org.freedesktop.DBus.Properties", "Get", &StandInWatcher::onPropertyReply,
                                 &replies.back(), "ss", "org.kde.StatusNotifierItem", name);
        sd_bus_flush(bus);
    }

    /** A click of the host on the last item: Activate, ContextMenu, ... with (x, y). */
    void call(const char* method, int* answered)
    {
        sd_bus_call_method_async(
            bus, nullptr, items.back().service.c_str(), "/StatusNotifierItem",
            "org.kde.StatusNotifierItem", method,
            [](sd_bus_message* m, void* userdata, sd_bus_error*) {
                *static_cast<int*>(userdata) = sd_bus_message_is_method_error(m, nullptr) ? -1 : 1;
                return 0;
            },
            answered, "ii", 10, 10);
        sd_bus_flush(bus);
    }

    /** Starts any call on the last item (its object path, interface, method,
        then sd_bus_message_append's signature and arguments); the reply (or
        nullptr for an error, whose name lastError() keeps) lands in onReply. */
    template <typename... Args>
    void callItem(const char* path, const char* interface, const char* method,
                  std::function<void(sd_bus_message*)> onReply, const char* signature, Args... args)
    {
        replies.push_back(std::move(onReply));
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(bus, &m, items.back().service.c_str(), path, interface, method);
        if (signature != nullptr)
            sd_bus_message_append(m, signature, args...);
        sd_bus_call_async(bus, nullptr, m, &StandInWatcher::onCallReply, &replies.back(), 0);
        sd_bus_message_unref(m);
        sd_bus_flush(bus);
    }

    /** Connects to the bus again (after it was restarted) and takes the name. */
    void reconnect(const juce::String& address)
    {
        sd_bus_slot_unref(slot);
        slot = nullptr;
        sd_bus_flush_close_unref(bus);
        bus = nullptr;
        items.clear();
        if (sd_bus_new(&bus) < 0)
            return;
        sd_bus_set_address(bus, address.toRawUTF8());
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0)
            return;
        sd_bus_add_object_vtable(bus, &slot, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", vtable(), this);
        appear();
    }

private:
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    std::list<std::function<void(sd_bus_message*)>> replies;

    static int onRegister(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<StandInWatcher*>(userdata);
        const char* service = nullptr;
        sd_bus_message_read(m, "s", &service);
        self->items.push_back({ service != nullptr ? service : "", sd_bus_message_get_sender(m) });
        return sd_bus_reply_method_return(m, "");
    }

    static int onCallReply(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        // The watcher is found through the handler's list entry: only the
        // error's name is kept beside it.
        auto& handler = *static_cast<std::function<void(sd_bus_message*)>*>(userdata);
        const bool failed = sd_bus_message_is_method_error(m, nullptr);
        if (failed)
            lastError() = sd_bus_message_get_error(m)->name;
        handler(failed ? nullptr : m);
        return 0;
    }

public:
    static std::string& lastError()
    {
        static std::string e;
        return e;
    }

private:
    static int onPropertyReply(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto& handler = *static_cast<std::function<void(sd_bus_message*)>*>(userdata);
        handler(sd_bus_message_is_method_error(m, nullptr) ? nullptr : m);
        return 0;
    }

    static const sd_bus_vtable* vtable()
    {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &StandInWatcher::onRegister, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END
        };
        return table;
    }
};
