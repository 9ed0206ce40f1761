// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The control panel's session with the interface, apart from any window: the
// live mixer record and the copy last shown, the settings store, the HID
// reader thread, the device, USB, power and audio notices, the arrival and
// removal sequences, the rate following, the refresh count, the firmware
// check, and the one path by which a value changes (apply). It needs no
// display: the panel's window (MainComponent) shows it through
// PanelSessionView; without a window (headless) it runs alone.
//
// Timers keep the panel's numbers (PanelTimer): the session starts and stops
// them on the MultiTimer it is given (the window's own, so that its ids and
// callbacks stay the panel's), or on one of its own when it runs alone. The
// owner of the MultiTimer hands the session's ids (refreshTimer, midiOffTimer,
// firmwareCheckTimer) to timerCallback.
//
// Threads: message thread, except where a comment says otherwise. The HID
// reader writes the record and starts midiOffTimer and outputFlashTimer from
// its own thread; the audio property notice comes on the audio system's
// notification thread.
#include "MixerKeys.h"
#include "MixerPreset.h"
#include "MixerSettings.h"
#include "MyHIDThread.h"
#include "PanelRequest.h"
#include "VeltrixMixer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// The panel's timers (MultiTimer ids). The HID reader starts midiOffTimer and
// outputFlashTimer from its own thread.
enum PanelTimer
{
    outputClickTimer = 0,    // 400 ms after a single click on OUTPUT: next output
    directClickTimer = 1,    // 400 ms after a single click on DIRECT: direct monitoring
    refreshTimer = 3,        // 40 ms: record -> controls while refreshes are owed (idles otherwise)
    midiOffTimer = 4,        // 10 ms: MIDI lamp off
    directBlinkTimer = 5,    // 200 ms: DIRECT blinks after a mono/stereo change
    outputBlinkTimer = 6,    // 200 ms: OUTPUT blinks after an output-monitor change
    outputFlashTimer = 8,    // 100 ms: OUTPUT flashes after the device reported an output
    firmwareCheckTimer = 10, // 3000 ms: firmware version check
    showPanelTimer = 14      // 500 ms after a status-item click: show the panel
};

// What the session tells the window that shows it. Message thread only.
class DeviceNoticeHold;

class PanelSessionView
{
public:
    virtual ~PanelSessionView() = default;
    // The device came and was opened (true), or went or could not be opened
    // (false): the controls follow.
    virtual void enableUIItmes(bool enable) = 0;
    // The end of every arrival, whether the device opened or not.
    virtual void recreateStatusItem() = 0;
    // The record was sent whole (arrival, preset, defaults): the controls the
    // send touches show `values`.
    virtual void showSentRecord(const VELTRIX_MIXER& values) = 0;
    // The whole record into the controls (a refresh). Saves the settings.
    virtual void updatePanel() = 0;
    // The refresh that a report posted has run: its repaints go out now.
    virtual void refreshShownNow() = 0;
    // The firmware check found a version other than the expected one.
    virtual void firmwareMismatchFound() = 0;
};

class PanelSession
{
public:
    // What a window adds. Both may be empty.
    struct WindowHooks
    {
        // Asks for the menus to be rebuilt. Called from any thread (the audio
        // notice), so it must only post (MenuBarModel::menuItemsChanged does).
        std::function<void()> menusChanged;
        // The save gate as the window shows it: its controls enabled (which
        // the session's enableUIItmes drives; a disabled parent closes it
        // too). Alone, the session saves while deviceOpen().
        std::function<bool()> savesAllowed;
    };
    // view: the window, or null when the session runs alone. timers: the
    // window's timer set (its owner forwards the session's ids to
    // timerCallback), or null for one of the session's own.
    PanelSession(PanelSessionView* view, juce::MultiTimer* timers, WindowHooks hooks = {});
    // Ends the notices and closes the device (as shutdown() does).
    ~PanelSession();

    PanelSession(const PanelSession&) = delete;
    PanelSession& operator=(const PanelSession&) = delete;

