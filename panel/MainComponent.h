// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The control panel: a picture of the interface's front panel with live
// controls laid over the matching spots. One object is at once the component,
// the listener of its controls, the timer set and the menu bar model, and owns
// the controls and its session (PanelSession: the mixer records, the settings
// store, the device and its notices), which it shows as the session's view.
//
// Files by concern:
//   MainComponent.cpp            construction and teardown order, the settings
//   MainComponentLayout.cpp      the control table; creation, pictures, layout,
//                                cutting, paint
//   MainComponentPanelState.cpp  enabling and clearing the panel
//   MainComponentPresence.cpp    background and foreground
//   MainComponentController.cpp  control and timer callbacks, the record shown
//                                in the controls, output selection
//   MainComponentDevice.cpp      what the session's device events show
//   PanelSession.cpp             (the session) notices, arrival, removal, wake,
//                                rate, refresh count, firmware check, apply
//   MainComponentFirmware.cpp    the firmware mismatch dialog, loader start
//   MainComponentMenus.cpp       menu bar model and menu actions
//   MainComponentAbout.cpp       the About dialog
//   MainComponentKeyboard.cpp    focus order, keys, focus mark, accessibility
//   MainComponentPresets.cpp     Save Preset..., Load Preset...
//   KPXSystemTrayIconComponent.cpp  status item, the window's visibility
#include <array>
#include <atomic>
#include <memory>
#include <variant>
#include <juce_gui_basics/juce_gui_basics.h>
#include "LoaderLaunch.h"
#include "MainComponentLayout.h"
#include "MixerPreset.h"
#include "PanelIdentity.h"
#include "PanelRequest.h"
#include "PanelSession.h"
#include "MixerSettings.h"
#include "MyHIDThread.h"
#include "PictureDecoder.h"
#include "Q480LevelMeter.h"
#include "Q480LookAndFeel.h"
#include "VeltrixMixer.h"

class KPXSystemTrayIconComponent;
class Q480AboutWindow;
class DeviceNoticeHold;

// Whether the program is in the background. Hiding the application hides every
// top-level window, which on Linux also removes its task-bar entry; while
// hidden, a window asked to show stays hidden (as a hidden application's
// windows do), until the application is shown again.
struct ApplicationPresence
{
    static bool isHidden() noexcept;
    static void hide();
    static void show() noexcept;
    // Sends queued window-system requests (such as hiding a window) now.
    static void flushWindowSystem();
};

