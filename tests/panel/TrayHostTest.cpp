// The real q480-control-panel's status item on real desktop hosts under the
// test's X server: XFCE's panel (its status tray shows StatusNotifierItems
// and docks X11 tray icons), LXQt's panel (StatusNotifierItems), tint2 and
// trayer (X11 trays only), and no host at all. Each host is a stock Debian program in a private home and session
// bus, started once per test. What is checked is what a user sees: the icon
// in the panel (found by its colours on the screen), its click opening the
// window, its menu's Quit ending the program, and no window of the program
// mapped anywhere but where it belongs.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "MapWatch.h"
#include "PrivateBus.h"
#include "RunProgram.h"
#include "TempFolder.h"
#include "TestDaemon.h"
#include "TrayProbe.h"
#include "Waiting.h"

#include <systemd/sd-bus.h>

#include <csignal>
#include <optional>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

using namespace juce;

namespace
{
// How long a start-up may take: a host's or the panel's (seen: under 1 s).
constexpr auto startLimit = std::chrono::seconds(20);
// How long the X server is watched for a window that should never be mapped
// (start-up maps within a second when it does).
constexpr int strayWatchMs = 3000;
constexpr int exitLimitMs = 20000;
constexpr const char* panelTitle = "Q480 Control Panel";

bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }

// A private home, config and runtime folder, and the environment the programs
// of one test get: ours, with those and the given session bus instead.
struct Sandbox
{
    File root = q480test::makeTempFolder("q480-tray-run");
    String bus;

    explicit Sandbox(const String& sessionBus) : bus(sessionBus)
    {
        root.getChildFile(".config").createDirectory();
        root.getChildFile("run").createDirectory();
        chmod(root.getChildFile("run").getFullPathName().toRawUTF8(), 0700);
    }
    ~Sandbox() { root.deleteRecursively(); }

    File settingsFile() const { return root.getChildFile(".config/Q480 Control Panel/Q480 Control Panel.settings"); }

    std::vector<std::string> environment() const
    {
        return { "HOME=" + root.getFullPathName().toStdString(),
                 "XDG_CONFIG_HOME=" + root.getChildFile(".config").getFullPathName().toStdString(),
                 "XDG_RUNTIME_DIR=" + root.getChildFile("run").getFullPathName().toStdString(),
                 "DBUS_SESSION_BUS_ADDRESS=" + bus.toStdString(),
                 // No accessibility bus on the private session bus.
                 "NO_AT_BRIDGE=1" };
    }
};

// A host program (a daemon the test stops): the test's environment with the
// sandbox's over it (later entries win for getenv).
std::unique_ptr<TestDaemon> startHost(const Sandbox& box, std::vector<std::string> argv)
{
    return std::make_unique<TestDaemon>(std::move(argv), box.environment());
}

