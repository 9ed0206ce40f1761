// SPDX-License-Identifier: GPL-3.0-or-later
// The real programs as a screen reader sees them: a private session bus with
// Debian's at-spi-bus-launcher (the accessibility bus) and at-spi2-registryd,
// the real panel under its Linux backends against the virtual Q480 through
// umockdev, on a private X server with a window manager. An assistive client
// (atspi_client.py, through pyatspi) reads the tree and operates the controls;
// what the device receives shows that an assistive action is the mouse's.
#include "DemoTestSupport.h"
#include "DeviceProtocol.h"
#include "PrivateBus.h"
#include "RunProgram.h"
#include "ScopedEnv.h"
#include "TestDaemon.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>

using namespace demotest;
using namespace std::chrono_literals;

namespace
{
constexpr const char* panelName = "Q480 Control Panel";
// One client run: pyatspi's start, the walk, and the events' wait.
constexpr auto clientLimit = 60s;
constexpr auto deviceLimit = 60s;

// The accessibility bus is up once its launcher answers on the session bus.
bool accessibilityBusAnswers()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return false;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const bool ok = sd_bus_call_method(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error, &reply, "") >= 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return ok;
}

// The desktop's accessibility services on a private session bus; the
// session's address is in DBUS_SESSION_BUS_ADDRESS while it lives.
struct AccessibleDesktop
{
    PrivateBus bus { "session" };
    std::unique_ptr<ScopedEnv> address;
    std::unique_ptr<TestDaemon> launcher;

    bool start()
    {
        if (!bus.started())
            return false;
        address = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus.address);
        launcher = std::make_unique<TestDaemon>(std::vector<std::string> { "/usr/libexec/at-spi-bus-launcher", "--launch-immediately" });
        return eventually([] { return accessibilityBusAnswers(); }, 20s);
    }
};

// One command of the client; its JSON answer (void when it failed).
juce::var client(const juce::StringArray& args)
{
    const ScopedEnv noPreload("LD_PRELOAD", nullptr); // the client stays outside the testbed
    juce::StringArray command { "/usr/bin/python3", Q480_ATSPI_CLIENT };
    command.addArray(args);
    const auto run = runProgram(command, false, clientLimit);
    if (run.exitCode != 0)
        std::fprintf(stderr, "client %s: exit %d, %s\n", args.joinIntoString(" ").toRawUTF8(), run.exitCode,
                     run.output.toRawUTF8());
    return run.exitCode == 0 ? juce::JSON::parse(run.output) : juce::var();
}

juce::String roleAndNames(const juce::var& list)
{
    juce::StringArray out;
    if (auto* a = list.getArray())
        for (auto& item : *a)
            out.add("[" + item["role"].toString() + "] " + item["name"].toString());
    return out.joinIntoString("\n");
}

juce::String names(const juce::var& list)
{
    juce::StringArray out;
    if (auto* a = list.getArray())
        for (auto& item : *a)
            out.add("[" + item["role"].toString() + "] " + item["name"].toString() + " "
                    + juce::JSON::toString(item["states"], true) + " " + item["text"].toString());
    return out.joinIntoString("\n");
}

bool hasState(const juce::var& item, const char* state)
{
    if (auto* a = item["states"].getArray())
        return a->contains(juce::var(state));
    return false;
}

// The child of `parent` with that role (the first).
juce::var childWithRole(const juce::var& parent, const char* role)
{
    if (auto* a = parent["children"].getArray())
        for (auto& c : *a)
            if (c["role"].toString() == role)
                return c;
    return {};
}

struct ScreenReader : ::testing::Test, PanelArrangement
{
    AccessibleDesktop desktop;

    void start(int major, int minor)
    {
        const auto missing = arrange(major, minor);
        ASSERT_TRUE(missing.empty()) << missing;
        ASSERT_TRUE(desktop.start()) << "no accessibility bus";
        ASSERT_TRUE(rig->plug());
        ASSERT_TRUE(session->startPanel(Q480_PANEL_EXECUTABLE)) << "the panel did not start";
    }

    void TearDown() override { takeDown(); }

    // The panel's controls and items, in the order a screen reader walks them.
    juce::var panelItems()
    {
        const auto app = client({ "tree", panelName });
        const auto window = childWithRole(app, "frame");
        return childWithRole(window, "panel")["children"];
    }

    // The last report with that command code, empty when none came.
    VirtualQ480Hid::Report lastReport(int code)
    {
        VirtualQ480Hid::Report last;
        for (auto& r : rig->model().receivedReports())
            if (!r.empty() && r[0] == code)
                last = r;
        return last;
    }
};
} // namespace