class MainComponent : public juce::Component,
                      public juce::Button::Listener,
                      public juce::MenuBarModel,
                      public juce::Slider::Listener,
                      public juce::Label::Listener,
                      public juce::MultiTimer,
                      public FirmwareVersionProvider,
                      private juce::ActionListener,
                      private PanelSessionView
{
public:
    // restoreDefaults: the program was started with "/default" or
    // "/defaults": the mixer settings are reset and the program stays in the
    // foreground. Otherwise the construction ends by sending the program to
    // the background.
    explicit MainComponent(bool restoreDefaults);
    ~MainComponent() override;

    // ---- Status item, login item, menus, About window, firmware dialog ----
    // Creates the status item unless there is one; the panel hears its clicks.
    void createSysTry();
    // While the panel's window is hidden the status item offers its bubble.
    void visibilityChanged() override;
    // The firmware mismatch dialog, modal; "Update" runs the loader and
    // returns once it has quit. A call while the dialog is open returns at
    // once. Virtual so that a test can watch the firmware check call it.
    // While the loader runs, a modal loop keeps every window of the panel
    // painting and answering the window manager, while no click or key
    // reaches a control, then or later; device notices wait until the loader
    // has ended (DeviceNoticeHold).
    virtual void showUpdateDialog();
    // True while the loader started by "Update" runs, or an update run from
    // a terminal holds the panel off the device.
    bool isFirmwareUpdateRunning() const noexcept { return firmwareUpdateRunning || session.isTerminalUpdateRunning(); }
    // A quit request (the desktop's, a signal's) while the loader runs: the
    // panel must not end under it (the loader writes to the panel's pipe), so
    // the request is kept and made again once the loader has ended and the
    // notices that waited have been handled. True when it was kept.
    bool keepQuitUntilFirmwareUpdateEnds();
    // The About window, modal, centred over the panel.
    void runAboutWindow();
    // "Quit" (File menu, Ctrl+Q, the status item's menu): ends the program as
    // the desktop's quit request does, the window's place and the settings
    // saved. Virtual so that a test can see it asked.
    virtual void quitProgram();
    // Whether key is the Quit shortcut (Ctrl+Q).
    static bool isQuitKey(const juce::KeyPress& key);
    // The About dialog and its content (created hidden with the panel).
    juce::DialogWindow* aboutDialogWindow() const noexcept { return aboutDialog.get(); }
    Q480AboutWindow* aboutComponent() const noexcept { return aboutWindow; }
    KPXSystemTrayIconComponent* statusItem() const noexcept { return trayIcon.get(); }

    // Component
    void paint(juce::Graphics&) override;
    void resized() override;
    // The focus mark around the control that has the keyboard focus.
    void paintOverChildren(juce::Graphics&) override;
    void focusOfChildComponentChanged(FocusChangeType) override;
    // Follows the window the panel is in, for Tab and F10 while no control
    // has the focus.
    void parentHierarchyChanged() override;

    // Gives every image button and meter its cut-outs of the current pictures.
    void cutButtonImages();

    // Enables the panel for a present device, or clears and disables it.
    void enableUIItmes(bool enable) override;

    // Presence: sends the program to the background (no window, no task-bar
    // entry). The program keeps running.
    void closeOrExitCalled();
    // Brings the program to the foreground: the window is shown and, with
    // activate, brought to the front and focused.
    void bringToForeground(bool activate);

    // Settings (written while the panel is enabled only).
    void savedWindowPosition(const juce::String& state);
    void saveMixerProperties();
    void restoreMixerProperties(VELTRIX_MIXER* target);
    void resetMixer();
    MixerSettings& settings() noexcept { return session.settings(); }
    // The session the panel shows: the device, the record, the settings.
    PanelSession& panelSession() noexcept { return session; }

    // FirmwareVersionProvider: what the menu bar's "Update" title shows.
    int getFirmwareMajor() const override { return mixer.firmwareMajor; }
    int getFirmwareMinor() const override { return mixer.firmwareMinor; }

    // Listener and timer callbacks (MainComponentController.cpp).
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void labelTextChanged(juce::Label*) override;
    void timerCallback(int timerID) override;
    // Menu bar model (MainComponentMenus.cpp).
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;

    // ---- Controller (MainComponentController.cpp) ----
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    // Moves the whole record into the controls. Any thread: takes the
    // message-manager lock and does nothing when it cannot have it.
    void updatePanel() override;
    // Shows the selected output (0 = 1/2, 1 = 3/4, 2 = headphones) and its volume.
    void switchOutputSourceButtons(int selection);
    // Shows the selected output's mute state; saves.
    void setMUTE_UNMUTE_Button();
    // Writes the knob's percentage into labelMasterVolume.
    void setVolumeMasterLabel();

    // ---- Device presence (the session; MainComponentDevice.cpp shows it) ----
    // Hands one device notice to the panel's session; does nothing when
    // userData (the panel) is null. Events 1, 2, 5, 6 and 7 come on the
    // message thread, 3 on the audio system's notification thread.
    static void OnApiCallback(void* userData, void* context, int event);
    // Sends the whole record to the device and shows the outputs.
    void initValuesToHardware() { initValuesToHardware(mixer); }
    // The same with `values`: a preset load or Restore Defaults sends what was
    // chosen, not an echo of an earlier command that the reader stored into
    // the live record while the sample rate was being set.
    void initValuesToHardware(const VELTRIX_MIXER& values) { session.initValuesToHardware(values); }
    // Brings the interface's input and output together and to the record's
    // sample rate, as an arrival does (waits up to 300 ms per change).
    void applyRecordSampleRate() { session.applyRecordSampleRate(); }

    // ---- Requests from q480ctl (the session's) ----
    // Answers one request of the panel's request format (PanelRequest.h):
    // status, or a change made through the session's apply, as a control
    // makes it, and shown as a change the device reports.
    juce::String handleRequest(const juce::String& request) { return session.handleRequest(request); }

    // ---- Presets (MainComponentPresets.cpp) ----
    // True while the device is open: the panel's commands reach it.
    bool isDeviceOpen() const noexcept { return deviceOpenFlag != nullptr && *deviceOpenFlag; }
    // Makes the preset the live record: sent to the device in the order of an
    // arrival, shown and saved. Refused (nothing changes) while no device is
    // open. Returns an empty string, or why it was refused.
    juce::String loadPreset(const MixerPreset& preset) { return session.loadPreset(preset); }
    // Reads, checks and loads a preset file; nothing changes when any of it
    // is wrong. Returns an empty string or the message for the user.
    juce::String loadPresetFile(const juce::File& file);
    // Writes the live record to a preset file. Refused while no device is
    // open (the record then is not the device's).
    juce::String savePresetFile(const juce::File& file);
    // The File menu's "Save Preset..." and "Load Preset...": a native file
    // dialog, then a message when something went wrong. Asynchronous.
    void runSavePresetDialog();
    void runLoadPresetDialog();
    // The dialog currently open, if any (tests).
    juce::FileChooser* presetDialog() const noexcept { return presetChooser.get(); }
    // Closes the device handle and deletes the reader (shutdown; also done by
    // the destructor). Message thread.
    void closeDevice() { session.closeDevice(); }
    // The refresh timer (3) idles while no refresh is owed and nothing else
    // is counted down: this starts it again, and runs its first tick at once
    // (posted to the message thread) so that a report is on screen within a
    // frame instead of one period later. Any thread; nothing while the device
    // is not open.
    void refreshOwed() { session.refreshOwed(); }

    // Height of the strip at the top of the panel that carries the in-window
    // menu bar (drawn transparent over the picture).
    static constexpr int menuBarHeight = 20;
    // The width of the window's default bounds (610 x 508), which a start
    // with "/default" and "Restore Defaults" give it.
    static constexpr int defaultWindowWidth = 610;

    // ---- The controls (MainComponentLayout.cpp) ----
    // What a control is: how it is created and when it is enabled.
    enum class ControlKind
    {
        switchButton, // toggles on a click, which buttonClicked hears (PAD, HPF)
        timedToggle,  // toggles on a click, acted on by the click timer (DIRECT)
        button,       // enabled with the device, shows a state (OUTPUT, HP34, MUTE/UNMUTE)
        lamp,         // status lamp: enabled exactly while lit
        knob,         // the master volume
        volumeLabel,  // the knob's percentage, editable
        meter         // a level meter
    };
    // Where a control's pictures are cut from.
    enum class PictureRole
    {
        none,           // draws itself (knob, label)
        buttonPictures, // dark and lit cut-outs of the button pictures
        panelPictures,  // dark and lit cut-outs of the panel pictures, in which
                        // the headphone 3+4 caption is dark (MUTE)
        meterStrips     // lit and unlit strips of the button pictures
    };
    using ControlMember = std::variant<std::unique_ptr<juce::ImageButton> MainComponent::*,
                                       std::unique_ptr<juce::Slider> MainComponent::*,
                                       std::unique_ptr<juce::Label> MainComponent::*,
                                       std::unique_ptr<LevelMeter> MainComponent::*>;
    struct ControlRow
    {
        const char* name; // the component's name
        ControlMember member;
        ControlKind kind;
        PanelLayout::Fractions fractions; // of the panel's width and height
        PictureRole pictures;
    };
    static constexpr size_t controlCount = 28;
    // Every control once, in creation order, which is stacking order (later
    // controls lie over earlier ones); the menu bar lies under them all.
    static const std::array<ControlRow, controlCount>& controlTable();
    // The control a table entry describes.
    juce::Component* control(const ControlRow& row) const;

private:
    void actionListenerCallback(const juce::String& message) override;

    // ---- Keyboard (MainComponentKeyboard.cpp) ----
    // Controls in focus order: channel 1 PAD and high-pass, channel 2, DIRECT,
    // OUTPUT, knob, volume box, MUTE.
    std::vector<juce::Component*> keyboardFocusOrder() const;
    void setUpKeyboardAndAccessibility(); // construction, after the controls
    void tearDownKeyboard();              // destruction
    juce::Component* focusedControl() const;
    void moveFocus(bool forwards);
    // Every key for the panel's controls and window comes here first; true
    // when it was used.
    bool handleKey(const juce::KeyPress& key, juce::Component* origin);
    // Space/Enter and Shift+Enter on a control: what a click and a double
    // click on it do (MainComponentController.cpp).
    bool keyboardClick(juce::Component* control);
    bool keyboardDoubleClick(juce::Component* control);
    void doubleClickAction(juce::Component* control);
    std::unique_ptr<juce::KeyListener> keyRouter;
    juce::Component::SafePointer<juce::Component> keyTopLevel;
    // The control the focus mark is drawn around; moves with the focus.
    void updateFocusMark();
    juce::Component::SafePointer<juce::Component> markedControl;
    std::unique_ptr<juce::FocusChangeListener> focusWatch;

    // ---- Status item, menus, About window, firmware dialog ----
    void createAboutWindow(); // construction
    void deleteAboutWindow(); // destruction: the content first, then the dialog
    void deleteSysTry();      // destruction: stops listening, then deletes
    void restoreDefaultsFromMenu();
    // The interface's current rate in whole Hz for the rate ticks; 0 when
    // unknown. Brings input and output to the output's rate when they differ.
    int currentSampleRateForMenu();
    void showPresetMessage(const juce::String& title, const juce::String& text);
    std::unique_ptr<juce::FileChooser> presetChooser;
    std::unique_ptr<KPXSystemTrayIconComponent> trayIcon;
    std::unique_ptr<juce::DialogWindow> aboutDialog;
    Q480AboutWindow* aboutWindow = nullptr; // owned by aboutDialog
    bool isUpdateDialogOpen = false;
    juce::File loaderToRun = loaderExecutable(); // "Update" starts this one
    bool firmwareUpdateRunning = false;
    bool quitAfterFirmwareUpdate = false;
    // Starts the loader and waits for it as described at showUpdateDialog.
    void runLoaderAndWait();

    void createControls();
    void loadScaledPictures(int width, int height);
    // Starts decoding the set's four pictures on worker threads (those not
    // decoded yet); loadScaledPictures takes them when it needs them.
    void decodePicturesAhead(PanelLayout::PictureSet set);
    PictureDecoder pictureDecoder;
    void layoutControls(int width, int height);
    // A lamp shows its lit cut-out while on and is enabled exactly while lit,
    // so a dark lamp never reacts.
    static void setLamp(juce::Button& lamp, bool on);

    // The session and, by their names, the parts of it the panel's code
    // reads: the live record and the copy as last shown (the meters point
    // into mixer, the HID reader writes it), the device flag, the reader and
    // the counters the reader shares. The session lends the panel's timers.
    PanelSession session { this, this, { [this] { menuItemsChanged(); }, [this] { return isEnabled(); } } };
    VELTRIX_MIXER& mixer = session.mixer;
    VELTRIX_MIXER& shownMixer = session.shownMixer;
    bool*& deviceOpenFlag = session.deviceOpenFlag;
    std::unique_ptr<MyHIDThread>& hidThread = session.hidThread;
    std::atomic<int>& flashSuppressCount = session.flashSuppressCount;
    std::atomic<int>& outputFlashCount = session.outputFlashCount;
    PanelSession::ImmediateRefresh& immediateRefresh = session.immediateRefresh;

    std::unique_ptr<juce::MenuBarComponent> menuBar;
    Q480LookAndFeel lookAndFeel;

    // Whether the login item exists, read from disk only where it can change
    // (at start and around the File menu): saves run every 40 ms while the
    // device reports, and must not scan the autostart folder each time.
    bool loginItemPresent() const noexcept { return session.loginItemExists(); }
    void readLoginItemState() { session.readLoginItemState(); }
    void setLaunchAtLogin(bool launch) { session.setLaunchAtLogin(launch); }

    // Full-panel pictures scaled to the panel's size; empty until the first
    // resize. Cut-outs are sub-images sharing these pixels. Of the last three
    // only the controls' spots are filled in (the rest is never shown).
    juce::Image panelImageOff;  // dark; the background
    juce::Image panelImageOn;   // lit, headphone 3+4 caption dark
    juce::Image buttonImageOff; // dark; source of the dark cut-outs
    juce::Image buttonImageOn;  // lit; source of the lit cut-outs

    std::unique_ptr<juce::ImageButton> imageButtonPAD1, imageButtonPAD2, imageButtonHPF1, imageButtonHPF2,
        imageButtonDIRECT, imageButtonOUTPUT, imageButtonHP34;
    std::unique_ptr<juce::Slider> Q480masterSlider;
    std::unique_ptr<juce::Label> labelMasterVolume;
    std::unique_ptr<juce::ImageButton> imageButtonMONO, imageButtonSTEREO, imageButtonMUTE, imageButtonMUTE12,
        imageButtonMUTEHP, imageButtonMUTE34, imageButtonOUT1, imageButtonOUT2, imageButtonOUTHP,
        imageButtonOUT3, imageButtonOUT4, imageButtonMIDI, imageButton48V, imageButtonPOWER,
        imageButtonMUTE_UNMUTE;
    std::unique_ptr<LevelMeter> levelMeterIn1, levelMeterIn2, levelMeterOutL, levelMeterOutR;

    // "v<major>.<minor>" once the device reported its firmware, else empty.
    juce::String firmwareText;

    // ---- Controller and the session's view ----
    bool isOutputMuted() const;
    // Seam for the status item: recreates it once it exists (arrival).
    void recreateStatusItem() override;
    void showSentRecord(const VELTRIX_MIXER& values) override;
    void refreshShownNow() override;
    void firmwareMismatchFound() override;
    // Timer counters; the reader sets outputFlashCount (the session's).
    int directBlinkCount = 0;
    int outputBlinkCount = 0;

    friend struct MainComponentTestAccess; // tests: the records, texts and counters
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
