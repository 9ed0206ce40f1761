// SPDX-License-Identifier: GPL-3.0-or-later
// q480-demo: the "Virtual Q480" window. Presents the virtual Q480 at the kernel
// boundary (umockdev), starts a private PipeWire and the real control panel
// inside the testbed, then plugs the device in. The window is the device's
// own front panel: knob, buttons, +48 V, signal, MIDI, firmware, plug.
#include "DemoSession.h"
#include "ExpectedFirmware.h"
#include "VirtualQ480Rig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <csignal>

namespace
{
// Set in the signal handler and polled by FrontPanel::timerCallback every 50 ms, so a signal ends
// the demo at the next tick.
std::atomic<bool> quitRequested { false };

void onSignal(int)
{
    // Only the flag is touched here: a signal can arrive in the middle of any call, where JUCE's
    // quit code could not be entered.
    quitRequested = true;
}

// Tries three places in order: Q480_PANEL, returned as given without checking that the file
// exists; then the installed layout relative to this executable; then the path fixed at build
// time. For a demo in /usr/bin the second is /usr/lib/q480/q480-control-panel.
juce::String panelExecutable()
{
    const auto fromEnv = juce::SystemStats::getEnvironmentVariable("Q480_PANEL", {});
    if (fromEnv.isNotEmpty())
        return fromEnv;
    const auto beside = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getSiblingFile("lib")
                            .getChildFile("q480/q480-control-panel");
    if (beside.existsAsFile())
        return beside.getFullPathName();
    return Q480_PANEL_EXECUTABLE;
}

// Builds the three state lines that timerCallback shows below the plug status. Volumes appear as
// unpadded hexadecimal, so 10 reads "A" and 255 reads "FF".
juce::String describe(const VirtualQ480Hid::State& s)
{
    auto vol = [](int w) { return juce::String::toHexString(w).toUpperCase(); };
    static const char* outputs[] = { "1/2", "3/4", "HP" };
    // The clamp keeps a state value outside 0 to 2 from reading past the three names.
    return "Vol 1/2 " + vol(s.vol12) + "   Vol 3/4 " + vol(s.vol34) + "   Vol HP " + vol(s.volHP) + "\n"
           + "Output " + outputs[juce::jlimit(0, 2, s.output)] + "   Mute 1/2 " + juce::String(s.mute12)
           + "  3/4 " + juce::String(s.mute34) + "  HP " + juce::String(s.muteHP) + "\n"
           + "PAD " + juce::String(s.pad1) + "/" + juce::String(s.pad2) + "   HPF " + juce::String(s.hpf1) + "/"
           + juce::String(s.hpf2) + "   DIRECT " + juce::String(s.direct) + "   +48V " + juce::String(s.phantom48V);
}

// All of it runs on JUCE's message thread: clicks and knob turns go straight to the rig's model,
// and the timer brings the model's state back into the controls. It owns neither the rig nor the
// session; both must outlive it.
class FrontPanel : public juce::Component, private juce::Timer
{
public:
    FrontPanel(VirtualQ480Rig& r, DemoSession& s) : rig(r), session(s)
    {
        knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        knob.setRange(-100000, 100000, 1);
        knob.setRotaryParameters(0, juce::MathConstants<float>::twoPi, false); // endless
        knob.setMouseDragSensitivity(400);
        knob.onValueChange = [this] {
            const int v = int(knob.getValue());
            // The model takes relative steps while the slider holds an absolute position, so only
            // the difference is sent: from 3 to 5 sends 2, from 5 to 4 sends -1.
            if (v != knobPosition)
                rig.model().turnKnob(v - knobPosition);
            knobPosition = v;
        };
        addAndMakeVisible(knob);
        addLabel(knobLabel, "Volume (selected output)");

        // The order matters to resized(): the first four go in the upper row, the others in the
        // second.
        const std::pair<const char*, VirtualQ480Hid::Button> buttons[] = {
            { "PAD 1", VirtualQ480Hid::Button::pad1 },
            { "PAD 2", VirtualQ480Hid::Button::pad2 },
            { "HPF 1", VirtualQ480Hid::Button::hpf1 },
            { "HPF 2", VirtualQ480Hid::Button::hpf2 },
            { "DIRECT", VirtualQ480Hid::Button::direct },
            { "OUTPUT", VirtualQ480Hid::Button::output },
            { "MUTE", VirtualQ480Hid::Button::mute },
        };
        for (auto& [name, which] : buttons)
        {
            auto* b = deviceButtons.add(new juce::TextButton(name));
            // A copy for the lambda, which outlives the local array that `which` refers to; a
            // structured binding also can't be captured directly before C++20.
            const auto w = which;
            b->onClick = [this, w] { rig.model().pressButton(w); };
            addAndMakeVisible(b);
        }
        phantom.onClick = [this] { rig.model().setPhantom48V(phantom.getToggleState()); };
        addAndMakeVisible(phantom);
        signal.setToggleState(true, juce::dontSendNotification);
        addAndMakeVisible(signal);
        level.setRange(0, 6, 1); // the panel's meters show 0 to 6 lamps
        level.setValue(5);
        level.setTextBoxStyle(juce::Slider::TextBoxRight, false, 36, 20);
        addAndMakeVisible(level);
        addLabel(levelLabel, "Signal level");
        // Activity goes on at the click and timerCallback switches it off once 300 ms have passed.
        // Another click within that time extends it.
        midi.onClick = [this] {
            rig.model().midiActivity(1);
            midiUntil = juce::Time::getMillisecondCounter() + 300;
        };
        addAndMakeVisible(midi);

        firmware.addItemList({ "1.2", q480::firmware::expectedText, "2.0" }, 1);
        firmware.setText(juce::String(rig.firmwareMajor()) + "." + juce::String(rig.firmwareMinor()), juce::dontSendNotification);
        // Splits the chosen text at its first dot, so "1.2" becomes major 1 and minor 2.
        firmware.onChange = [this] {
            const auto t = firmware.getText();
            rig.setFirmwareVersion(t.upToFirstOccurrenceOf(".", false, false).getIntValue(),
                                   t.fromFirstOccurrenceOf(".", false, false).getIntValue());
        };
        addAndMakeVisible(firmware);
        addLabel(firmwareLabel, "Firmware (next plug)");
        plug.onClick = [this] { rig.plug(); };
        unplug.onClick = [this] { rig.unplug(); };
        addAndMakeVisible(plug);
        addAndMakeVisible(unplug);

        state.setMultiLine(true);
        state.setReadOnly(true);
        state.setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain));
        addAndMakeVisible(state);
        // Calls resized() at once, so the controls it places, the device buttons above all, have
        // to exist by now.
        setSize(560, 400);
        startTimer(50); // 20 level reports a second
    }

