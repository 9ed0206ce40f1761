// SPDX-License-Identifier: GPL-3.0-or-later
// Q480-DFU-loader: the application object and its window.
#include "MainComponent2.h"
#include "LoaderIcon.h"
#include "platform/Accessibility.h"
#include "platform/InstanceChannel.h"
#include "FirmwareVersion.h"
#include "TextMode.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>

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

        // Screen readers see the window from its first showing on.
        accessibility = q480::platform::AccessibilityBridge::start();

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
        accessibility.reset();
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
    std::unique_ptr<q480::platform::AccessibilityBridge> accessibility;
    std::unique_ptr<MainWindow> mainWindow;
};

// "--help" (or "-h") and "--version" as the only argument print and end at
// once: no window, no device search, no display needed. Any other command
// line starts the loader as usual.
static bool printInformation(int argc, char* argv[])
{
    if (argc != 2)
        return false;
    if (std::strcmp(argv[1], "--version") == 0)
        std::fputs("Q480 DFU loader 2.6.0.0\n", stdout);
    else if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
        std::printf("Usage: q480-dfu-loader [/check] [/provideEnableDevice]\n"
                    "       q480-dfu-loader --text [--again CMD]\n"
                    "       q480-dfu-loader --help | --version\n"
                    "Updates the firmware of the Veltrix Q480 USB audio interface to version %s,\n"
                    "the image this loader carries. Connect the interface, then follow the window.\n"
                    "One loader runs per user. Diagnostic lines go to standard error.\n"
                    "\n"
                    "  /check                keep the window above the others (the control panel\n"
                    "                        starts the loader so)\n"
                    "  /provideEnableDevice  keep the window above the others and show the\n"
                    "                        device-driver hint instead of the update button\n"
                    "%s"
                    "                        (CMD: how the update is run again, for the user)\n"
                    "  --help, -h            print this and end\n"
                    "  --version             print the version and end\n"
                    "\n"
                    "The words are found in any case anywhere on the command line.\n"
                    "Exit status of --text: 0 the device runs %s, 1 the update did not complete,\n"
                    "2 bad arguments, 5 another update runs, 6 the carried image is damaged,\n"
                    "130 stopped by Ctrl+C before or after the firmware was sent.\n"
                    "See q480-dfu-loader(1).\n",
                    q480::firmware::expectedText, loaderTextModeHelp, q480::firmware::expectedText);
    else
        return false;
    std::fflush(stdout);
    return true;
}

static juce::JUCEApplicationBase* createLoaderApplication()
{
    return new DFUloaderApplication();
}

int main(int argc, char* argv[])
{
    if (printInformation(argc, argv))
        return 0;
    // The text mode never starts the application: no window, no display.
    if (argc >= 2 && std::strcmp(argv[1], "--text") == 0)
    {
        juce::StringArray rest;
        for (int i = 2; i < argc; ++i)
            rest.add(juce::String::fromUTF8(argv[i]));
        return runLoaderTextMode(rest);
    }
    juce::JUCEApplicationBase::createInstance = &createLoaderApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