// The panel, whose exit status the test reads.
class Panel
{
public:
    Panel(const Sandbox& box, StringArray args = {})
    {
        std::vector<std::string> env;
        const auto own = box.environment();
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            const auto name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (auto& o : own)
                replaced = replaced || o.rfind(name, 0) == 0;
            if (!replaced)
                env.push_back(entry);
        }
        env.insert(env.end(), own.begin(), own.end());
        stderrFile = box.root.getNonexistentChildFile("panel-stderr", ".txt", false);
        args.insert(0, Q480_PANEL_EXECUTABLE);
        std::vector<std::string> argStrings;
        for (auto& a : args)
            argStrings.push_back(a.toStdString());
        std::vector<char*> argv, envp;
        for (auto& a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Panel()
    {
        if (pid > 0 && !exited)
        {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // The exit status, or -1 while it still runs at the deadline.
    int waitForExit(int timeoutMs)
    {
        exited = exited || eventually([&] {
                     int status = 0;
                     if (waitpid(pid, &status, WNOHANG) != pid)
                         return false;
                     exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                     return true;
                 },
                                      std::chrono::milliseconds(timeoutMs));
        return exited ? exitStatus : -1;
    }

    pid_t id() const { return pid; }
    void signal(int number) { ::kill(pid, number); }
    String errorOutput() const { return stderrFile.loadFileAsString(); }

private:
    pid_t pid = -1;
    bool exited = false;
    int exitStatus = -1;
    File stderrFile;
};

// Whether name has an owner on the bus at address; asked from the test's
// thread (the owner is another process).
bool nameOwned(const String& address, const char* name)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return false;
    sd_bus_set_address(bus, address.toRawUTF8());
    sd_bus_set_bus_client(bus, 1);
    int owned = 0;
    if (sd_bus_start(bus) >= 0)
    {
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", name)
            >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return owned != 0;
}

// The items the desktop's watcher lists.
StringArray registeredItems(const String& address)
{
    StringArray items;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return items;
    sd_bus_set_address(bus, address.toRawUTF8());
    sd_bus_set_bus_client(bus, 1);
    char** list = nullptr;
    if (sd_bus_start(bus) >= 0
        && sd_bus_get_property_strv(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", nullptr, &list)
               >= 0)
        for (char** s = list; s != nullptr && *s != nullptr; ++s)
        {
            items.add(*s);
            free(*s);
        }
    free(list);
    sd_bus_flush_close_unref(bus);
    return items;
}

// The screen as a picture.
Image screenshot(const Sandbox& box)
{
    const File file = box.root.getNonexistentChildFile("screen", ".png", false);
    runProgram({ "import", "-window", "root", file.getFullPathName() }, false);
    Image image = ImageFileFormat::loadFrom(file);
    file.deleteFile();
    return image;
}

// Where the logo is within the strip at the top of the screen (a panel's
// height): the middle of the pixels of its orange ring; none when it is not
// there.
std::optional<Point<int>> logoInTopStrip(const Image& screen, int stripHeight = 40)
{
    if (!screen.isValid())
        return std::nullopt;
    Rectangle<int> found;
    int count = 0;
    for (int y = 0; y < jmin(stripHeight, screen.getHeight()); ++y)
        for (int x = 0; x < screen.getWidth(); ++x)
        {
            const Colour c = screen.getPixelAt(x, y);
            if (c.getRed() > 180 && c.getGreen() >= 70 && c.getGreen() <= 170 && c.getBlue() < 90)
            {
                found = count++ == 0 ? Rectangle<int>(x, y, 1, 1) : found.getUnion({ x, y, 1, 1 });
            }
        }
    if (count < 10)
        return std::nullopt;
    return found.getCentre();
}

void click(Point<int> at, int button)
{
    runProgram({ "xdotool", "mousemove", String(at.x), String(at.y), "click", String(button) });
}

// XFCE's panel with only its status tray, as a user's panel config has it.
void writeXfcePanelConfig(const Sandbox& box)
{
    const File config = box.root.getChildFile(".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml");
    config.getParentDirectory().createDirectory();
    config.replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)");
}

// LXQt's panel with only its status notifier area.
void writeLxqtPanelConfig(const Sandbox& box)
{
    const File config = box.root.getChildFile(".config/lxqt/panel.conf");
    config.getParentDirectory().createDirectory();
    config.replaceWithText("panels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\ndesktop=0\n\n"
                           "[statusnotifier]\nalignment=Left\ntype=statusnotifier\n");
}

// A desktop panel that shows StatusNotifierItems, and what it needs to run.
struct ItemHost
{
    const char* name;
    void (*configure)(const Sandbox&);
    bool needsSettingsDaemon; // XFCE's xfconfd, which a desktop's bus starts
    std::vector<std::string> command;
    bool ownsX11Tray; // it docks X11 tray icons too
};
} // namespace

// XFCE and LXQt: the item is listed by the panel's watcher and shown in the
// panel (as a status item: no X11 tray icon is made even where the panel
// docks those too), its click opens the window, and its menu's Quit ends the
// program through the quit path (exit 0, the settings and the window's place
// saved, the item gone from the list).
TEST(TrayHosts, DesktopPanelsListAndShowTheItemItsClickOpensTheWindowItsQuitEndsTheProgram)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs X (run under Xvfb)";
    const ItemHost hosts[] = {
        { "xfce4-panel", writeXfcePanelConfig, true, { "/usr/bin/xfce4-panel" }, true },
        { "lxqt-panel", writeLxqtPanelConfig, false, { "/usr/bin/lxqt-panel" }, false },
    };
    for (const auto& host : hosts)
    {
        SCOPED_TRACE(host.name);
        PrivateBus bus("session");
        ASSERT_TRUE(bus.started());
        Sandbox box(bus.address);
        host.configure(box);
        ASSERT_FALSE(logoInTopStrip(screenshot(box)).has_value()) << "the logo is on the screen before the test";

        // The settings daemon is started by the session bus on a desktop; the
        // private bus starts nothing.
        std::unique_ptr<TestDaemon> settingsDaemon;
        if (host.needsSettingsDaemon)
        {
            const File xfconfd("/usr/lib/" Q480_MULTIARCH "/xfce4/xfconf/xfconfd");
            ASSERT_TRUE(xfconfd.existsAsFile()) << xfconfd.getFullPathName();
            settingsDaemon = startHost(box, { xfconfd.getFullPathName().toStdString() });
            ASSERT_TRUE(eventually([&] { return nameOwned(bus.address, "org.xfce.Xfconf"); }, startLimit));
        }
        auto desktopPanel = startHost(box, host.command);
        ASSERT_TRUE(eventually([&] {
            return nameOwned(bus.address, "org.kde.StatusNotifierWatcher") && trayprobe::trayOwned() == host.ownsX11Tray;
        },
                               startLimit));

        MapWatch watch;
        ASSERT_TRUE(watch.watching());
        Panel panel(box);
        const String itemName = "org.kde.StatusNotifierItem-" + String(panel.id()) + "-1/StatusNotifierItem";
        ASSERT_TRUE(eventually([&] { return registeredItems(bus.address).contains(itemName); }, startLimit))
            << registeredItems(bus.address).joinIntoString(", ") << panel.errorOutput();
        std::optional<Point<int>> icon;
        ASSERT_TRUE(eventually([&] { return (icon = logoInTopStrip(screenshot(box))).has_value(); }, startLimit));
        EXPECT_FALSE(trayprobe::trayIconOf(panel.id()).exists);
        EXPECT_EQ(watch.rootMapsOf(panel.id(), 0), 0);

        click(*icon, 1);
        EXPECT_TRUE(eventually([&] { return trayprobe::windowViewable(panel.id(), panelTitle); }, startLimit));

        // The menu is the desktop panel's own (GTK or Qt): its last entry is Quit.
        click(*icon, 3);
        ASSERT_TRUE(eventually([&] { return trayprobe::popupShownBesides(panel.id()); }, startLimit));
        runProgram({ "xdotool", "key", "Up", "Return" });
        EXPECT_EQ(panel.waitForExit(exitLimitMs), 0) << panel.errorOutput();
        EXPECT_TRUE(box.settingsFile().loadFileAsString().contains("name=\"WindowPosition\""));
        EXPECT_TRUE(eventually([&] { return !registeredItems(bus.address).contains(itemName); }, startLimit));
        // The next host starts on a clear screen.
        desktopPanel->stop();
        EXPECT_TRUE(eventually([&] { return !logoInTopStrip(screenshot(box)).has_value(); }, startLimit));
    }
}

// X11 trays only (no status-area watcher on the session bus): the icon docks
// in the tray at the tray's icon size and is never mapped on its own, its
// click opens the window; when the tray goes, the icon goes with it and does
// not turn into a window of its own either.
TEST(TrayHosts, X11TrayDocksTheIconAtItsSizeAndTheIconNeverStandsAlone)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs X (run under Xvfb)";
    const std::vector<std::vector<std::string>> trays = {
        { "/usr/bin/tint2" },
        { "/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24" },
    };
    for (const auto& trayCommand : trays)
    {
        SCOPED_TRACE(trayCommand[0]);
        PrivateBus bus("session");
        ASSERT_TRUE(bus.started());
        Sandbox box(bus.address);
        ASSERT_FALSE(trayprobe::trayOwned()) << "a tray is there before the test";
        auto tray = startHost(box, trayCommand);
        ASSERT_TRUE(eventually([] { return trayprobe::trayOwned(); }, startLimit));

        MapWatch watch;
        ASSERT_TRUE(watch.watching());
        Panel panel(box);
        trayprobe::TrayIcon icon;
        ASSERT_TRUE(eventually([&] {
            icon = trayprobe::trayIconOf(panel.id());
            return icon.inTray && icon.viewable;
        },
                               startLimit))
            << panel.errorOutput();
        const int wanted = trayprobe::trayIconSize();
        EXPECT_EQ(icon.width, icon.height);
        if (wanted > 0)
        {
            EXPECT_EQ(icon.width, wanted);
        }
        EXPECT_GE(icon.width, 16);
        EXPECT_EQ(watch.rootMapsOf(panel.id(), 0), 0);

        click({ icon.x + icon.width / 2, icon.y + icon.height / 2 }, 1);
        EXPECT_TRUE(eventually([&] { return trayprobe::windowViewable(panel.id(), panelTitle); }, startLimit));

        tray->stop();
        EXPECT_TRUE(eventually([&] { return !trayprobe::trayIconOf(panel.id()).viewable; }, startLimit));
        EXPECT_EQ(watch.rootMapsOf(panel.id(), strayWatchMs), 0);
        EXPECT_FALSE(trayprobe::trayIconOf(panel.id()).viewable);

        panel.signal(SIGTERM);
        EXPECT_EQ(panel.waitForExit(exitLimitMs), 0) << panel.errorOutput();
    }
}

