// SPDX-License-Identifier: GPL-3.0-or-later
// The control panel's process shell: the application object, its one window,
// start-up and shut-down, one instance per user, and where the window was.
//
// Closing the window never ends the program; it goes to the background and is
// reached again through the status item or by starting the program again.
// The program ends only when the system (or the user's session) asks it to.
#include <juce_gui_extra/juce_gui_extra.h>

#include "platform/Accessibility.h"
#include "platform/Display.h"
#include "platform/InstanceChannel.h"
#include "platform/Memory.h"
#include "platform/QuitSignals.h"
#include "HeadlessPanel.h"
#include "KPXBorderBoundsConstrainer.h"
#include "LoaderLaunch.h"
#include "MainComponent.h"
#include "PanelBinaryData.h"
#include "PanelCommandLine.h"
#include "WindowPosition.h"

#include <iostream>

using namespace juce;

class Q480PanelApplication : public JUCEApplication
{
public:
    const String getApplicationName() override { return PanelIdentity::applicationName; }
    const String getApplicationVersion() override { return PanelIdentity::applicationVersion; }

    // One instance per user all the same: the framework's own lock would end
    // a second start without telling the running one (its broadcast does
    // nothing on Linux), so the instance channel decides in initialise().
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const String& commandLine) override
    {
        auto start = q480::platform::InstanceChannel::becomePrimaryOrHandOver(
            getApplicationName(), commandLine, [this](const String& line) { anotherInstanceStarted(line); });
        if (start.channel == nullptr)
        {
            // Handed over: the running instance has the command line and
            // comes forward; one without a window is asked to open it on
            // this display, or why it did not is said plainly. Otherwise this
            // start must not run beside it.
            if (start.outcome != q480::platform::InstanceChannel::Outcome::handedOver)
            {
                std::cerr << "q480-control-panel: " << start.message << std::endl;
                setApplicationReturnValue(1);
            }
            else if (const auto headless = handOverToHeadlessPrimary(getApplicationName());
                     headless.headless && !headless.windowOpened)
            {
                std::cerr << "q480-control-panel: " << headless.message << std::endl;
                setApplicationReturnValue(1);
            }
            quit();
            return;
        }
        instanceChannel = std::move(start.channel);
        // Screen readers see the windows from their first showing on.
        accessibility = q480::platform::AccessibilityBridge::start();
        // Logout, shutdown and Ctrl+C end the program as a quit request
        // does: the latest change is saved and the socket removed.
        q480::platform::quitOnSignals([this] { systemRequestedQuit(); });

        // A live resize makes the window's pictures anew at every step.
        q480::platform::keepLargeBlocksForReuse();

        const bool restoreDefaults = isRestoreDefaultsCommandLine(commandLine);
        mainWindow = std::make_unique<MainWindow>(getApplicationName(), restoreDefaults);
        // q480ctl's requests: the panel answers and acts on them.
        instanceChannel->setRequestHandler([this](const String& request) {
            auto* panel = mainWindow != nullptr ? mainWindow->panel() : nullptr;
            return panel != nullptr ? panel->handleRequest(request) : String();
        });
        // Started from the desktop menu: a user who asked for the panel sees it.
        if (isShowWindowCommandLine(commandLine))
            if (auto* panel = mainWindow->panel())
                panel->bringToForeground(true);
    }

    void shutdown() override
    {
        // No hand-over may reach a window that is going.
        instanceChannel.reset();

        if (mainWindow != nullptr)
        {
            mainWindow->saveWindowPosition();
            if (auto* panel = mainWindow->panel())
            {
                panel->saveMixerProperties();
                panel->closeDevice();
            }
        }
        mainWindow.reset();
        accessibility.reset();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
        {
            // Made again by the panel once the firmware loader has ended.
            if (auto* panel = mainWindow->panel(); panel != nullptr && panel->keepQuitUntilFirmwareUpdateEnds())
                return;
            mainWindow->saveWindowPosition();
        }
        quit();
    }

    // A later start of the program: its command line has no effect; the
    // running panel comes to the foreground. A headless start (a service
    // started while the desktop's panel runs) shows nothing.
    void anotherInstanceStarted(const String& commandLine) override
    {
        if (commandLine.startsWith("--headless"))
            return;
        if (mainWindow != nullptr)
            if (auto* panel = mainWindow->panel())
                panel->bringToForeground(true);
    }

    class MainWindow : public DocumentWindow
    {
    public:
        MainWindow(const String& name, bool restoreDefaults)
            : DocumentWindow(name,
                             Desktop::getInstance().getDefaultLookAndFeel().findColour(
                                 ResizableWindow::backgroundColourId),
                             // The zoom button is never offered: the panel has
                             // its own fixed range of sizes.
                             DocumentWindow::minimiseButton | DocumentWindow::closeButton,
                             // Not on the desktop until it is set up: on the
                             // desktop, the title-bar and resizing changes
                             // below recreate the native window and bring it
                             // to the front, which maps it, even in the
                             // background.
                             false)
        {
            constrainer = std::make_unique<BorderBoundsConstrainer>();
            setConstrainer(constrainer.get());
            setUsingNativeTitleBar(true);
            setContentOwned(new MainComponent(restoreDefaults), true);

            constrainer->extraTopInset = 0;
            constrainer->frameSource = [this] { return currentFrame(); };
            constrainer->setLimitsForWindowSize(getWidth(), getHeight());

            const String stored = panel()->settings().windowPosition();
            setResizable(true, false);
            // Set before the native window exists: it is created with the
            // state, and the window manager keeps it there from the first map.
            setAlwaysOnTop(panel()->settings().value(alwaysOnTopKey) == "1");
            addToDesktop(); // hidden: nothing is mapped here
            if (auto* peer = getPeer())
                peer->setIcon(windowIcon());

            // Placed, then shown or hidden; a hidden program keeps it hidden.
            if (restoreDefaults || !isRestorableWindowPosition(stored) || !restoreWindowStateFromString(stored))
            {
                centreWithSize(610, 508);
                setVisible(true);
            }
            else
            {
                setVisible(false);
            }
            placeWhileHidden = getBounds();
        }

        ~MainWindow() override
        {
            saveWindowPosition();
            setConstrainer(nullptr);
            constrainer.reset();
            clearContentComponent();
        }

        MainComponent* panel() const { return dynamic_cast<MainComponent*>(getContentComponent()); }

        // Writes the window-state string, once the window has been on screen:
        // a window never shown (a start that stays in the background, ended
        // by logout) has no place of its own, and the stored one stands.
        void saveWindowPosition()
        {
            if (auto* p = panel(); p != nullptr && wasShown)
                p->savedWindowPosition(getWindowStateAsString());
        }

        // A window of a hidden (background) program stays hidden until the
        // program comes to the foreground.
        void setVisible(bool shouldBeVisible) override
        {
            const bool show = shouldBeVisible && !ApplicationPresence::isHidden();
            // Shown again where it was hidden: while the window is withdrawn
            // the window manager may reparent and move it.
            if (show && !isVisible() && !placeWhileHidden.isEmpty())
                setBounds(placeWhileHidden);
            else if (!show && isVisible())
                placeWhileHidden = getBounds();
            DocumentWindow::setVisible(show);
            wasShown = wasShown || show;
            // Recreating the native window (title bar, resizability) maps it
            // whatever the component's own visibility says.
            if (!show)
                if (auto* peer = getPeer())
                {
                    peer->setVisible(false);
                    ApplicationPresence::flushWindowSystem();
                }
        }

        void moved() override
        {
            DocumentWindow::moved();
            if (constrainer != nullptr)
                constrainer->setBoundsForComponent(this, getBounds(), false, false, false, false);
            // Moves of a hidden window (the window manager withdrawing it) are
            // not the user's.
            if (auto* p = panel(); p != nullptr && wasShown && isVisible())
            {
                const String state = getWindowStateAsString();
                if (shouldSaveWindowPositionAfterMove(state))
                    p->savedWindowPosition(state);
            }
        }

        // The window manager enforces the size hints (limits and aspect
        // ratio) while the user drags a border; one that ignores the aspect
        // ratio leaves the window at a size the panel's picture does not fit.
        // It is asked once for the nearest size that fits, the top-left corner
        // kept where the window manager left it.
        void resized() override
        {
            DocumentWindow::resized();
            if (constrainer == nullptr || !isVisible() || isFullScreen() || isMinimised())
                return;
            const auto size = getLocalBounds();
            if (constrainer->fitsClientSize(size))
            {
                lastFittingSize = size;
                return;
            }
            if (size == lastCorrectedFrom)
                return; // asked already; the window manager keeps it
            lastCorrectedFrom = size;
            const auto fitting = constrainer->nearestFittingClientSize(size, lastFittingSize);
            setSize(fitting.getWidth(), fitting.getHeight());
        }

        void closeButtonPressed() override
        {
            if (auto* p = panel())
            {
                saveWindowPosition();
                p->closeOrExitCalled();
            }
        }

        // The native title bar's minimise is the window manager's; there is
        // no zoom button.
        void minimiseButtonPressed() override {}
        void maximiseButtonPressed() override {}

    private:
        // The constrainer is handed the outer rectangle, frame included, and
        // works on the content inside it. On X11 the frame is known only once
        // the window manager has framed the window (after creation), and it
        // must be the very frame the framework adds around the content before
        // it calls the constrainer (none while the window manager has not
        // told it), or a move adds or takes a frame's worth of size: the
        // constrainer reads it from the window at each call.
        BorderSize<int> currentFrame() const
        {
            if (auto* peer = getPeer())
                if (const auto frame = peer->getFrameSizeIfPresent())
                    return *frame;
            return {};
        }

        // The window's icon for the title bar and the task bar: the maker's
        // emblem at a size window managers and docks use.
        static Image windowIcon()
        {
            const Image emblem = ImageCache::getFromMemory(KPXBIN::temp_binary_data_16, KPXBIN::temp_binary_data_16Size);
            return emblem.isValid() ? emblem.rescaled(64, 64, Graphics::highResamplingQuality) : Image();
        }

        std::unique_ptr<BorderBoundsConstrainer> constrainer;
        bool wasShown = false;           // on screen at least once in this run
        Rectangle<int> placeWhileHidden; // where it was when it was last hidden
        Rectangle<int> lastFittingSize { 0, 0, 770, 641 };
        Rectangle<int> lastCorrectedFrom;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

private:
    std::unique_ptr<q480::platform::InstanceChannel> instanceChannel;
    std::unique_ptr<q480::platform::AccessibilityBridge> accessibility;
    std::unique_ptr<MainWindow> mainWindow;
};

static JUCEApplicationBase* createPanelApplication()
{
    return new Q480PanelApplication();
}

int main(int argc, char* argv[])
{
    // --help and --version answer without a display or a running panel.
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));
    if (const auto text = panelInformationRequest(arguments, loaderExecutable()))
    {
        std::cout << *text << std::flush;
        return 0;
    }
    // "--headless", or no usable display: the session runs without a window
    // and opens no X connection (the framework would fail in its first
    // dialog without one).
    if (isHeadlessCommandLine(arguments))
        JUCEApplicationBase::createInstance = &createHeadlessPanelApplication;
    else if (const auto problem = q480::platform::displayProblem(); !problem.empty())
    {
        std::cerr << "q480-control-panel: no usable display (" << problem << "): running headless, without a window"
                  << std::endl;
        JUCEApplicationBase::createInstance = &createHeadlessPanelApplication;
    }
    else
        JUCEApplicationBase::createInstance = &createPanelApplication;
    return JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
