// SPDX-License-Identifier: GPL-3.0-or-later
// The status item as a StatusNotifierItem on a private session bus, with a
// stand-in watcher in the test process. The item is served by the JUCE
// message loop, the watcher by the test: both are pumped in turn.
#include "PrivateBus.h"
#include "StandInWatcher.h"
#include "Waiting.h"
#include "platform/StatusItem.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <map>
#include <tuple>

using namespace q480::platform;

namespace
{
class StatusItemLinux : public ::testing::Test
{
protected:
    PrivateBus bus { "session" };
    ScopedEnv sessionBus { "DBUS_SESSION_BUS_ADDRESS", bus.address };
    std::unique_ptr<StatusItem> item = createStatusItem();
    std::vector<bool> hostStates;
    int clicks = 0;
    bool clickOnMessageThread = true;

    void SetUp() override { ASSERT_TRUE(bus.started()); }

    bool start()
    {
        StatusItemLook look;
        look.id = "q480-test";
        look.title = "Q480 Control Panel";
        look.icons.push_back({ 2, 1, { 0xff, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60 } });
        look.icons.push_back({ 3, 3, { 1, 2, 3 } }); // malformed: left out
        look.iconName = "q480-test-icon";
        look.iconThemePath = "/opt/q480/share/icons";
        look.menu = { { 10, "Show Q480 Control Panel" }, { 0, "" }, { 20, "Quit" } };
        return item->start(
            look,
            [this] {
                ++clicks;
                clickOnMessageThread = clickOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
            },
            [this](bool shown) { hostStates.push_back(shown); },
            [this](int id) { chosen.push_back(id); });
    }

    std::vector<int> chosen;

    // Calls the item and waits for the answer; reads it with read, or
    // returns the error's name.
    template <typename Read, typename... Args>
    std::string call(StandInWatcher& watcher, const char* path, const char* interface, const char* method, Read read,
                     const char* signature = nullptr, Args... args)
    {
        bool answered = false;
        std::string error;
        watcher.callItem(
            path, interface, method,
            [&](sd_bus_message* m) {
                answered = true;
                if (m == nullptr)
                    error = StandInWatcher::lastError();
                else
                    read(m);
            },
            signature, args...);
        EXPECT_TRUE(pumpUntil(watcher, [&] { return answered; })) << method;
        return error;
    }

    // Serves both sides until the condition holds.
    template <typename Condition>
    bool pumpUntil(StandInWatcher& watcher, Condition done)
    {
        return ::pumpUntil([&] {
            watcher.pump();
            return done();
        });
    }

    juce::String readString(StandInWatcher& watcher, const char* property)
    {
        juce::String value = "<no answer>";
        bool answered = false;
        watcher.readProperty(property, [&](sd_bus_message* m) {
            const char* s = nullptr;
            if (m != nullptr && sd_bus_message_read(m, "v", "s", &s) >= 0)
                value = s;
            answered = true;
        });
        pumpUntil(watcher, [&] { return answered; });
        return value;
    }
};
} // namespace

// A watcher is there: the item registers under its own name, shows its
// title, status and icon, and every button's click reaches the program on the
// message thread.
TEST_F(StatusItemLinux, RegistersShowsItsLookAndHearsClicks)
{
    StandInWatcher watcher(bus.address);
    ASSERT_TRUE(start());
    ASSERT_TRUE(pumpUntil(watcher, [&] { return !hostStates.empty(); }));
    EXPECT_EQ(hostStates, std::vector<bool> { true });
    ASSERT_EQ(watcher.items.size(), 1u);
    EXPECT_EQ(juce::String(watcher.items[0].service), "org.kde.StatusNotifierItem-" + juce::String(getpid()) + "-1");

    EXPECT_EQ(readString(watcher, "Title"), "Q480 Control Panel");
    EXPECT_EQ(readString(watcher, "Status"), "Active");
    EXPECT_EQ(readString(watcher, "Id"), "q480-test");
    EXPECT_EQ(readString(watcher, "Category"), "Hardware");

    std::vector<std::vector<int>> pixmaps; // width, height, bytes...
    bool answered = false;
    watcher.readProperty("IconPixmap", [&](sd_bus_message* m) {
        answered = true;
        if (m == nullptr || sd_bus_message_enter_container(m, 'v', "a(iiay)") < 0 || sd_bus_message_enter_container(m, 'a', "(iiay)") < 0)
            return;
        while (sd_bus_message_enter_container(m, 'r', "iiay") > 0)
        {
            int w = 0, h = 0;
            const void* bytes = nullptr;
            size_t size = 0;
            sd_bus_message_read(m, "ii", &w, &h);
            sd_bus_message_read_array(m, 'y', &bytes, &size);
            std::vector<int> p { w, h };
            for (size_t i = 0; i < size; ++i)
                p.push_back(static_cast<const uint8_t*>(bytes)[i]);
            pixmaps.push_back(p);
            sd_bus_message_exit_container(m);
        }
    });
    ASSERT_TRUE(pumpUntil(watcher, [&] { return answered; }));
    EXPECT_EQ(pixmaps, (std::vector<std::vector<int>> { { 2, 1, 0xff, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60 } }));

    int answers[3] = {};
    watcher.call("Activate", &answers[0]);
    watcher.call("SecondaryActivate", &answers[1]);
    watcher.call("ContextMenu", &answers[2]);
    ASSERT_TRUE(pumpUntil(watcher, [&] { return answers[2] != 0 && clicks == 3; }));
    EXPECT_EQ(answers[0], 1);
    EXPECT_TRUE(clickOnMessageThread);
}

