// SPDX-License-Identifier: GPL-3.0-or-later
// The headless control panel's process shell: start-up, one instance per
// user, q480ctl's requests, quit signals, shut-down, and becoming the
// windowed panel when a start with a display asks. Message thread.
#include "HeadlessPanel.h"
#include "FirmwareNotice.h"

#include "PanelCommandLine.h"
#include "PanelIdentity.h"
#include "PanelRequest.h"
#include "PanelSession.h"
#include "WindowHandOver.h"
#include "platform/ChildProcess.h"
#include "platform/InstanceChannel.h"
#include "platform/QuitSignals.h"

#include <iostream>

using namespace juce;
using q480::platform::InstanceChannel;

namespace
{
// One request to the running instance, made by a later start.
constexpr int primaryRequestTimeoutMs = 3000;
// How often that start asks whether the windowed panel is up.
constexpr int windowLookIntervalMs = 100;

class HeadlessPanelApplication final : public JUCEApplicationBase
{
public:
    const String getApplicationName() override { return PanelIdentity::applicationName; }
    const String getApplicationVersion() override { return PanelIdentity::applicationVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const String& commandLine) override
    {
        startCommandLine = commandLine;
        // Logout, shutdown, Ctrl+C and systemctl stop end it as a quit
        // request does: the latest change is saved and the socket removed.
        // First of all, so that no signal finds the default action (an end
        // without saving) once the start is under way.
        q480::platform::quitOnSignals([this] { systemRequestedQuit(); });
        startSession();
    }

    void shutdown() override { endSession(); }

    void systemRequestedQuit() override { quit(); }

    // A later start: there is no window to bring forward; a start with a
    // display asks for one with a request (windowRequest).
    void anotherInstanceStarted(const String&) override {}

    void suspended() override {}
    void resumed() override {}
    void unhandledException(const std::exception*, const String&, int) override {}

private:
    // The instance channel and the session; false (and the program ends)
    // when another instance runs.
    bool startSession()
    {
        auto start = InstanceChannel::becomePrimaryOrHandOver(
            getApplicationName(), startCommandLine, [this](const String& line) { anotherInstanceStarted(line); });
        if (start.channel == nullptr)
        {
            // A panel runs already (with its window or without): it has the
            // device, and this start has nothing to do.
            if (start.outcome == InstanceChannel::Outcome::handedOver)
                std::cerr << "q480-control-panel: the Q480 Control Panel runs already; this headless start ends"
                          << std::endl;
            else
            {
                std::cerr << "q480-control-panel: " << start.message << std::endl;
                setApplicationReturnValue(1);
            }
            quit();
            return false;
        }
        instanceChannel = std::move(start.channel);
        session = std::make_unique<PanelSession>(nullptr, nullptr);
        // Without a window the mismatch dialog cannot open: the line on
        // standard error (the journal for the user unit) and, where the
        // session bus has a notification service, a desktop notice.
        mismatchNotice = std::make_unique<FirmwareMismatchNotice>();
        session->onFirmwareMismatch = [this, line = session->onFirmwareMismatch](int major, int minor) {
            if (line)
                line(major, minor);
            std::string whyNot;
            if (!mismatchNotice->report(major, minor, whyNot))
                std::cerr << "q480-control-panel: no desktop notice of the firmware mismatch: " << whyNot << std::endl;
        };
        if (isRestoreDefaultsCommandLine(startCommandLine.fromFirstOccurrenceOf("--headless", false, false).trim()))
            session->restoreDefaultsAtStart();
        instanceChannel->setRequestHandler([this](const String& request) {
            if (WindowHandOver::isWindowRequest(request))
                return windowRequest(request);
            return session != nullptr ? session->handleRequest(request) : String();
        });
        std::cerr << "q480-control-panel: running headless (no window); q480ctl controls the Q480" << std::endl;
        // A device already plugged in arrives from here.
        session->registerDeviceCallbacks();
        return true;
    }

    void endSession()
    {
        instanceChannel.reset();
        if (session != nullptr)
        {
            session->saveMixerProperties();
            session->closeDevice();
        }
        // The settings store writes what is pending as it goes.
        session.reset();
    }

