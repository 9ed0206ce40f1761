// SPDX-License-Identifier: GPL-3.0-or-later
// The headless control panel's process shell: start-up, one instance per
// user, q480ctl's requests, quit signals and shut-down. Message thread.
#include "HeadlessPanel.h"

#include "PanelCommandLine.h"
#include "PanelIdentity.h"
#include "PanelRequest.h"
#include "PanelSession.h"
#include "platform/InstanceChannel.h"
#include "platform/QuitSignals.h"

#include <iostream>

using namespace juce;

namespace
{
// A status request to the running instance, made by a later start.
constexpr int primaryStatusTimeoutMs = 3000;

class HeadlessPanelApplication final : public JUCEApplicationBase
{
public:
    const String getApplicationName() override { return PanelIdentity::applicationName; }
    const String getApplicationVersion() override { return PanelIdentity::applicationVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const String& commandLine) override
    {
        auto start = q480::platform::InstanceChannel::becomePrimaryOrHandOver(
            getApplicationName(), commandLine, [this](const String& line) { anotherInstanceStarted(line); });
        if (start.channel == nullptr)
        {
            // A panel runs already (with its window or without): it has the
            // device, and this start has nothing to do.
            if (start.outcome == q480::platform::InstanceChannel::Outcome::handedOver)
                std::cerr << "q480-control-panel: the Q480 Control Panel runs already; this headless start ends"
                          << std::endl;
            else
            {
                std::cerr << "q480-control-panel: " << start.message << std::endl;
                setApplicationReturnValue(1);
            }
            quit();
            return;
        }
        instanceChannel = std::move(start.channel);
        // Logout, shutdown, Ctrl+C and systemctl stop end it as a quit
        // request does: the latest change is saved and the socket removed.
        q480::platform::quitOnSignals([this] { systemRequestedQuit(); });

        session = std::make_unique<PanelSession>(nullptr, nullptr);
        if (isRestoreDefaultsCommandLine(commandLine.fromFirstOccurrenceOf("--headless", false, false).trim()))
            session->restoreDefaultsAtStart();
        instanceChannel->setRequestHandler([this](const String& request) {
            return session != nullptr ? session->handleRequest(request) : String();
        });
        std::cerr << "q480-control-panel: running headless (no window); q480ctl controls the Q480" << std::endl;
        // A device already plugged in arrives from here.
        session->registerDeviceCallbacks();
    }

    void shutdown() override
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

    void systemRequestedQuit() override { quit(); }

    // A later start: there is no window to bring forward. A start with a
    // display asks for this one's status and tells its user.
    void anotherInstanceStarted(const String&) override {}

    void suspended() override {}
    void resumed() override {}
    void unhandledException(const std::exception*, const String&, int) override {}

private:
    std::unique_ptr<q480::platform::InstanceChannel> instanceChannel;
    std::unique_ptr<PanelSession> session;
};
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

String headlessPrimaryMessage(const String& applicationName)
{
    const auto result = q480::platform::InstanceChannel::request(applicationName, PanelRequest::encodeStatus(),
                                                                 primaryStatusTimeoutMs);
    if (result.outcome != q480::platform::InstanceChannel::RequestOutcome::answered)
        return {};
    const auto reply = PanelRequest::decodeReply(result.reply);
    if (!reply || reply->values["headless"] != "1")
        return {};
    return "a headless Q480 Control Panel runs already and holds the Q480; it has no window to show. "
           "Use q480ctl, or stop it (systemctl --user stop q480-control-panel, or end the process) and start "
           "the panel again for its window.";
}