// No watcher at first: the program hears "not shown" and falls back. A
// watcher that appears later gets the item at once; one that goes away
// leaves it unshown again, and the next one takes it back.
TEST_F(StatusItemLinux, WatcherAppearingLaterGetsTheItem)
{
    StandInWatcher watcher(bus.address, false);
    ASSERT_TRUE(start());
    ASSERT_TRUE(pumpUntil(watcher, [&] { return !hostStates.empty(); }));
    EXPECT_EQ(hostStates, std::vector<bool> { false });
    EXPECT_TRUE(watcher.items.empty());

    watcher.appear();
    ASSERT_TRUE(pumpUntil(watcher, [&] { return hostStates.size() >= 2; }));
    EXPECT_EQ(hostStates.back(), true);
    EXPECT_EQ(watcher.items.size(), 1u);

    watcher.disappear();
    ASSERT_TRUE(pumpUntil(watcher, [&] { return hostStates.size() >= 3; }));
    EXPECT_EQ(hostStates.back(), false);
    watcher.appear();
    ASSERT_TRUE(pumpUntil(watcher, [&] { return hostStates.size() >= 4; }));
    EXPECT_EQ(hostStates.back(), true);
    EXPECT_EQ(watcher.items.size(), 2u);

    // The session bus ends: not shown any more; destruction stays clean.
    bus.stop();
    ASSERT_TRUE(pumpUntil(watcher, [&] { return hostStates.size() >= 5; }));
    EXPECT_EQ(hostStates.back(), false);
    item.reset();
}

namespace
{
// What an interface offers, as introspection tells it: "property Name" ->
// its type, "method Name" and "signal Name" -> in-arguments ">" out-arguments.
std::map<std::string, std::string> surfaceOf(const juce::String& xml, const juce::String& interfaceName)
{
    std::map<std::string, std::string> surface;
    auto node = juce::XmlDocument::parse(xml);
    if (node == nullptr)
        return surface;
    for (auto* interface : node->getChildWithTagNameIterator("interface"))
    {
        if (interface->getStringAttribute("name") != interfaceName)
            continue;
        for (auto* member : interface->getChildIterator())
        {
            const std::string key = (member->getTagName() + " " + member->getStringAttribute("name")).toStdString();
            if (member->hasTagName("property"))
            {
                surface[key] = member->getStringAttribute("type").toStdString();
                continue;
            }
            std::string in, out;
            for (auto* arg : member->getChildWithTagNameIterator("arg"))
                (arg->getStringAttribute("direction", member->hasTagName("signal") ? "out" : "in") == "in" ? in : out) += arg->getStringAttribute("type").toStdString();
            surface[key] = in + ">" + out;
        }
    }
    return surface;
}

// One menu item as GetLayout describes it, its properties as text.
struct MenuNode
{
    int id = -1;
    std::map<std::string, std::string> properties;
    std::vector<MenuNode> children;
    bool operator==(const MenuNode& o) const
    {
        return id == o.id && properties == o.properties && children == o.children;
    }
};

void PrintTo(const MenuNode& n, std::ostream* os)
{
    *os << "{" << n.id;
    for (auto& [k, v] : n.properties)
        *os << " " << k << "=" << v;
    for (auto& c : n.children)
    {
        *os << " ";
        PrintTo(c, os);
    }
    *os << "}";
}

// a{sv} with string, boolean and integer values, as text.
std::map<std::string, std::string> readProperties(sd_bus_message* m)
{
    std::map<std::string, std::string> properties;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        return properties;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0)
    {
        const char* key = nullptr;
        const char* contents = nullptr;
        char type = 0;
        sd_bus_message_read(m, "s", &key);
        sd_bus_message_peek_type(m, &type, &contents);
        sd_bus_message_enter_container(m, 'v', contents);
        std::string value = "?";
        if (std::string(contents) == "s")
        {
            const char* text = nullptr;
            sd_bus_message_read(m, "s", &text);
            value = text;
        }
        else if (std::string(contents) == "b")
        {
            int b = 0;
            sd_bus_message_read(m, "b", &b);
            value = b ? "true" : "false";
        }
        else
        {
            sd_bus_message_skip(m, contents);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
        properties[key] = value;
    }
    sd_bus_message_exit_container(m);
    return properties;
}

// (ia{sv}av), recursively.
MenuNode readLayout(sd_bus_message* m)
{
    MenuNode node;
    if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") < 0)
        return node;
    sd_bus_message_read(m, "i", &node.id);
    node.properties = readProperties(m);
    sd_bus_message_enter_container(m, 'a', "v");
    while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0)
    {
        node.children.push_back(readLayout(m));
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
    return node;
}
} // namespace