    // Registers for HID, USB, power and audio notices (a device already
    // plugged in arrives from here on). Once.
    void registerDeviceCallbacks();
    // No notice reaches the session after this; the device is closed and the
    // reader ended. Safe to call twice.
    void unregisterDeviceCallbacks();

    // Handles one device notice; nothing when userData is null. userData is
    // the session. Events 1, 2, 5, 6 and 7 come on the message thread, 3 on
    // the audio system's notification thread.
    static void OnApiCallback(void* userData, void* context, int event);

    // The interface is connected: its arrival opened it and it has not gone
    // since. What the controls' enabled state shows; gates every save and
    // every change that q480ctl asks for.
    bool deviceOpen() const noexcept;
    // The device handle is open (the send gate). Any thread.
    bool deviceHandleOpen() const noexcept { return deviceOpenState.load() == 2; }

    // ---- The one path of a change ----
    struct Applied
    {
        bool ok = true;
        juce::String message; // why not, for the user
    };
    // Makes `value` the record's value of `field`, sends it to the device
    // (volumes as a word, the rest as a byte; the sample rate to the sound
    // system) and saves. Used alike by the controls (and so the keyboard), the
    // menus and q480ctl. The sample rate is kept only when the sound system
    // took it. Nothing is checked here: callers pass values in the field's
    // range. The window shows the change itself.
    Applied apply(const MixerKey& field, int32_t value);
    // The table entry of a record field.
    static const MixerKey& keyOf(MixerField VELTRIX_MIXER::*field);

    // Sends the whole record in the arrival's order; the window then shows
    // what was sent.
    void initValuesToHardware(const VELTRIX_MIXER& values);
    // Brings the interface's input and output together and to the record's
    // sample rate, as an arrival does (waits up to 300 ms per change).
    void applyRecordSampleRate();
    // The interface's current rate in whole Hz, 0 when unknown; brings input
    // and output to the output's rate when they differ.
    int currentSampleRate();

    // Makes the preset the live record: sent in the order of an arrival,
    // shown and saved. Refused while no device is connected: returns why, or
    // an empty string.
    juce::String loadPreset(const MixerPreset& preset);
    // The mixer settings back to their defaults (and 96000 Hz), sent and
    // shown, as "Restore Defaults" does.
    void restoreDefaults();
    // A start with "/default": the defaults restored before any device is
    // known, the login item made.
    void restoreDefaultsAtStart();

    // Answers one request of q480ctl (PanelRequest.h): status, or a change
    // made through apply and shown as a change the device reports.
    juce::String handleRequest(const juce::String& request);

    // The firmware version is known and is not the expected one.
    bool firmwareMismatch() const noexcept;
    // Called on the message thread each time the firmware check finds a
    // mismatch (after the window was told): where a session without a
    // window tells its user. Default: a line on standard error.
    std::function<void(int major, int minor)> onFirmwareMismatch;

    // While true (the firmware loader runs) q480ctl's requests are refused.
    void setFirmwareUpdateRunning(bool running) noexcept { firmwareUpdateRunning = running; }
    // The panel's own loader runs, or an update run from a terminal holds the
    // session off the device.
    bool isFirmwareUpdateRunning() const noexcept { return firmwareUpdateRunning || terminalUpdateProcess != 0; }
    bool isTerminalUpdateRunning() const noexcept { return terminalUpdateProcess != 0; }

    // Settings (written while the device is connected only).
    void saveMixerProperties();
    void restoreMixerProperties(VELTRIX_MIXER* target);
    void resetMixer();
    MixerSettings& settings() noexcept { return *settingsStore; }

    // Whether the login item exists, read from disk only where it can change.
    bool loginItemExists() const noexcept { return loginItemPresent; }
    void readLoginItemState();
    void setLaunchAtLogin(bool launch);

    // The session's timers (refreshTimer, midiOffTimer, firmwareCheckTimer).
    void timerCallback(int timerID);
    // Starts the refresh timer when it idles and runs its first tick at once
    // (posted). Any thread; nothing while the device handle is not open.
    void refreshOwed();
    // Closes the device handle and deletes the reader.
    void closeDevice();

    // The live record and a copy as last shown. The reader writes `mixer`.
    VELTRIX_MIXER mixer;
    VELTRIX_MIXER shownMixer;

