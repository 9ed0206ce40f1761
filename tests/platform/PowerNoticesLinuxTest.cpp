// logind's PrepareForSleep through the Linux power notices, on a private
// D-Bus daemon that the test starts as the "system bus", with a stand-in for
// logind in the test process.
#include "PumpUntil.h"
#include "TestDaemon.h"
#include "platform/PowerNotices.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

using namespace q480::platform;

namespace
{
class ScopedSystemBus
{
public:
    explicit ScopedSystemBus(const juce::String& address)
    {
        if (auto* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        {
            previous = old;
            hadPrevious = true;
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.toRawUTF8(), 1);
    }
    ~ScopedSystemBus()
    {
        if (hadPrevious)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

private:
    std::string previous;
    bool hadPrevious = false;
};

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
    juce::TemporaryFile temp;
    juce::File folder, socket;
    juce::String address;
    std::unique_ptr<TestDaemon> daemon;

    void SetUp() override
    {
        folder = temp.getFile();
        ASSERT_TRUE(folder.createDirectory());
        socket = folder.getChildFile("bus");
        address = "unix:path=" + socket.getFullPathName();
        auto config = folder.getChildFile("bus.conf");
        config.replaceWithText(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>system</type>\n"
            "  <listen>"
            + address + "</listen>\n"
                        "  <auth>EXTERNAL</auth>\n"
                        "  <policy context=\"default\">\n"
                        "    <allow user=\"*\"/>\n"
                        "    <allow own=\"*\"/>\n"
                        "    <allow send_type=\"signal\"/>\n"
                        "    <allow send_destination=\"*\"/>\n"
                        "    <allow receive_sender=\"*\"/>\n"
                        "  </policy>\n"
                        "</busconfig>\n");
        daemon = std::make_unique<TestDaemon>(std::vector<std::string> {
            "/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--nosyslog",
            ("--config-file=" + config.getFullPathName()).toStdString() });
        ASSERT_TRUE(TestDaemon::waitForFile(socket)) << "dbus-daemon did not start";
    }

    void TearDown() override
    {
        daemon.reset();
        folder.deleteRecursively();
    }
};
} // namespace

TEST_F(PowerNoticesLinux, SleepAndWakeFromLogindOnly)
{
    ScopedSystemBus systemBus(address);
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
    daemon->stop();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    notices.reset();
}

TEST(PowerNoticesLinuxNoBus, StartReportsNothingAvailable)
{
    juce::TemporaryFile nowhere;
    ScopedSystemBus systemBus("unix:path=" + nowhere.getFile().getFullPathName());
    auto notices = createPowerNotices();
    EXPECT_FALSE(notices->start([](PowerEvent) { FAIL(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}