    // Answered first; the change follows from the message loop, once the
    // answer is out.
    String windowRequest(const String& request)
    {
        const auto decoded = WindowHandOver::decode(request);
        if (!decoded.environment)
            return "refused: " + decoded.error;
        if (session != nullptr && session->isFirmwareUpdateRunning())
            return "refused: a firmware update is running";
        MessageManager::callAsync([this, environment = *decoded.environment] { becomeWindowed(environment); });
        return WindowHandOver::accepted;
    }

    // The windowed panel in this process: everything given back first (the
    // settings written, the device closed, the socket gone), then the program
    // again with the window shown, on the display asked for. Should that
    // display not open there, that start runs headless again by itself.
    void becomeWindowed(const StringPairArray& environment)
    {
        endSession();
        std::cerr << "q480-control-panel: opening the window on display " << environment["DISPLAY"] << std::endl;
        if (q480::platform::replaceProcessImage(q480::platform::ownExecutable(), { "/show" }, environment))
            return;
        std::cerr << "q480-control-panel: could not start the windowed panel; running on headless" << std::endl;
        startSession();
    }

    String startCommandLine;
    std::unique_ptr<InstanceChannel> instanceChannel;
    std::unique_ptr<FirmwareMismatchNotice> mismatchNotice;
    std::unique_ptr<PanelSession> session;
};

std::optional<PanelRequest::Reply> primaryStatus(const String& applicationName)
{
    const auto result = InstanceChannel::request(applicationName, PanelRequest::encodeStatus(), primaryRequestTimeoutMs);
    if (result.outcome != InstanceChannel::RequestOutcome::answered)
        return std::nullopt;
    return PanelRequest::decodeReply(result.reply);
}

const char* const stopHint = "Use q480ctl, or stop the headless panel (systemctl --user stop q480-control-panel, or "
                             "end the process) and start the panel again.";
} // namespace

JUCEApplicationBase* createHeadlessPanelApplication()
{
    return new HeadlessPanelApplication();
}

bool isHeadlessCommandLine(const StringArray& arguments)
{
    if (arguments.isEmpty() || arguments[0] != "--headless")
        return false;
    return arguments.size() == 1 || (arguments.size() == 2 && isRestoreDefaultsCommandLine(arguments[1]));
}

HeadlessHandOver handOverToHeadlessPrimary(const String& applicationName)
{
    HeadlessHandOver result;
    const auto before = primaryStatus(applicationName);
    if (!before || before->values["headless"] != "1")
        return result;
    result.headless = true;

    StringPairArray environment(false);
    for (const auto& name : WindowHandOver::carriedVariables())
        if (const auto value = SystemStats::getEnvironmentVariable(name, {}); value.isNotEmpty())
            environment.set(name, value);
    const auto asked = InstanceChannel::request(applicationName, WindowHandOver::encode(environment),
                                                primaryRequestTimeoutMs);
    if (asked.outcome != InstanceChannel::RequestOutcome::answered || asked.reply != WindowHandOver::accepted)
    {
        const auto why = asked.outcome == InstanceChannel::RequestOutcome::answered ? asked.reply : String("no answer");
        result.message = "a headless Q480 Control Panel runs already and holds the Q480; it did not open its window "
                         "here ("
                         + why + "). " + stopHint;
        return result;
    }

    // The same process answers again once it has become the windowed panel
    // (another instance token); one that is headless again could not open
    // the display.
    const auto token = before->values["instance"];
    for (int waited = 0; waited < windowOpenLimitMs; waited += windowLookIntervalMs)
    {
        Thread::sleep(windowLookIntervalMs);
        const auto now = primaryStatus(applicationName);
        if (!now || now->values["instance"] == token)
            continue;
        if (now->values["headless"] == "0")
            result.windowOpened = true;
        else
            result.message = "a headless Q480 Control Panel runs already and holds the Q480; it could not open its "
                             "window on display "
                             + environment["DISPLAY"] + " and runs on without one. " + stopHint;
        return result;
    }
    result.message = "a headless Q480 Control Panel runs already and holds the Q480; it did not come back with its "
                     "window within "
                     + String(windowOpenLimitMs / 1000) + " s. " + stopHint;
    return result;
}
