// SPDX-License-Identifier: GPL-3.0-or-later
// The logind inhibitor lock on a private system bus with a stand-in logind.
#include "PrivateBus.h"
#include "StandInLogind.h"
#include "platform/SleepInhibitor.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <csignal>

using namespace q480::platform;

// Runs the inhibitor from createSleepInhibitor() against a private bus, so that the machine's own
// logind is never asked. Each test points DBUS_SYSTEM_BUS_ADDRESS at its bus before it creates the
// inhibitor, then checks what acquire() returns, the reason it leaves in whyNot and what held()
// says. The tests cover a lock granted and given back, a bus or logind that is absent, and one
// that is there but silent.
TEST(SleepInhibitorLinux, HoldsTheLockUntilReleased)
{
    PrivateBus bus("system");
    ASSERT_TRUE(bus.started());
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address);
    StandInLogind logind(bus.address.toStdString());
    ASSERT_TRUE(logind.started());

    auto inhibitor = createSleepInhibitor();
    std::string whyNot;
    ASSERT_TRUE(inhibitor->acquire("Q480-DFU-loader", "Firmware update", whyNot)) << whyNot;
    EXPECT_TRUE(inhibitor->acquire("Q480-DFU-loader", "Firmware update", whyNot)); // the same lock
    // One entry after two successful acquires: the second call asked logind for nothing new.
    ASSERT_EQ(logind.given().size(), 1u);
    const auto l = logind.given()[0];
    EXPECT_EQ(l.what, "sleep:shutdown:idle");
    EXPECT_EQ(l.who, "Q480-DFU-loader");
    EXPECT_EQ(l.why, "Firmware update");
    EXPECT_EQ(l.mode, "block");
    EXPECT_TRUE(inhibitor->held());
    EXPECT_EQ(logind.held(), 1);

    inhibitor->release();
    EXPECT_FALSE(inhibitor->held());
    EXPECT_TRUE(logind.allReleased());

    // Taken again, then given back by destruction.
    ASSERT_TRUE(inhibitor->acquire("Q480-DFU-loader", "Firmware update", whyNot));
    EXPECT_EQ(logind.held(), 1);
    // No release() comes first, so the destructor alone has to give the lock back.
    inhibitor.reset();
    EXPECT_TRUE(logind.allReleased());
}

TEST(SleepInhibitorLinux, WithoutBusOrLogindSaysWhy)
{
    auto nowhere = q480test::makeTempFolder("q480-nobus");
    {
        // The folder is new and holds no socket, so connecting fails at once.
        ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere.getChildFile("bus").getFullPathName());
        auto inhibitor = createSleepInhibitor();
        std::string whyNot;
        EXPECT_FALSE(inhibitor->acquire("Q480-DFU-loader", "Firmware update", whyNot));
        EXPECT_FALSE(whyNot.empty());
        EXPECT_FALSE(inhibitor->held());
    }
    nowhere.deleteRecursively();

    PrivateBus bus("system"); // a bus, but nobody is logind
    ASSERT_TRUE(bus.started());
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address);
    auto inhibitor = createSleepInhibitor();
    std::string whyNot;
    EXPECT_FALSE(inhibitor->acquire("Q480-DFU-loader", "Firmware update", whyNot));
    EXPECT_FALSE(whyNot.empty());
}

// Neither a logind that never answers (its name owned by a connection that
// reads nothing) nor a stopped bus daemon (SIGSTOP) holds acquire() past its
// bound: no lock, and why.
TEST(SleepInhibitorLinux, UnansweredCallsEndInARefusal)
{
    PrivateBus bus("system");
    ASSERT_TRUE(bus.started());
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address);
    sd_bus* silent = nullptr;
    ASSERT_GE(sd_bus_new(&silent), 0);
    sd_bus_set_address(silent, bus.address.toRawUTF8());
    // As a bus client the connection says Hello when it starts; the daemon grants names only after
    // that.
    sd_bus_set_bus_client(silent, 1);
    ASSERT_GE(sd_bus_start(silent), 0);
    // Waits for the daemon's reply, so it must come before SIGSTOP. Afterwards nothing processes
    // this connection, and calls to the name stay unanswered.
    ASSERT_GE(sd_bus_request_name(silent, "org.freedesktop.login1", 0), 0);

    // The silent logind goes first because its round needs a running daemon to deliver the call.
    for (bool daemonStopped : { false, true })
    {
        SCOPED_TRACE(daemonStopped ? "bus daemon stopped" : "logind silent");
        if (daemonStopped)
        {
            ASSERT_TRUE(bus.signal(SIGSTOP));
        }
        auto inhibitor = createSleepInhibitor();
        std::string whyNot;
        EXPECT_FALSE(inhibitor->acquire("Q480-DFU-loader", "Firmware update", whyNot));
        // The wording tells a timeout from a failed connection or a missing name.
        EXPECT_NE(whyNot.find("did not answer"), std::string::npos) << whyNot;
        EXPECT_FALSE(inhibitor->held());
    }
    // Continued before the flush below, which could otherwise wait on a daemon that reads nothing.
    ASSERT_TRUE(bus.signal(SIGCONT));
    sd_bus_flush_close_unref(silent);
}
