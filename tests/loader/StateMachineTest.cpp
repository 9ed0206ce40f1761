// The loader window's state machine, headless: ticks of timers 10 and 11 are
// driven directly against virtual Q480s on the testbed (the download itself,
// which needs a modal window, is covered by the system tests).
#include "LoaderFixture.h"
#include "MainComponent2.h"

namespace
{
class StateMachineTest : public LoaderUsbTest
{
protected:
    void SetUp() override
    {
        LoaderUsbTest::SetUp();
        current_device_dfu_state = {};
        component = std::make_unique<MainDFUComponent>();
    }

    void TearDown() override
    {
        component.reset();
        kpx_stop_search_worker(pollingSearchTask);
        pollingSearchTask.command = MySearchTask::CommandNone;
        LoaderUsbTest::TearDown();
    }

    // Ticks `timerId` until `done` holds; each tick asks the search thread for
    // a new scan, which the next tick reads. Gives up after 10 s.
    template <typename F>
    bool tickUntil(int timerId, F done)
    {
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        for (;;)
        {
            component->timerCallback(timerId);
            if (done())
                return true;
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep(20);
        }
    }

    static kpx_dfu_STATE& st() { return current_device_dfu_state; }
    std::unique_ptr<MainDFUComponent> component;
};

q480dev::VirtualQ480Usb::Options version(std::uint8_t major, std::uint8_t minor)
{
    q480dev::VirtualQ480Usb::Options o;
    o.major = major;
    o.minor = minor;
    return o;
}
} // namespace

TEST_F(StateMachineTest, GuidesFromConnectingThroughTheResetToTheDownload)
{
    ASSERT_TRUE(tickUntil(10, [] { return st().message == "Connect Q480 device..."; }));
    EXPECT_FALSE(component->updateButton->isEnabled());

    int port = 0;
    auto d = plugDevice(version(1, 2), &port);
    ASSERT_TRUE(tickUntil(10, [] { return st().state == 1 && st().message.isNotEmpty() && st().message != "Connect Q480 device..."; }));
    EXPECT_EQ(st().message, "Firmware: v1.2 found.\r\nPlease upgrade firmware...");
    EXPECT_TRUE(component->updateButton->isEnabled());
    EXPECT_EQ(component->updateButton->getButtonText(), "Update to v1.3");
    EXPECT_TRUE(component->textEditor->getText().contains("Please upgrade firmware..."));

    component->updateButton->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // the click is delivered asynchronously
    EXPECT_EQ(st().state, 2);
    EXPECT_EQ(st().message, "Start update.....");
    EXPECT_FALSE(component->updateButton->isEnabled());
    component->timerCallback(10);
    EXPECT_EQ(st().state, 3);

    ASSERT_TRUE(tickUntil(10, [] { return st().state == 4; }));
    EXPECT_EQ(st().message, "Ready to upgrade firware...");
    EXPECT_TRUE(d->inDfuMode());
    component->timerCallback(10);
    EXPECT_EQ(st().state, 5);
    EXPECT_EQ(st().message, "Will send firmware to device ...\r\nDo not unplug device during update!");
}

TEST_F(StateMachineTest, DeviceVersionDecidesWhetherTheUpdateIsOffered)
{
    struct Case
    {
        std::uint8_t major, minor;
        const char* message;
        bool enabled;
    };
    const Case cases[] = {
        { 1, 3, "Firmware: v1.3 found.\r\nDevice is up to date...", false },
        { 2, 0, "Firmware: v2.0 found.\r\nPlease upgrade firmware...", true },
        { 0x80, 1, "Firmware: v-128.1 found.\r\nPlease upgrade firmware...", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        component.reset();
        kpx_stop_search_worker(pollingSearchTask);
        freshBed();
        current_device_dfu_state = {};
        plugDevice(version(c.major, c.minor));
        component = std::make_unique<MainDFUComponent>();
        ASSERT_TRUE(tickUntil(10, [&] { return st().message == c.message; })) << st().message;
        EXPECT_EQ(component->updateButton->isEnabled(), c.enabled);
    }
}

TEST_F(StateMachineTest, RecoveryWaitsForUnplugThenReplugAndRestartsTheStateTimer)
{
    int port = 0;
    plugDevice(version(1, 2), &port);
    ASSERT_TRUE(tickUntil(10, [] { return st().state == 1; }));
    component->stopTimer(10);
    st().state = 0;
    st().recoveryStep = 1;
    component->startTimer(11, 500);

    ASSERT_TRUE(tickUntil(11, [] { return st().message == "Please disconnect Q480 device..."; }));
    bed->unplug(port);
    ASSERT_TRUE(tickUntil(11, [] { return st().message == "Please connect Q480 device..."; }));
    EXPECT_EQ(st().recoveryStep, 2);
    bed->replug(port);
    ASSERT_TRUE(tickUntil(11, [&] { return component->isTimerRunning(10); }));
    EXPECT_FALSE(component->isTimerRunning(11));
    EXPECT_EQ(st().state, 0);
}

TEST_F(StateMachineTest, ProvideEnableModeLaysOutOnlyTheEnableButton)
{
    component.reset();
    GLOBAL_provideEnable = true;
    component = std::make_unique<MainDFUComponent>();
    GLOBAL_provideEnable = false;
    EXPECT_EQ(component->enableDriversButton->getBounds(), juce::Rectangle<int>(75, 20, 250, 34));
    EXPECT_TRUE(component->enableDriversButton->isVisible());
    EXPECT_TRUE(component->enableDriversButton->isEnabled());
    EXPECT_EQ(component->enableDriversButton->getButtonText(), "Enable\ndevice drivers");
    EXPECT_TRUE(component->updateButton->getBounds().isEmpty());
    EXPECT_EQ(component->textEditor->getBounds(), juce::Rectangle<int>(10, 64, 380, 126));
    EXPECT_FALSE(component->disableDriversButton->isVisible());
}