    // Ticks of the refresh timer during which output reports do not flash;
    // the reader reads it. Flips of OUTPUT still owed after an output report;
    // the reader sets it, the window's outputFlashTimer counts it down.
    std::atomic<int> flashSuppressCount { 0 };
    std::atomic<int> outputFlashCount { 0 };

private:
    friend class MainComponent;       // the record, the flag and the reader by their names
    friend struct PanelSessionAccess; // tests

    void deviceArrived();
    void deviceRemoved();
    void systemHasPoweredOn();
    void audioPropertyChanged(); // notification thread
    void setDeviceOpenFlag(bool open);
    void setConnected(bool connected);
    void menusChanged();
    void refreshTick();
    void immediateRefreshTick();
    void firmwareCheck();

    PanelSessionView* view;
    WindowHooks windowHooks;

    // The session's own timers when no window lends its set.
    struct OwnTimers : juce::MultiTimer
    {
        explicit OwnTimers(PanelSession& s) : session(s) {}
        void timerCallback(int id) override { session.timerCallback(id); }
        PanelSession& session;
    };
    std::unique_ptr<OwnTimers> ownTimers;
    juce::MultiTimer& timers;

    std::unique_ptr<MixerSettings> settingsStore;
    bool loginItemPresent = false;
    bool connected = false;
    bool startingWithDefaults = false; // the one save made before a device is known
    bool firmwareUpdateRunning = false;

    // q480ctl's update-begins and update-ends: a firmware update run from a
    // terminal (q480-dfu-loader --text) in another process. From its begin
    // until its end, or until that process has gone, the session treats the
    // device as while the panel's own loader runs: device notices wait,
    // q480ctl is told that an update runs, no mismatch dialog opens. One at a
    // time. Message thread.
    juce::String handleUpdateRequest(const PanelRequest::Request& request);
    void endTerminalUpdate();
    // The run's process (0 when none runs), the hold on device notices, and
    // the look every terminalUpdateLookMs whether the process is still there:
    // a run that ended without saying so (killed, its terminal gone) must not
    // keep the session off the device.
    static constexpr int terminalUpdateLookMs = 500;
    int terminalUpdateProcess = 0;
    std::unique_ptr<DeviceNoticeHold> terminalUpdateHold;
    struct TerminalUpdateWatch final : juce::Timer
    {
        explicit TerminalUpdateWatch(PanelSession& s) : session(s) {}
        void timerCallback() override;
        PanelSession& session;
    };
    TerminalUpdateWatch terminalUpdateWatch { *this };

    // Heap flag shared with the command sends: null until the first arrival,
    // else true while ghidInterface is open. Message thread only;
    // deviceOpenState mirrors it for other threads (0 none, 1 false, 2 true).
    bool* deviceOpenFlag = nullptr;
    std::atomic<int> deviceOpenState { 0 };

    // What the HID reader reaches from its thread: plain fields and the
    // MultiTimer's thread-safe calls, no virtual call into a window whose
    // destruction may have begun.
    struct ReaderLink : HidReaderOwner
    {
        explicit ReaderLink(PanelSession& s) : session(s) {}
        int getFlashSuppressCount() const override { return session.flashSuppressCount.load(); }
        void setOutputFlashCount(int count) override { session.outputFlashCount.store(count); }
        void startOwnerTimer(int timerId, int intervalMs) override { session.timers.startTimer(timerId, intervalMs); }
        void refreshOwed() override { session.refreshOwed(); }
        PanelSession& session;
    };
    // The refresh tick that refreshOwed() posts.
    struct ImmediateRefresh : juce::AsyncUpdater
    {
        explicit ImmediateRefresh(PanelSession& s) : session(s) {}
        ~ImmediateRefresh() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { session.immediateRefreshTick(); }
        PanelSession& session;
    };
    ImmediateRefresh immediateRefresh { *this };
    ReaderLink readerLink { *this };
    std::unique_ptr<MyHIDThread> hidThread;

    struct DeviceNotices;
    std::shared_ptr<DeviceNotices> deviceNotices;
};
