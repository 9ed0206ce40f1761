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
#include "KPXBorderBoundsConstrainer.h"
#include "LoaderLaunch.h"
#include "MainComponent.h"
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
            // comes forward. Otherwise this start must not run beside it.
            if (start.outcome != q480::platform::InstanceChannel::Outcome::handedOver)
            {
                std::cerr << "q480-control-panel: " << start.message << std::endl;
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
            const String state = mainWindow->getWindowStateAsString();
            if (auto* panel = mainWindow->panel())
            {
                panel->savedWindowPosition(state);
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
            if (auto* panel = mainWindow->panel())
            {
                // Made again by the panel once the firmware loader has ended.
                if (panel->keepQuitUntilFirmwareUpdateEnds())
                    return;
                panel->savedWindowPosition(mainWindow->getWindowStateAsString());
            }
        quit();
    }

    // A later start of the program: its command line has no effect; the
    // running panel comes to the foreground.
    void anotherInstanceStarted(const String&) override
    {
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
            updateFrameBorder();
            constrainer->setLimitsForWindowSize(getWidth(), getHeight());

            const String stored = panel()->settings().windowPosition();
            setResizable(true, false);
            addToDesktop(); // hidden: nothing is mapped here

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
        }

        ~MainWindow() override
        {
            if (auto* p = panel())
                p->savedWindowPosition(getWindowStateAsString());
            setConstrainer(nullptr);
            constrainer.reset();
            clearContentComponent();
        }

        MainComponent* panel() const { return dynamic_cast<MainComponent*>(getContentComponent()); }

        // A window of a hidden (background) program stays hidden until the
        // program comes to the foreground.
        void setVisible(bool shouldBeVisible) override
        {
            const bool show = shouldBeVisible && !ApplicationPresence::isHidden();
            DocumentWindow::setVisible(show);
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
            updateFrameBorder();
            if (constrainer != nullptr)
                constrainer->setBoundsForComponent(this, getBounds(), false, false, false, false);
            if (auto* p = panel())
            {
                const String state = getWindowStateAsString();
                if (shouldSaveWindowPositionAfterMove(state))
                    p->savedWindowPosition(state);
            }
        }

        void closeButtonPressed() override
        {
            if (auto* p = panel())
            {
                p->savedWindowPosition(getWindowStateAsString());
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
        // the window manager has framed the window (after creation), so it is
        // taken whenever the window reports it; until then it counts as none.
        // It must be the very frame the framework adds around the content
        // before it calls the constrainer (none while the window manager has
        // not told it), or a move adds or takes a frame's worth of size.
        void updateFrameBorder()
        {
            if (auto* peer = getPeer())
            {
                const auto frame = peer->getFrameSizeIfPresent();
                constrainer->frameBorder = frame ? *frame : BorderSize<int> {};
            }
        }

        std::unique_ptr<BorderBoundsConstrainer> constrainer;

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
    // Without a display the framework fails in its first dialog; say why
    // and end instead.
    q480::platform::exitUnlessDisplayUsable("q480-control-panel");
    JUCEApplicationBase::createInstance = &createPanelApplication;
    return JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