// What a host reads. GNOME's AppIndicator extension builds a proxy from its
// own copy of both interfaces and refuses an item that lacks any property of
// it (Menu was missing once: no icon on GNOME at all); KDE, XFCE and LXQt read
// a subset. Every member of that list is there with its type, every property
// can be read, and Menu names the object that serves the menu.
TEST_F(StatusItemLinux, OffersEverythingTheHostsRead)
{
    StandInWatcher watcher(bus.address);
    ASSERT_TRUE(start());
    ASSERT_TRUE(pumpUntil(watcher, [&] { return !watcher.items.empty(); }));

    const std::map<std::string, std::string> itemSurface = {
        { "property Category", "s" },
        { "property Id", "s" },
        { "property Title", "s" },
        { "property Status", "s" },
        { "property WindowId", "i" },
        { "property Menu", "o" },
        { "property IconName", "s" },
        { "property IconThemePath", "s" },
        { "property IconPixmap", "a(iiay)" },
        { "property OverlayIconName", "s" },
        { "property OverlayIconPixmap", "a(iiay)" },
        { "property AttentionIconName", "s" },
        { "property AttentionIconPixmap", "a(iiay)" },
        { "property ToolTip", "(sa(iiay)ss)" },
        { "method Activate", "ii>" },
        { "method SecondaryActivate", "ii>" },
        { "method Scroll", "is>" },
        { "signal NewTitle", ">" },
        { "signal NewIcon", ">" },
        { "signal NewIconThemePath", ">s" },
        { "signal NewAttentionIcon", ">" },
        { "signal NewOverlayIcon", ">" },
        { "signal NewToolTip", ">" },
        { "signal NewStatus", ">s" },
    };
    const std::map<std::string, std::string> menuSurface = {
        { "property Version", "u" },
        { "property TextDirection", "s" },
        { "property Status", "s" },
        { "property IconThemePath", "as" },
        { "method GetLayout", "iias>u(ia{sv}av)" },
        { "method GetGroupProperties", "aias>a(ia{sv})" },
        { "method GetProperty", "is>v" },
        { "method Event", "isvu>" },
        { "method EventGroup", "a(isvu)>ai" },
        { "method AboutToShow", "i>b" },
        { "method AboutToShowGroup", "ai>aiai" },
        { "signal ItemsPropertiesUpdated", ">a(ia{sv})a(ias)" },
        { "signal LayoutUpdated", ">ui" },
        { "signal ItemActivationRequested", ">iu" },
    };

    // The item's properties, all in one read (one failing getter fails it).
    std::map<std::string, std::string> values;
    std::string menuPath;
    EXPECT_EQ(call(
                  watcher, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                  [&](sd_bus_message* m) { values = readProperties(m); }, // Menu, a path, reads as "?"
                  "s", "org.kde.StatusNotifierItem"),
              "");
    EXPECT_EQ(call(
                  watcher, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                  [&](sd_bus_message* m) {
                      const char* path = nullptr;
                      if (sd_bus_message_read(m, "v", "o", &path) >= 0)
                          menuPath = path;
                  },
                  "ss", "org.kde.StatusNotifierItem", "Menu"),
              "");
    for (auto& [member, type] : itemSurface)
    {
        if (member.rfind("property ", 0) == 0)
        {
            EXPECT_EQ(values.count(member.substr(9)), 1u) << member;
        }
    }
    EXPECT_EQ(values["IconName"], "q480-test-icon");
    EXPECT_EQ(values["IconThemePath"], "/opt/q480/share/icons");
    EXPECT_EQ(values["Id"], "q480-test");
    EXPECT_EQ(values["ItemIsMenu"], "false");
    EXPECT_NE(menuPath, "");
    EXPECT_NE(menuPath, "/NO_DBUSMENU");

    for (auto [path, interface, expected] :
         { std::tuple { std::string("/StatusNotifierItem"), "org.kde.StatusNotifierItem", &itemSurface },
           std::tuple { menuPath, "com.canonical.dbusmenu", &menuSurface } })
    {
        SCOPED_TRACE(interface);
        juce::String xml;
        EXPECT_EQ(call(watcher, path.c_str(), "org.freedesktop.DBus.Introspectable", "Introspect",
                       [&](sd_bus_message* m) {
                           const char* text = nullptr;
                           sd_bus_message_read(m, "s", &text);
                           xml = text;
                       }),
                  "");
        const auto offered = surfaceOf(xml, interface);
        for (auto& [member, signature] : *expected)
        {
            const auto it = offered.find(member);
            if (it == offered.end())
                ADD_FAILURE() << "missing: " << member;
            else
                EXPECT_EQ(it->second, signature) << member;
        }
    }

    std::map<std::string, std::string> menuValues;
    EXPECT_EQ(call(
                  watcher, menuPath.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                  [&](sd_bus_message* m) { menuValues = readProperties(m); }, "s", "com.canonical.dbusmenu"),
              "");
    EXPECT_EQ(menuValues["TextDirection"], "ltr");
    EXPECT_EQ(menuValues["Status"], "normal");
    EXPECT_EQ(menuValues.count("Version"), 1u);
    EXPECT_EQ(menuValues.count("IconThemePath"), 1u);
}