// The panel with its device: the controls in the keyboard order with their
// roles and names (MUTE only while the output is muted, as on screen), then
// the menu bar with its menus, the lamps and the meters as read-only items
// with their state.
TEST_F(ScreenReader, PanelIsReadInKeyboardOrderWithItsLampsMetersAndMenus)
{
    start(1, 3);
    ASSERT_TRUE(eventually([&] { return hasVersionQuery(rig->model().receivedReports()); }, deviceLimit));

    juce::var items;
    // The controls are enabled once the device's answers are in.
    ASSERT_TRUE(eventually([&] {
        items = panelItems();
        return items.size() > 0 && hasState(items[0], "enabled");
    },
                           deviceLimit))
        << names(items);

    struct Expected
    {
        const char* role;
        const char* name;
    };
    const Expected keyboardOrder[] = {
        { "toggle button", "PAD channel 1" },
        { "toggle button", "High-pass channel 1" },
        { "toggle button", "PAD channel 2" },
        { "toggle button", "High-pass channel 2" },
        { "push button", "DIRECT" },
        { "push button", "OUTPUT" },
        { "slider", "Volume" },
        { "text", "Volume percent" },
    };
    ASSERT_GE(items.size(), 9) << names(items);
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]["role"].toString(), keyboardOrder[i].role);
        const auto name = items[i]["name"].toString();
        EXPECT_TRUE(name == keyboardOrder[i].name || name.startsWith(juce::String(keyboardOrder[i].name) + ", ")) << name;
        EXPECT_TRUE(hasState(items[i], "focusable"));
        EXPECT_TRUE(hasState(items[i], "enabled"));
        EXPECT_FALSE(hasState(items[i], "read only")) << name;
    }
    EXPECT_EQ(items[8]["role"].toString(), "menu bar") << "MUTE is hidden while the output is not muted";
    // The buttons whose meaning is more than on or off are read with it; the
    // knob as the volume the user sees, the volume box's percent (not its
    // position, -297 to 0); the volume box with its text, which can be set.
    EXPECT_EQ(items[4]["name"].toString(), "DIRECT, Off, stereo");
    EXPECT_EQ(items[5]["name"].toString(), "OUTPUT, Outputs 1+2");
    EXPECT_EQ((double) items[6]["minimum"], 0.0);
    EXPECT_EQ((double) items[6]["maximum"], 100.0);
    EXPECT_TRUE(items[7]["text"].toString().containsOnly("0123456789") && items[7]["text"].toString().isNotEmpty())
        << items[7]["text"].toString();
    EXPECT_EQ((double) items[6]["value"], items[7]["text"].toString().getDoubleValue()) << "the knob reads as the volume box";
    EXPECT_TRUE(hasState(items[7], "editable"));

    int lamps = 0, meters = 0;
    juce::var menuBar, power;
    for (auto& item : *items.getArray())
    {
        const auto role = item["role"].toString();
        if (role == "menu bar")
            menuBar = item;
        if (role == "label")
        {
            ++lamps;
            EXPECT_FALSE(hasState(item, "focusable")) << item["name"].toString();
            EXPECT_TRUE(item["name"].toString().endsWith(", On") || item["name"].toString().endsWith(", Off"))
                << item["name"].toString();
            if (item["name"].toString().startsWith("POWER"))
                power = item;
        }
        if (role == "progress bar")
        {
            ++meters;
            EXPECT_TRUE(hasState(item, "read only"));
            EXPECT_EQ((double) item["maximum"], 6.0);
        }
    }
    EXPECT_EQ(lamps, 15);
    EXPECT_EQ(meters, 4);
    EXPECT_EQ(power["name"].toString(), "POWER, On");
    EXPECT_EQ(roleAndNames(menuBar["children"]), "[menu] File\n[menu] Config\n[menu] Help") << names(items);
}

// Setting the knob's value (a percent, as it reads) is a turn of the knob:
// the device receives the volume word the volume box sends for that percent,
// and the knob and the box then read that percent. PAD 1's action is a
// click: the device receives command 6. The client hears the focus move to
// the knob, the new value, and PAD 1's new state.
TEST_F(ScreenReader, KnobValueAndPadActionReachTheDeviceAndAreHeard)
{
    start(1, 3);
    ASSERT_TRUE(eventually([&] { return hasVersionQuery(rig->model().receivedReports()); }, deviceLimit));
    ASSERT_TRUE(eventually([&] { return hasState(client({ "find", panelName, "Volume" }), "enabled"); }, deviceLimit));
    rig->model().clearReceivedReports();

    const auto heard = client({ "events", panelName, "focus:Volume", "set-value:Volume:50", "action:PAD channel 1:click" });
    ASSERT_TRUE(heard.isObject()) << "the client failed";
    EXPECT_EQ(juce::JSON::toString(heard["steps"], true), "[true, true, true]");

    const int word = volumeStepToWord(*stepForPercent(50)); // step 148, 0xB600
    ASSERT_TRUE(eventually([&] { return lastReport(2) == VirtualQ480Hid::Report { 2, uint8_t(word >> 8), uint8_t(word & 0xff) }; }, 10s))
        << "volume report " << (lastReport(2).size() == 3 ? (lastReport(2)[1] << 8 | lastReport(2)[2]) : -1) << ", wanted " << word;
    ASSERT_TRUE(eventually([&] { return lastReport(6) == VirtualQ480Hid::Report { 6, 0, 1 } || lastReport(6) == VirtualQ480Hid::Report { 6, 1 }; }, 10s))
        << "no PAD 1 command";
    EXPECT_EQ(rig->model().state().vol12, word);
    EXPECT_EQ(word, 0xB600);
    EXPECT_EQ((double) client({ "find", panelName, "Volume" })["value"], 50.0);
    EXPECT_EQ(client({ "find", panelName, "Volume percent" })["text"].toString(), "50");

    bool focused = false, valued = false, checked = false;
    for (auto& e : *heard["events"].getArray())
    {
        const auto type = e["type"].toString(), source = e["source"].toString();
        focused = focused || (type == "object:state-changed:focused" && source == "Volume" && (int) e["detail1"] == 1);
        valued = valued || (type == "object:property-change:accessible-value" && source == "Volume");
        checked = checked || (type == "object:state-changed:checked" && source == "PAD channel 1" && (int) e["detail1"] == 1);
    }
    EXPECT_TRUE(focused) << juce::JSON::toString(heard["events"]);
    EXPECT_TRUE(valued) << juce::JSON::toString(heard["events"]);
    EXPECT_TRUE(checked) << juce::JSON::toString(heard["events"]);
}

