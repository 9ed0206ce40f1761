// SPDX-License-Identifier: GPL-3.0-or-later
// The real q480-control-panel's status item on real desktop hosts: under the
// test's X server XFCE's panel (its status tray shows StatusNotifierItems and
// docks X11 tray icons), LXQt's panel (StatusNotifierItems), tint2 and trayer
// (X11 trays only), and no host at all; and GNOME Shell with the AppIndicator
// extension, headless on its own virtual monitor, the panel on its Xwayland. Each host is a stock Debian program in a private home and session
// bus, started once per test. What is checked is what a user sees: the icon
// in the panel (found by its colours on the screen), its click opening the
// window, its menu's Quit ending the program, and no window of the program
// mapped anywhere but where it belongs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <juce_gui_basics/juce_gui_basics.h>

#include "MapWatch.h"
#include "PanelProcess.h"
#include "PrivateBus.h"
#include "RunProgram.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "TestDaemon.h"
#include "TrayProbe.h"
#include "Waiting.h"

#include <systemd/sd-bus.h>

#include <csignal>
#include <optional>
#include <sys/stat.h>

using namespace juce;

namespace
{
// How long a start-up may take: a host's or the panel's (seen: under 1 s).
constexpr auto startLimit = std::chrono::seconds(20);
// How long a menu that a click opened takes at most to show, and how often
// the click is made.
constexpr auto menuLimit = std::chrono::seconds(7);
constexpr int menuAttempts = 3;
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

    std::vector<std::string> extra; // further NAME=value entries, last

    std::vector<std::string> environment() const
    {
        auto env = std::vector<std::string> { "HOME=" + root.getFullPathName().toStdString(),
                                              "XDG_CONFIG_HOME=" + root.getChildFile(".config").getFullPathName().toStdString(),
                                              "XDG_RUNTIME_DIR=" + root.getChildFile("run").getFullPathName().toStdString(),
                                              "DBUS_SESSION_BUS_ADDRESS=" + bus.toStdString(),
                                              // No accessibility bus on the private session bus.
                                              "NO_AT_BRIDGE=1" };
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
};

// A host program (a daemon the test stops): the test's environment with the
// sandbox's entries in place of ours.
std::unique_ptr<TestDaemon> startHost(const Sandbox& box, std::vector<std::string> argv)
{
    return std::make_unique<TestDaemon>(std::move(argv), box.environment());
}

// The panel, whose exit status the test reads.
class Panel : public PanelProcess
{
public:
    Panel(const Sandbox& box, StringArray args = {})
        : PanelProcess(launch(box, std::move(args)), box.root.getNonexistentChildFile("panel-stderr", ".txt", false))
    {
    }

private:
    static q480test::ProgramLaunch launch(const Sandbox& box, StringArray args)
    {
        q480test::ProgramLaunch launch;
        launch.environment.setAll(box.environment());
        args.insert(0, Q480_PANEL_EXECUTABLE);
        for (auto& a : args)
            launch.argv.push_back(a.toStdString());
        return launch;
    }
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

namespace
{
// GNOME Shell's own ways in for a test: input through a remote desktop
// session of mutter (the pointer is moved relative to the screen's
// bottom-right corner, which it is first pushed into: the top-left one is
// the shell's hot corner), and screenshots through the shell's screenshot
// service, which answers only callers that hold one of its trusted names.
class GnomeShellSeat
{
public:
    GnomeShellSeat(const String& address, int screenWidth, int screenHeight) : width(screenWidth), height(screenHeight)
    {
        if (sd_bus_new(&bus) < 0)
            return;
        sd_bus_set_address(bus, address.toRawUTF8());
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0 || sd_bus_request_name(bus, "org.gnome.Screenshot", 0) < 0)
            return;
        sd_bus_message* reply = nullptr;
        const char* path = nullptr;
        if (sd_bus_call_method(bus, service, "/org/gnome/Mutter/RemoteDesktop", service, "CreateSession", nullptr,
                               &reply, "")
                >= 0
            && sd_bus_message_read(reply, "o", &path) >= 0)
            session = path;
        sd_bus_message_unref(reply);
        ready = !session.empty() && sessionCall("Start", "") >= 0;
    }

    ~GnomeShellSeat()
    {
        if (ready)
            sessionCall("Stop", "");
        sd_bus_flush_close_unref(bus);
    }

    bool started() const { return ready; }