// The menu as hosts draw it and use it: the layout (whole, or one item, or
// only the properties asked for), the items' properties, and the events:
// "clicked" on an entry tells the program that entry's own id, once; a
// separator, another event or an unknown item tells it nothing (the unknown
// one is an error, as the protocol has it).
TEST_F(StatusItemLinux, MenuLaysOutItsEntriesAndTellsWhichWasChosen)
{
    StandInWatcher watcher(bus.address);
    ASSERT_TRUE(start());
    ASSERT_TRUE(pumpUntil(watcher, [&] { return !watcher.items.empty(); }));
    const char* menu = "/MenuBar";
    const char* dbusmenu = "com.canonical.dbusmenu";

    const MenuNode show { 1, { { "label", "Show Q480 Control Panel" }, { "enabled", "true" }, { "visible", "true" } }, {} };
    const MenuNode separator { 2, { { "type", "separator" }, { "enabled", "true" }, { "visible", "true" } }, {} };
    const MenuNode quit { 3, { { "label", "Quit" }, { "enabled", "true" }, { "visible", "true" } }, {} };
    const MenuNode whole { 0, { { "children-display", "submenu" } }, { show, separator, quit } };
    const MenuNode rootOnly { 0, { { "children-display", "submenu" } }, {} };
    const MenuNode labelsOnly { 0, {}, { { 1, { { "label", "Show Q480 Control Panel" } }, {} }, { 2, {}, {} }, { 3, { { "label", "Quit" } }, {} } } };

    const struct
    {
        int parent, depth;
        std::vector<const char*> names;
        MenuNode expected;
    } layouts[] = {
        { 0, -1, {}, whole },
        { 0, 0, {}, rootOnly },
        { 0, 1, {}, whole },
        { 3, -1, {}, quit },
        { 0, -1, { "label" }, labelsOnly },
    };
    for (const auto& l : layouts)
    {
        SCOPED_TRACE(testing::Message() << "GetLayout " << l.parent << " " << l.depth << " " << l.names.size());
        unsigned revision = 0;
        MenuNode layout;
        // "as" goes as its count, then the strings (at most one here).
        EXPECT_EQ(call(
                      watcher, menu, dbusmenu, "GetLayout",
                      [&](sd_bus_message* m) {
                          sd_bus_message_read(m, "u", &revision);
                          layout = readLayout(m);
                      },
                      "iias", l.parent, l.depth, (int) l.names.size(), l.names.empty() ? "" : l.names[0]),
                  "");
        EXPECT_EQ(layout, l.expected);
        EXPECT_GE(revision, 1u);
    }

    std::string label;
    EXPECT_EQ(call(
                  watcher, menu, dbusmenu, "GetProperty",
                  [&](sd_bus_message* m) {
                      const char* s = nullptr;
                      sd_bus_message_read(m, "v", "s", &s);
                      label = s;
                  },
                  "is", 3, "label"),
              "");
    EXPECT_EQ(label, "Quit");
    EXPECT_NE(call(
                  watcher, menu, dbusmenu, "GetProperty", [](sd_bus_message*) {}, "is", 9, "label"),
              "");

    int needUpdate = -1;
    EXPECT_EQ(call(
                  watcher, menu, dbusmenu, "AboutToShow", [&](sd_bus_message* m) { sd_bus_message_read(m, "b", &needUpdate); }, "i", 0),
              "");
    EXPECT_EQ(needUpdate, 0);

    // Events, one at a time: what the program hears after each.
    const struct
    {
        int id;
        const char* event;
        bool refused;
        std::vector<int> heard;
    } events[] = {
        { 3, "clicked", false, { 20 } },
        { 1, "clicked", false, { 10 } },
        { 2, "clicked", false, {} },
        { 1, "hovered", false, {} },
        { 0, "clicked", false, {} },
        { 9, "clicked", true, {} },
    };
    for (const auto& e : events)
    {
        SCOPED_TRACE(testing::Message() << "Event " << e.id << " " << e.event);
        chosen.clear();
        const std::string error = call(
            watcher, menu, dbusmenu, "Event", [](sd_bus_message*) {}, "isvu", e.id, e.event, "i", 0, 0u);
        EXPECT_EQ(!error.empty(), e.refused) << error;
        // The choice is made in the handler that answered, before the answer
        // reached the watcher.
        EXPECT_EQ(chosen, e.heard);
    }

    // A group: the unknown id is named back, the known entry is chosen.
    chosen.clear();
    std::vector<int> unknown;
    EXPECT_EQ(call(
                  watcher, menu, dbusmenu, "EventGroup",
                  [&](sd_bus_message* m) {
                      const void* ids = nullptr;
                      size_t size = 0;
                      if (sd_bus_message_read_array(m, 'i', &ids, &size) >= 0)
                          unknown.assign(static_cast<const int*>(ids), static_cast<const int*>(ids) + size / sizeof(int));
                  },
                  "a(isvu)", 2, 9, "clicked", "i", 0, 0u, 3, "clicked", "i", 0, 0u),
              "");
    EXPECT_EQ(unknown, std::vector<int> { 9 });
    EXPECT_EQ(chosen, std::vector<int> { 20 });
}

