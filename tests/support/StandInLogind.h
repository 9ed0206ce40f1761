// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A stand-in for systemd-logind's inhibitor locks on a private system bus. It
// serves its bus on a thread of its own, so the code under test (in this
// process or another) may call it synchronously. Each Inhibit call gets one
// end of a socket pair; the stand-in keeps the other and sees the lock
// released when that end hangs up. onTaken and onReleased, when set before
// the first call, run on the stand-in's thread at those moments.
#include "Waiting.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class StandInLogind
{
public:
    struct Lock
    {
        std::string what, who, why, mode;
        int ourEnd = -1;
        bool released = false;
    };

    std::function<void()> onTaken, onReleased;

    explicit StandInLogind(const std::string& address)
    {
        if (sd_bus_new(&bus) < 0)
            return;
        sd_bus_set_address(bus, address.c_str());
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0)
            return;
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &StandInLogind::onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END
        };
        sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable, this);
        ready = sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0;
        server = std::thread([this] { serve(); });
    }

    ~StandInLogind()
    {
        stopping = true;
        if (server.joinable())
            server.join();
        for (auto& l : locks)
            ::close(l.ourEnd);
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    bool started() const { return ready; }

    /** Locks handed out so far. */
    std::vector<Lock> given()
    {
        std::lock_guard<std::mutex> g(lock);
        return locks;
    }

    /** How many of the handed-out locks are still held (their other end open). */
    int held()
    {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (auto& l : locks)
        {
            pollfd p { l.ourEnd, POLLIN, 0 };
            n += ::poll(&p, 1, 0) == 0 ? 1 : 0; // no hang-up, no data: still open
        }
        return n;
    }

    /** Waits (up to 5 s) until no lock is held: a closed descriptor reaches
        the stand-in only once the bus daemon has dropped its own copy. */
    bool allReleased()
    {
        return eventually([&] { return held() == 0; }, std::chrono::seconds(5));
    }

private:
    // Serves the bus and watches the handed-out locks for their release.
    void serve()
    {
        while (!stopping)
        {
            while (sd_bus_process(bus, nullptr) > 0)
            {
            }
            std::vector<pollfd> fds { { sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0 } };
            std::vector<size_t> which;
            {
                std::lock_guard<std::mutex> g(lock);
                for (size_t i = 0; i < locks.size(); ++i)
                    if (!locks[i].released)
                    {
                        fds.push_back({ locks[i].ourEnd, POLLIN, 0 });
                        which.push_back(i);
                    }
            }
            ::poll(fds.data(), fds.size(), 20);
            for (size_t k = 1; k < fds.size(); ++k)
            {
                if (fds[k].revents == 0)
                    continue;
                {
                    std::lock_guard<std::mutex> g(lock);
                    locks[which[k - 1]].released = true;
                }
                if (onReleased)
                    onReleased();
            }
        }
    }

    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    std::atomic<bool> stopping { false };
    bool ready = false;
    std::mutex lock;
    std::vector<Lock> locks;
    std::thread server;

    static int onInhibit(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<StandInLogind*>(userdata);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0)
            return -EINVAL;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return -errno;
        {
            std::lock_guard<std::mutex> g(self->lock);
            self->locks.push_back({ what, who, why, mode, ends[0] });
        }
        if (self->onTaken)
            self->onTaken();
        const int r = sd_bus_reply_method_return(m, "h", ends[1]); // the reply carries a copy
        ::close(ends[1]);
        return r;
    }
};