namespace
{
// The application's top-level object with that role (the first).
juce::var topLevel(const juce::var& app, const char* role)
{
    return childWithRole(app, role);
}

// Every object below `item` with that role, depth first.
void collectRole(const juce::var& item, const char* role, juce::Array<juce::var>& out)
{
    if (auto* a = item["children"].getArray())
        for (auto& c : *a)
        {
            if (c["role"].toString() == role)
                out.add(c);
            collectRole(c, role, out);
        }
}
} // namespace

// Device at 1.2: the mismatch dialog is read with its title, its message and
// its buttons, and its "Update" action starts the loader as the button does.
// The loader is read with its status text and its button, whose action starts
// the update: the device goes into DFU mode.
TEST_F(ScreenReader, MismatchDialogAndLoaderAreReadAndOperated)
{
    start(1, 2);
    juce::var dialog;
    ASSERT_TRUE(eventually([&] { return (dialog = topLevel(client({ "tree", panelName }), "dialog")).isObject(); }, deviceLimit))
        << "no mismatch dialog";
    EXPECT_TRUE(dialog["name"].toString().contains("firmware mismatch detected!")) << dialog["name"].toString();
    EXPECT_TRUE(dialog["description"].toString().contains("Please click the \"Update\" button below"))
        << dialog["description"].toString();
    EXPECT_TRUE(hasState(dialog, "modal"));
    juce::Array<juce::var> buttons;
    collectRole(dialog, "push button", buttons);
    juce::StringArray buttonNames;
    for (auto& b : buttons)
        buttonNames.add(b["name"].toString().trim());
    EXPECT_EQ(buttonNames.joinIntoString("|"), "Update|Visit Website|Close");

    // The dialog's button: the menu bar may offer an "Update" menu too.
    const auto pressed = client({ "action", panelName, dialog["name"].toString() + " > Update", "click" });
    EXPECT_TRUE((bool) pressed["done"]);

    // The panel's message thread waits for the loader: the client leaves the
    // panel alone meanwhile.
    const ScopedEnv skipPanel("ATSPI_CLIENT_SKIP_PID", juce::String(session->panelPid()));
    // The loader comes up, finds the device and offers its update: its status
    // text and its enabled button.
    juce::var loader, status, update;
    const auto offered = [&] {
        loader = topLevel(client({ "tree", "Q480 DFU loader" }), "frame");
        juce::Array<juce::var> texts, buttons;
        collectRole(loader, "label", texts); // the status text, read-only
        collectRole(loader, "push button", buttons);
        status = texts.isEmpty() ? juce::var() : texts[0];
        update = juce::var();
        for (auto& b : buttons)
            if (hasState(b, "enabled") && hasState(b, "showing"))
                update = b;
        return status["text"].toString().startsWith("Firmware: v1.2 found.") && update.isObject();
    };
    ASSERT_TRUE(eventually(offered, deviceLimit))
        << juce::JSON::toString(loader) << juce::JSON::toString(pressed)
        << runProgram({ "sh", "-c", "ps -eo pid,ppid,stat,args | grep -e q480-dfu-loader -e q480-control | grep -v grep" }).output
        << [&] {
               const ScopedEnv askThePanel("ATSPI_CLIENT_SKIP_PID", nullptr);
               const auto app = client({ "tree", panelName });
               juce::Array<juce::var> items;
               collectRole(topLevel(app, "menu"), "menu item", items);
               juce::StringArray open;
               for (auto& i : items)
                   open.add(i["name"].toString());
               return roleAndNames(app["children"]) + "\nopen menu: " + open.joinIntoString("|");
           }();
    EXPECT_EQ(status["name"], status["text"]) << "a label is read by its name";
    EXPECT_EQ(update["name"].toString(), "Update to v1.3");
    EXPECT_TRUE((bool) client({ "action", "Q480 DFU loader", update["name"].toString(), "click" })["done"]);
    EXPECT_TRUE(eventually([&] { return rig->inDfuMode(); }, deviceLimit)) << "the loader's button did not start the update";
}