    void click(Point<int> at, bool right = false)
    {
        sessionCall("NotifyPointerMotionRelative", "dd", double(width * 4), double(height * 4));
        sessionCall("NotifyPointerMotionRelative", "dd", double(at.x - (width - 1)), double(at.y - (height - 1)));
        const int button = right ? 273 : 272; // BTN_RIGHT, BTN_LEFT
        sessionCall("NotifyPointerButton", "ib", button, 1);
        sessionCall("NotifyPointerButton", "ib", button, 0);
    }

    void keys(std::initializer_list<unsigned> keysyms)
    {
        for (unsigned k : keysyms)
        {
            sessionCall("NotifyKeyboardKeysym", "ub", k, 1);
            sessionCall("NotifyKeyboardKeysym", "ub", k, 0);
        }
    }

    Image screenshot(const File& folder)
    {
        const File file = folder.getNonexistentChildFile("gnome-screen", ".png", false);
        sd_bus_message* reply = nullptr;
        int ok = 0;
        if (sd_bus_call_method(bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                               "org.gnome.Shell.Screenshot", "Screenshot", nullptr, &reply, "bbs", 0, 0,
                               file.getFullPathName().toRawUTF8())
            >= 0)
            sd_bus_message_read(reply, "b", &ok);
        sd_bus_message_unref(reply);
        Image image = ok ? ImageFileFormat::loadFrom(file) : Image();
        file.deleteFile();
        return image;
    }

private:
    static constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
    sd_bus* bus = nullptr;
    std::string session;
    bool ready = false;
    int width, height;

