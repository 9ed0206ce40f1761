// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications against a real notification server from Debian
// (dunst) on a private session bus, drawing on a private Xvfb; and the
// bounded failures without one.
#include "PrivateBus.h"
#include "RunProgram.h"
#include "platform/DesktopNotifications.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace q480::platform;

namespace
{
// Runs the notification code against a real dunst, with each test building its own session bus,
// pointing DBUS_SESSION_BUS_ADDRESS at it and only then starting dunst on a private X display. One
// test follows a notification through show, replacement and withdrawal, checking each step from
// outside with dunstctl. The other goes through three failures: no bus, a bus without a server,
// and a server that is stopped. The environment must be set before a Dunst is built, since its
// readiness check runs dunstctl without passing an address.
constexpr auto kServerUpWithin = std::chrono::seconds(20);

// An X display number nobody uses.
std::string freeDisplay()
{
    // Starting from the process id makes parallel test runs likely to begin at different numbers:
    // pid 12345 starts at 4645.
    for (int n = 4000 + int(getpid() % 900); n < 5000; ++n)
    {
        struct stat st
        {};
        // A number counts as free only when both its socket and its lock file are absent, as
        // either may be left without the other.
        if (::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0 && ::stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) != 0)
            return std::to_string(n);
    }
    return "4999";
}

// dunst on the bus at `address`, on its own X server, with its default
// configuration (none of the user's).
class Dunst
{
public:
    explicit Dunst(const juce::String& address)
        : folder(q480test::makeTempFolder("q480-dunst")), number(freeDisplay()),
          x({ "/usr/bin/Xvfb", ":" + number, "-nolisten", "tcp", "-screen", "0", "800x600x24" })
    {
        folder.createDirectory();
        // Without a display dunst is not started: server stays null and up stays false, which the
        // tests assert on.
        if (!TestDaemon::waitForSocket(juce::File("/tmp/.X11-unix/X" + number)))
            return;
        server = std::make_unique<TestDaemon>(std::vector<std::string> { "/usr/bin/dunst" },
                                              std::vector<std::string> { "DISPLAY=:" + number,
                                                                         "DBUS_SESSION_BUS_ADDRESS=" + address.toStdString(),
                                                                         "XDG_CONFIG_HOME=" + folder.getFullPathName().toStdString() });
        // A started process may not be on the bus yet, so readiness means that dunstctl gets an
        // answer.
        up = eventually([] { return runProgram({ "dunstctl", "count", "displayed" }).exitCode == 0; }, kServerUpWithin);
    }
    ~Dunst()
    {
        // The server goes before the configuration folder it was given; the X server goes last,
        // with the members.
        server.reset();
        folder.deleteRecursively();
    }

    // Output that doesn't begin with a number reads as 0.
    int displayed() const { return runProgram({ "dunstctl", "count", "displayed" }).output.trim().getIntValue(); }
    juce::String history() const { return runProgram({ "dunstctl", "history" }).output; }
    bool signal(int number_) const { return server && server->signal(number_); }

    juce::File folder;
    // Must stay declared before x, whose command line is built from it: members are initialised in
    // declaration order.
    std::string number;
    TestDaemon x;
    std::unique_ptr<TestDaemon> server;
    bool up = false;
};
} // namespace

TEST(DesktopNotificationsLinux, ARealServerShowsReplacesAndTakesBack)
{
    PrivateBus bus("session");
    ASSERT_TRUE(bus.started());
    ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", bus.address);
    Dunst dunst(bus.address);
    ASSERT_TRUE(dunst.up) << "dunst did not come up";

    auto notifications = createDesktopNotifications("Q480 Control Panel", "q480-control-panel");
    std::string whyNot;
    // Critical notifications are not meant to expire by themselves, so the counts below should
    // change only through show and withdraw.
    ASSERT_TRUE(notifications->show({ "Firmware 1.2", "first", DesktopNotification::Urgency::critical }, whyNot)) << whyNot;
    EXPECT_TRUE(eventually([&] { return dunst.displayed() == 1; }));
    // Shown again: in place of the first, not beside it.
    ASSERT_TRUE(notifications->show({ "Firmware 2.0", "second line\nthird line", DesktopNotification::Urgency::critical }, whyNot))
        << whyNot;
    EXPECT_EQ(dunst.displayed(), 1);

    notifications->withdraw();
    // Waiting for 0 also matters for the history read next, which dunst fills as notifications
    // close.
    EXPECT_TRUE(eventually([&] { return dunst.displayed() == 0; }));
    const auto history = dunst.history();
    EXPECT_TRUE(history.contains("Firmware 2.0")) << history;
    EXPECT_TRUE(history.contains("Q480 Control Panel")) << history;
    EXPECT_FALSE(history.contains("Firmware 1.2")) << "replaced, not kept: " << history;
    notifications->withdraw(); // nothing shown: nothing happens
}

TEST(DesktopNotificationsLinux, WithoutAServiceOrWithAStoppedOneSaysWhy)
{
    auto nowhere = q480test::makeTempFolder("q480-nobus");
    {
        // Nothing creates a socket at this path, so connecting fails. The scope restores the
        // variable before the private bus is set below.
        ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere.getChildFile("bus").getFullPathName());
        std::string whyNot;
        EXPECT_FALSE(createDesktopNotifications("Q480 Control Panel", "q480-control-panel")->show({ "s", "b" }, whyNot));
        EXPECT_TRUE(juce::String(whyNot).startsWith("no session bus")) << whyNot;
    }
    nowhere.deleteRecursively();

    PrivateBus bus("session");
    ASSERT_TRUE(bus.started());
    ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", bus.address);
    {
        std::string whyNot;
        // Here the bus answers, but no notification server has been started on it.
        EXPECT_FALSE(createDesktopNotifications("Q480 Control Panel", "q480-control-panel")->show({ "s", "b" }, whyNot));
        EXPECT_FALSE(whyNot.empty()) << "nobody owns the name";
    }

    // A server that owns the name and answers nothing (stopped).
    Dunst dunst(bus.address);
    ASSERT_TRUE(dunst.up);
    // A stopped process keeps its connection and its bus name, so the request is delivered and
    // only the reply is missing. That reaches the timeout rather than the unowned-name failure
    // above.
    ASSERT_TRUE(dunst.signal(SIGSTOP));
    std::string whyNot;
    auto notifications = createDesktopNotifications("Q480 Control Panel", "q480-control-panel");
    EXPECT_FALSE(notifications->show({ "s", "b" }, whyNot));
    EXPECT_EQ(whyNot, "the notification service did not answer within 1500 ms");
    notifications->withdraw(); // nothing was shown
    // Resumed only after withdraw has run against the stopped server, and before teardown, since a
    // stopped process doesn't handle a termination request until it continues.
    dunst.signal(SIGCONT);
}
