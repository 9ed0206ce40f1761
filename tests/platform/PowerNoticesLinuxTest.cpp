// SPDX-License-Identifier: GPL-3.0-or-later
// logind's PrepareForSleep through the Linux power notices, on a private
// D-Bus daemon that the test starts as the "system bus", with a stand-in for
// logind in the test process.
#include "Waiting.h"
#include "PrivateBus.h"
#include "ScopedEnv.h"
#include "platform/PowerNotices.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <csignal>

using namespace q480::platform;

namespace
{
// A client of the private bus; owning a name makes it the stand-in for logind.
struct BusClient
{
    sd_bus* bus = nullptr;

    BusClient(const juce::String& address, const char* name)
    {
        EXPECT_GE(sd_bus_new(&bus), 0);
        sd_bus_set_address(bus, address.toRawUTF8());
        sd_bus_set_bus_client(bus, 1);
        EXPECT_GE(sd_bus_start(bus), 0);
        if (name != nullptr)
        {
            EXPECT_GE(sd_bus_request_name(bus, name, 0), 0);
        }
    }
    ~BusClient() { sd_bus_flush_close_unref(bus); }

    void prepareForSleep(bool sleeping)
    {
        EXPECT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "b", (int) sleeping),
                  0);
        sd_bus_flush(bus);
    }
};

class PowerNoticesLinux : public ::testing::Test
{
protected:
    PrivateBus bus { "system" };
    juce::String address = bus.address;

    void SetUp() override { ASSERT_TRUE(bus.started()) << "dbus-daemon did not start"; }
};
} // namespace

TEST_F(PowerNoticesLinux, SleepAndWakeFromLogindOnly)
{
    const ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", address);
    BusClient logind(address, "org.freedesktop.login1");
    BusClient impostor(address, nullptr);

    auto notices = createPowerNotices();
    std::vector<PowerEvent> seen;
    ASSERT_TRUE(notices->start([&](PowerEvent e) { seen.push_back(e); }));

    impostor.prepareForSleep(true); // not logind: ignored
    logind.prepareForSleep(true);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 1; }));
    logind.prepareForSleep(false);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<PowerEvent> { PowerEvent::willSleep, PowerEvent::hasPoweredOn }));

    // The bus goes away: no more notices, no error; destruction is clean.
    bus.stop();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    notices.reset();
}

TEST(PowerNoticesLinuxNoBus, StartReportsNothingAvailable)
{
    juce::TemporaryFile nowhere;
    const ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere.getFile().getFullPathName());
    auto notices = createPowerNotices();
    EXPECT_FALSE(notices->start([](PowerEvent) { FAIL(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

// A bus daemon that is stopped (SIGSTOP) takes connections into its socket and
// answers nothing. Starting the notices does not wait for it past its bound,
// nor does closing them; notices started while it was stopped begin once it
// runs again.
TEST_F(PowerNoticesLinux, StoppedBusDaemonHoldsNothingUp)
{
    const ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", address);
    BusClient logind(address, "org.freedesktop.login1");
    ASSERT_TRUE(bus.signal(SIGSTOP));

    auto closedWhileStopped = createPowerNotices();
    EXPECT_TRUE(closedWhileStopped->start([](PowerEvent) {}));
    closedWhileStopped.reset();

    auto notices = createPowerNotices();
    std::vector<PowerEvent> seen;
    EXPECT_TRUE(notices->start([&](PowerEvent e) { seen.push_back(e); }));
    ASSERT_TRUE(bus.signal(SIGCONT));

    // The daemon installs the match when it gets to it: until then a signal
    // is not routed to the notices, so logind says it until it is heard.
    ASSERT_TRUE(pumpUntil([&] {
        logind.prepareForSleep(true);
        return !seen.empty();
    }));
    logind.prepareForSleep(false);
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty() && seen.back() == PowerEvent::hasPoweredOn; }));
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i], PowerEvent::willSleep) << i;
}
