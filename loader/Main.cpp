// Q480-DFU-loader: the application object and its window.
#include "MainComponent2.h"
#include "LoaderIcon.h"
#include "platform/InstanceChannel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

class DFUloaderApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Q480 DFU loader"; }
    const juce::String getApplicationVersion() override { return "2.6.0.0"; }
    // One loader per user: the framework's own lock is a file in /var/tmp
    // shared by every user and session of the machine, so a loader running
    // anywhere else (another session, a test) would end this start without a
    // word. The instance channel holds its lock in the user's runtime folder.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        std::fprintf(stderr, "%s\n", commandLine.toRawUTF8());
        std::fflush(stderr);
        auto start = q480::platform::InstanceChannel::becomePrimaryOrHandOver(
            getApplicationName(), commandLine, [this](const juce::String& line) { anotherInstanceStarted(line); });
        if (start.channel == nullptr)
        {
            // Handed over to the running loader, which keeps its mode.
            if (start.outcome != q480::platform::InstanceChannel::Outcome::handedOver)
            {
                std::fprintf(stderr, "Q480-DFU-loader: %s\n", start.message.toRawUTF8());
                setApplicationReturnValue(1);
            }
            quit();
            return;
        }
        instanceChannel = std::move(start.channel);
        if (commandLine.containsIgnoreCase("/check"))
            GLOBAL_isInCheckMode = true;
        if (commandLine.containsIgnoreCase("/provideEnableDevice"))
            GLOBAL_provideEnable = true;

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            // Without a display the window cannot exist (and JUCE would crash in it).
            std::fprintf(stderr, "Q480 DFU loader needs a graphical display\n");
            std::fflush(stderr);
            setApplicationReturnValue(1);
            quit();
            return;
        }

        // Always on top from the start: set on a shown window, X11 makes the
        // framework create the window anew, and a window manager may keep the
        // first one's frame on screen.
        mainWindow = std::make_unique<MainWindow>(getApplicationName() + " v" + getApplicationVersion(),
                                                  GLOBAL_provideEnable || GLOBAL_isInCheckMode);
    }

    void shutdown() override
    {
        instanceChannel.reset();
        mainWindow = nullptr;
    }
    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted(const juce::String&) override {}

    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow(const juce::String& name, bool alwaysOnTop)
            : DocumentWindow(name,
                             juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
                             DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar(true);
            setContentOwned(new MainDFUComponent(), true);
            setResizable(false, false);
            centreWithSize(getWidth(), getHeight());
            setAlwaysOnTop(alwaysOnTop);
            setVisible(true);
            // The maker's emblem in the title bar and the task bar.
            if (auto* peer = getPeer())
                peer->setIcon(juce::ImageCache::getFromMemory(LoaderIcon::emblem, LoaderIcon::emblemSize)
                                  .rescaled(64, 64, juce::Graphics::highResamplingQuality));
        }

        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

private:
    std::unique_ptr<q480::platform::InstanceChannel> instanceChannel;
    std::unique_ptr<MainWindow> mainWindow;
};

START_JUCE_APPLICATION(DFUloaderApplication)