// The session bus restarts (the user's session manager restarted it, or it
// crashed): the item is on no bus, then registers with the watcher of the
// new one by itself, and answers there.
TEST_F(StatusItemLinux, RegistersAgainOnTheSessionBusThatComesBack)
{
    StandInWatcher watcher(bus.address);
    ASSERT_TRUE(start());
    ASSERT_TRUE(pumpUntil(watcher, [&] { return watcher.items.size() == 1; }));

    bus.stop();
    ASSERT_TRUE(pumpUntil(watcher, [&] { return !hostStates.empty() && !hostStates.back(); }));
    ASSERT_TRUE(bus.restart());
    watcher.reconnect(bus.address);
    // It looks for the bus again every second.
    ASSERT_TRUE(pumpUntil(watcher, [&] { return watcher.items.size() == 1; }));
    EXPECT_EQ(juce::String(watcher.items[0].service), "org.kde.StatusNotifierItem-" + juce::String(getpid()) + "-1");
    EXPECT_TRUE(pumpUntil(watcher, [&] { return hostStates.back(); }));
    EXPECT_EQ(readString(watcher, "Title"), "Q480 Control Panel");
}

TEST(StatusItemLinuxNoBus, StartSaysTheDesktopOffersNone)
{
    auto nowhere = q480test::makeTempFolder("q480-nobus");
    ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere.getChildFile("bus").getFullPathName());
    auto item = createStatusItem();
    EXPECT_FALSE(item->start(
        { "q480-test", "Q480 Control Panel", {} }, [] { FAIL(); }, [](bool) { FAIL(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    nowhere.deleteRecursively();
}