private:
    void addLabel(juce::Label& l, const juce::String& text)
    {
        l.setText(text, juce::dontSendNotification);
        l.setJustificationType(juce::Justification::centredLeft);
        addAndMakeVisible(l);
    }

    // Cuts strips off the remaining rectangle, each removeFrom call shrinking it. At 560 x 400 the
    // margin leaves 540 x 380; the upper block takes 120, the plug row 30 and two gaps 16, so the
    // state text gets a height of 214.
    void resized() override
    {
        auto area = getLocalBounds().reduced(10);
        auto top = area.removeFromTop(120);
        auto knobArea = top.removeFromLeft(130);
        knobLabel.setBounds(knobArea.removeFromBottom(20));
        knob.setBounds(knobArea);
        top.removeFromLeft(10);
        auto row1 = top.removeFromTop(34);
        for (int i = 0; i < deviceButtons.size(); ++i)
        {
            // A reference, not a copy, because removeFromLeft must shorten the row itself for the
            // next button. Button 4 cuts the second row out of `top` and stores it in row2; later
            // buttons go on with what is left there.
            auto& rowArea = i < 4 ? row1 : (i == 4 ? (row2 = top.removeFromTop(34).withTrimmedTop(6)) : row2);
            deviceButtons[i]->setBounds(rowArea.removeFromLeft(88).reduced(2));
        }
        // Takes the space after the last button in row2, so it has to follow the loop.
        phantom.setBounds(row2.removeFromLeft(90));
        auto row3 = top.removeFromTop(40).withTrimmedTop(8);
        signal.setBounds(row3.removeFromLeft(80));
        levelLabel.setBounds(row3.removeFromLeft(80));
        level.setBounds(row3.removeFromLeft(150));
        midi.setBounds(row3.removeFromLeft(70).reduced(2));

        area.removeFromTop(8);
        auto row4 = area.removeFromTop(30);
        firmwareLabel.setBounds(row4.removeFromLeft(140));
        firmware.setBounds(row4.removeFromLeft(80).reduced(2));
        row4.removeFromLeft(20);
        plug.setBounds(row4.removeFromLeft(90).reduced(2));
        unplug.setBounds(row4.removeFromLeft(90).reduced(2));
        area.removeFromTop(8);
        state.setBounds(area);
    }

    void timerCallback() override
    {
        if (quitRequested)
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
            return;
        }
        auto& model = rig.model();
        // The chooser follows the device: after an update it shows (and the
        // next plug brings) the version the device now runs.
        const auto next = juce::String(rig.nextPlugMajor()) + "." + juce::String(rig.nextPlugMinor());
        // Without notification, as onChange would otherwise write the version straight back to the
        // rig.
        if (next != firmware.getText())
            firmware.setText(next, juce::dontSendNotification);
        if (signal.getToggleState() && rig.isPlugged())
        {
            phase += 0.35;
            const int top = int(level.getValue());
            // Swings between half and the full chosen level: at 6 the result runs from 3 to 6, at
            // 0 it stays 0. The differing offsets keep the four channels from moving in step, and
            // 0.35 per tick makes one swing last about 18 ticks, or 0.9 s.
            auto wobble = [&](double offset) { return juce::jlimit(0, 15, int(std::lround(top * (0.75 + 0.25 * std::sin(phase + offset))))); };
            model.feedLevels(wobble(0), wobble(1.3), wobble(2.1), wobble(2.9));
        }
        // Zero means that no pulse is pending, so the model is told to stop only once per pulse.
        if (midiUntil != 0 && juce::Time::getMillisecondCounter() > midiUntil)
        {
            model.midiActivity(0);
            midiUntil = 0;
        }
        // The rest runs on every fourth tick, about five times a second, while levels and the MIDI
        // timeout keep the full rate.
        if (++refresh % 4 != 0)
            return;
        const auto s = model.state();
        // The model's value wins over the button's, so a change made elsewhere shows here; no
        // notification is sent.
        phantom.setToggleState(s.phantom48V != 0, juce::dontSendNotification);
        juce::String text;
        if (!rig.isPlugged())
            text << "Unplugged\n";
        else
            text << "Plugged in, firmware " << rig.firmwareMajor() << "." << rig.firmwareMinor()
                 << (rig.inDfuMode() ? " (DFU mode)" : "") << "\n";
        text << describe(s) << "\n";
        const auto received = model.receivedReports();
        text << "Commands from the panel: " << int(received.size());
        if (!received.empty())
        {
            text << ", last:";
            // Shows the last four reports at most: with 10 it starts at index 6, with 3 at index
            // 0. The size is compared first because the unsigned subtraction would wrap below
            // zero.
            for (size_t i = received.size() > 4 ? received.size() - 4 : 0; i < received.size(); ++i)
            {
                text << " [";
                for (size_t k = 0; k < received[i].size(); ++k)
                    text << (k ? "," : "") << int(received[i][k]);
                text << "]";
            }
        }
        text << "\nPanel: " << (session.panelRunning() ? "running" : "not running");
        // Replacing the text disturbs the caret and selection, so it is left alone while nothing
        // has changed.
        if (text != state.getText())
            state.setText(text, false);
    }

    VirtualQ480Rig& rig;
    DemoSession& session;
    juce::Slider knob;
    // Slider value up to which turns have been passed to the model.
    int knobPosition = 0;
    juce::Label knobLabel, levelLabel, firmwareLabel;
    juce::OwnedArray<juce::TextButton> deviceButtons;
    // What is left of the second button row while resized() runs.
    juce::Rectangle<int> row2;
    juce::ToggleButton phantom { "+48 V" }, signal { "Signal" };
    juce::Slider level;
    juce::TextButton midi { "MIDI" }, plug { "Plug in" }, unplug { "Unplug" };
    juce::ComboBox firmware;
    juce::TextEditor state;
    double phase = 0;
    // Millisecond counter value at which the MIDI pulse ends; 0 when none is running.
    juce::uint32 midiUntil = 0;
    int refresh = 0;
};