    template <typename... Args>
    int sessionCall(const char* method, const char* signature, Args... args)
    {
        return sd_bus_call_method(bus, service, session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", method,
                                  nullptr, nullptr, signature, args...);
    }
};

// The middle of what differs between two pictures within area; none when
// nothing does.
std::optional<Point<int>> changedWithin(const Image& before, const Image& after, Rectangle<int> area)
{
    if (!before.isValid() || !after.isValid() || before.getBounds() != after.getBounds())
        return std::nullopt;
    area = area.getIntersection(before.getBounds());
    Rectangle<int> found;
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (before.getPixelAt(x, y) != after.getPixelAt(x, y))
                found = count++ == 0 ? Rectangle<int>(x, y, 1, 1) : found.getUnion({ x, y, 1, 1 });
    if (count < 10)
        return std::nullopt;
    return found.getCentre();
}
} // namespace

// GNOME (Debian's default desktop) with the AppIndicator extension: the
// extension's watcher lists the item and the top bar shows it (the item was
// refused before, for a missing Menu property). A click opens its menu (the
// extension's way), whose "Show Q480 Control Panel" opens the window and whose
// "Quit" ends the program through the quit path.
// Run on request only (Q480_TEST_GNOME_SHELL=1): on a machine busy with the
// rest of the suite its clicks, made through the shell's remote-desktop
// pointer, were seen to miss the icon (the menu did not open in three tries)
// while the item was listed and drawn. The item's D-Bus surface as the
// extension reads it is checked in every run (platform_status_tests).
TEST(TrayHosts, GnomeShellWithTheAppIndicatorExtensionShowsTheItemAndItsMenuWorks)
{
    if (std::getenv("Q480_TEST_GNOME_SHELL") == nullptr)
        GTEST_SKIP() << "set Q480_TEST_GNOME_SHELL=1 to run it against GNOME Shell";
    constexpr int screenWidth = 1280, screenHeight = 800, topBarHeight = 32;
    constexpr unsigned keyDown = 0xff54, keyReturn = 0xff0d;
    PrivateBus bus("session");
    PrivateBus systemBus("system"); // the shell will not start without one
    ASSERT_TRUE(bus.started() && systemBus.started());
    Sandbox box(bus.address);
    // The shell's settings in a key file: no settings daemon on a private bus.
    box.extra = { "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus.address.toStdString(), "GSETTINGS_BACKEND=keyfile" };
    const File keyfile = box.root.getChildFile(".config/glib-2.0/settings/keyfile");
    keyfile.getParentDirectory().createDirectory();
    keyfile.replaceWithText("[org/gnome/shell]\nenabled-extensions=['ubuntu-appindicators@ubuntu.com']\n"
                            "disable-extension-version-validation=true\n");
    const File shellLog = box.root.getChildFile("gnome-shell.log");
    auto shell = startHost(box, { "/bin/sh", "-c",
                                  "unset DISPLAY WAYLAND_DISPLAY; exec /usr/bin/gnome-shell --wayland --headless "
                                  "--virtual-monitor "
                                      + std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + " >'"
                                      + shellLog.getFullPathName().toStdString() + "' 2>&1" });
    ASSERT_TRUE(eventually([&] { return nameOwned(bus.address, "org.kde.StatusNotifierWatcher"); }, startLimit))
        << shellLog.loadFileAsString();
    // Its Xwayland, for the panel (an X11 program).
    String display;
    ASSERT_TRUE(eventually([&] {
        display = shellLog.loadFileAsString().fromFirstOccurrenceOf("Using public X11 display ", false, false).upToFirstOccurrenceOf(",", false, false);
        return display.startsWith(":");
    },
                           startLimit));
    const auto auth = box.root.getChildFile("run").findChildFiles(File::findFiles, false, ".mutter-Xwaylandauth.*");
    ASSERT_EQ(auth.size(), 1);
    box.extra.push_back("DISPLAY=" + display.toStdString());
    box.extra.push_back("XAUTHORITY=" + auth[0].getFullPathName().toStdString());
    ScopedEnv testDisplay("DISPLAY", display);
    ScopedEnv testAuthority("XAUTHORITY", auth[0].getFullPathName());

    // The shell offers remote sessions a moment after its watcher is there.
    std::unique_ptr<GnomeShellSeat> seatHolder;
    ASSERT_TRUE(eventually([&] {
        seatHolder = std::make_unique<GnomeShellSeat>(bus.address, screenWidth, screenHeight);
        return seatHolder->started();
    },
                           startLimit));
    auto& seat = *seatHolder;
    const Rectangle<int> rightOfTheClock(screenWidth * 3 / 5, 0, screenWidth * 2 / 5, topBarHeight);
    Image before;
    // The remote session's own indicator joins the top bar first.
    ASSERT_TRUE(eventually([&] {
        Image now = seat.screenshot(box.root);
        const bool settled = now.isValid() && before.isValid() && !changedWithin(before, now, rightOfTheClock);
        before = now;
        return settled;
    },
                           startLimit));

    Panel panel(box);
    const String itemName = "org.kde.StatusNotifierItem-" + String(panel.id()) + "-1";
    ASSERT_TRUE(eventually([&] {
        for (auto& item : registeredItems(bus.address))
            if (item.startsWith(itemName))
                return true;
        return false;
    },
                           startLimit))
        << panel.errorOutput() << shellLog.loadFileAsString();
    // The icon is where the top bar changed once the shell has finished
    // bringing it in (it animates into place): two pictures in a row alike.
    std::optional<Point<int>> icon;
    Image last;
    ASSERT_TRUE(eventually([&] {
        Image now = seat.screenshot(box.root);
        const bool settled = last.isValid() && now.isValid() && !changedWithin(last, now, rightOfTheClock);
        last = now;
        return settled && (icon = changedWithin(before, now, rightOfTheClock)).has_value();
    },
                           startLimit))
        << shellLog.loadFileAsString();
    EXPECT_FALSE(shellLog.loadFileAsString().contains("UnknownProperty"));

    // The menu opens below the icon, the keyboard in it: Down takes the
    // first entry (Show), Down again the next one (Quit). A click the shell
    // did not take (it was still busy) is made again; a menu that opened
    // shows within menuLimit.
    const Rectangle<int> belowTheIcon(icon->x - 150, topBarHeight + 4, 300, 100);
    const auto openMenu = [&] {
        for (int attempt = 0; attempt < menuAttempts; ++attempt)
        {
            const Image closed = seat.screenshot(box.root);
            seat.click(*icon);
            if (eventually([&] { return changedWithin(closed, seat.screenshot(box.root), belowTheIcon).has_value(); },
                           menuLimit))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(openMenu());
    seat.keys({ keyDown, keyReturn });
    EXPECT_TRUE(eventually([&] { return trayprobe::windowViewable(panel.id(), panelTitle); }, startLimit));

    ASSERT_TRUE(openMenu());
    seat.keys({ keyDown, keyDown, keyReturn }); // Down skips the separator
    EXPECT_EQ(panel.waitForExit(exitLimitMs), 0) << panel.errorOutput();
    EXPECT_TRUE(box.settingsFile().loadFileAsString().contains("name=\"WindowPosition\""));
}