// No host of either kind: no icon window exists, none is mapped; a tray that
// starts later gets the icon.
TEST(TrayHosts, WithoutAnyHostThereIsNoIconUntilATrayStarts)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs X (run under Xvfb)";
    PrivateBus bus("session");
    ASSERT_TRUE(bus.started());
    Sandbox box(bus.address);
    ASSERT_FALSE(trayprobe::trayOwned()) << "a tray is there before the test";

    MapWatch watch;
    ASSERT_TRUE(watch.watching());
    Panel panel(box);
    const File socket = box.root.getChildFile("run/Q480 Control Panel.socket");
    ASSERT_TRUE(eventually([&] { return socket.exists(); }, startLimit)) << panel.errorOutput();
    EXPECT_EQ(watch.rootMapsOf(panel.id(), strayWatchMs), 0);
    EXPECT_EQ(watch.mapsOf(panel.id(), 0), 0);
    EXPECT_FALSE(trayprobe::trayIconOf(panel.id()).exists);

    auto tray = startHost(box, { "/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "24" });
    EXPECT_TRUE(eventually([&] {
        const auto icon = trayprobe::trayIconOf(panel.id());
        return icon.inTray && icon.viewable;
    },
                           startLimit));
    EXPECT_EQ(watch.rootMapsOf(panel.id(), 0), 0);

    panel.signal(SIGTERM);
    EXPECT_EQ(panel.waitForExit(exitLimitMs), 0) << panel.errorOutput();
}

// Ctrl+Q in the window: the program ends as the desktop's quit request ends
// it, the window's latest place saved (it is written only 3 s after a move,
// so only the quit path can have saved it this soon).
TEST(TrayHosts, CtrlQEndsTheProgramAndSavesTheWindowsPlace)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs X (run under Xvfb)";
    PrivateBus bus("session");
    ASSERT_TRUE(bus.started());
    Sandbox box(bus.address);
    Panel panel(box, { "/default" });
    ASSERT_TRUE(eventually([&] { return trayprobe::windowViewable(panel.id(), panelTitle); }, startLimit))
        << panel.errorOutput();
    const String id = trayprobe::windowIdOf(panel.id(), panelTitle);
    ASSERT_TRUE(id.isNotEmpty());
    runProgram({ "xdotool", "windowmove", "--sync", id, "60", "70" });
    runProgram({ "xdotool", "windowactivate", "--sync", id });
    runProgram({ "xdotool", "key", "--clearmodifiers", "ctrl+q" });
    EXPECT_EQ(panel.waitForExit(exitLimitMs), 0) << panel.errorOutput();
    const String saved = box.settingsFile().loadFileAsString();
    const String position = saved.fromFirstOccurrenceOf("name=\"WindowPosition\" val=\"", false, false)
                                .upToFirstOccurrenceOf("\"", false, false);
    EXPECT_LT(position.getIntValue(), 100) << saved;
}