// Owns the rig, the session and the window, built in that order because each uses the ones before
// it. Closing the window and a signal both end in systemRequestedQuit(), and from there in
// shutdown().
class DemoApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Virtual Q480"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    // "--headless": the panel runs without its window, as on a machine
    // without a desktop; q480ctl (in another terminal) controls it.
    void initialise(const juce::String& commandLine) override
    {
        // Matches a whole token only, so "--headless-x" would not count.
        const bool headless = juce::StringArray::fromTokens(commandLine, true).contains("--headless");
        // Checked before anything is created, so shutdown() then finds only null pointers. It
        // applies with --headless too, since that option hides the panel's window and not this
        // one.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            std::fprintf(stderr, "q480-demo: no display\n");
            setApplicationReturnValue(1);
            quit();
            return;
        }
        // From here Ctrl+C and SIGTERM lead to an ordinary quit, so that shutdown() can stop the
        // child processes.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        rig = std::make_unique<VirtualQ480Rig>(1, 3);
        // The panel's settings live in the demo's own folder, never the user's.
        const auto config = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                .getChildFile(".cache/q480-demo/config");
        // Needs the rig first: the private runtime folder is made inside the rig's folder.
        session = std::make_unique<DemoSession>(rig->folder(), config.getFullPathName().toStdString());
        // Killed outright, the demo still leaves no panel, PipeWire or testbed behind.
        if (!session->startLifeline(rig->folder()))
            std::fprintf(stderr, "q480-demo: no lifeline; a killed demo leaves its children behind\n");
        window = std::make_unique<Window>(*rig, *session);
        // Start the rest once the window shows.
        juce::MessageManager::callAsync([this, headless] {
            // The result is not checked: without PipeWire the panel still starts, but sample rates
            // fail.
            session->startPipeWire();
            const std::vector<std::string> arguments = headless ? std::vector<std::string> { "--headless" }
                                                                : std::vector<std::string> {};
            // A headless panel has no window to bring forward, hence the negated flag. The call
            // holds up the message thread while it waits for the panel, so the front panel does
            // not react until it returns.
            if (!session->startPanel(panelExecutable().toStdString(), !headless, arguments))
                std::fprintf(stderr, "q480-demo: the panel did not start (%s)\n", panelExecutable().toRawUTF8());
            else
            {
                std::printf("q480-demo: the panel's folders, for q480ctl in another terminal:\n"
                            "  export XDG_RUNTIME_DIR='%s' XDG_CONFIG_HOME='%s'\n",
                            session->runtimeDir().c_str(), session->configHome().c_str());
                // The loader reaches the device through the testbed, as the panel does.
                std::printf("  and for q480ctl firmware update (the virtual device's USB side):\n"
                            "  export UMOCKDEV_DIR='%s' LD_PRELOAD='%s'\n",
                            juce::SystemStats::getEnvironmentVariable("UMOCKDEV_DIR", {}).toRawUTF8(),
                            juce::SystemStats::getEnvironmentVariable("LD_PRELOAD", {}).toRawUTF8());
            }
            // Standard output is block-buffered when it goes to a pipe or file; without the flush
            // the export lines could stay unseen until the demo ends.
            std::fflush(stdout);
            // Reached whether or not the panel started. Coming after startPanel(), it lets a
            // running panel see the device arrive.
            rig->plug();
        });
    }

    void shutdown() override
    {
        // The window goes first because its timer uses both the session and the rig. The children
        // are stopped next, while the testbed they run in still exists, and the rig goes last.
        window.reset();
        if (session)
            session->stop();
        session.reset();
        rig.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    class Window : public juce::DocumentWindow
    {
    public:
        Window(VirtualQ480Rig& rig, DemoSession& session)
            : DocumentWindow("Virtual Q480", juce::Colours::darkgrey, DocumentWindow::closeButton | DocumentWindow::minimiseButton)
        {
            setUsingNativeTitleBar(true);
            // The window takes ownership of the FrontPanel and, with `true`, sizes itself to the
            // content.
            setContentOwned(new FrontPanel(rig, session), true);
            setTopLeftPosition(20, 40);
            setVisible(true);
        }
        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
    };

    // Members are destroyed in reverse order, so keep this sequence: the window holds references
    // to the two above it.
    std::unique_ptr<VirtualQ480Rig> rig;
    std::unique_ptr<DemoSession> session;
    std::unique_ptr<Window> window;
};

// JUCE's main calls this once and deletes the object it returns.
juce::JUCEApplicationBase* createDemo()
{
    return new DemoApplication();
}
} // namespace

int main(int argc, char** argv)
{
    // The testbed's uevents (removes too) reach libudev only inside the preload.
    if (!VirtualQ480Rig::ensureUmockdevPreload(argv))
        return 2;
    // Has to be set before JUCE's main, which creates the application through it. This takes the
    // place of the START_JUCE_APPLICATION macro, whose own main() would leave no room for the
    // preload check above.
    juce::JUCEApplicationBase::createInstance = &createDemo;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
