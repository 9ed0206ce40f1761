// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextMode.h"

#include "DfuTextRun.h"
#include "LoaderBinaryData.h"
#include "PanelRequest.h"
#include "platform/ChildProcess.h"
#include "platform/InstanceChannel.h"
#include "platform/QuitSignals.h"
#include "platform/Terminal.h"

#include <juce_events/juce_events.h>

#include <cstdio>

using q480::platform::InstanceChannel;
namespace term = q480::platform;

const char* const loaderTextModeHelp = "  --text [--again CMD]  update from a terminal, no display needed: the device\n"
                                       "                        is updated as soon as it is found; Ctrl+C is refused\n"
                                       "                        while the firmware is being sent\n";

namespace
{
const char* const loaderName = "Q480 DFU loader";
const char* const panelName = "Q480 Control Panel";
// The panel answers at once unless its message thread is busy a moment.
constexpr int panelAnswerLimitMs = 3000;

void say(const juce::String& text)
{
    std::fputs((text + "\n").toRawUTF8(), stdout);
    std::fflush(stdout);
}

// Diagnostic lines on the terminal the user reads would bury the update's
// own lines: they go to a file in the user's cache folder instead.
juce::String moveDiagnosticsOffTheTerminal()
{
    if (!term::isTerminal(term::StandardStream::error))
        return {};
    const auto cacheHome = juce::SystemStats::getEnvironmentVariable("XDG_CACHE_HOME", {});
    const auto base = cacheHome.startsWithChar('/') ? juce::File(cacheHome)
                                                    : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache");
    const auto folder = base.getChildFile("q480");
    const auto file = folder.getChildFile("q480-dfu-loader.log");
    if (!folder.createDirectory() || !term::redirectStandardError(file.getFullPathName().toRawUTF8()))
        return {};
    return file.getFullPathName();
}

// What the running panel said to the update's begin.
enum class PanelAnswer
{
    none,     // no panel runs, or it did not answer
    paused,   // it lets go of the device until the end
    updating, // another update runs
};

PanelAnswer tellPanel(const juce::String& request)
{
    const auto result = InstanceChannel::request(panelName, request, panelAnswerLimitMs);
    if (result.outcome != InstanceChannel::RequestOutcome::answered)
        return PanelAnswer::none;
    const auto reply = PanelRequest::decodeReply(result.reply);
    if (!reply)
        return PanelAnswer::none;
    if (reply->status == PanelRequest::Status::updating)
        return PanelAnswer::updating;
    return reply->status == PanelRequest::Status::ok ? PanelAnswer::paused : PanelAnswer::none;
}
} // namespace

int runLoaderTextMode(const juce::StringArray& args)
{
    DfuTextRun::Options options;
    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--again" && i + 1 < args.size())
            options.againCommand = args[++i];
        else
        {
            std::fprintf(stderr, "q480-dfu-loader: unknown word \"%s\" after --text (try --help)\n", args[i].toRawUTF8());
            return DfuTextRun::exitBadArguments;
        }
    }
    // Whatever becomes of the terminal (a closed SSH connection), the update
    // goes on to its end.
    term::ignoreBrokenPipes();
    juce::MessageManager::getInstance(); // the message loop; no display is opened

    int code = DfuTextRun::exitBusy;
    {
        auto instance = InstanceChannel::tryBecomePrimary(loaderName, [](const juce::String&) {});
        if (instance == nullptr)
        {
            say("Another Q480 DFU loader is running: finish or close it first.");
            code = DfuTextRun::exitBusy;
        }
        else
        {
            const int self = q480::platform::ownProcessId();
            const auto panel = tellPanel(PanelRequest::encodeUpdateBegins(self));
            if (panel == PanelAnswer::updating)
                say("The Q480 Control Panel says another firmware update is running: finish it first.");
            else
            {
                options.terminal = term::isTerminal(term::StandardStream::output);
                options.columns = options.terminal ? juce::jmax(20, term::terminalColumns(term::StandardStream::output)) : 80;
                options.image = reinterpret_cast<const uint8_t*>(KPXBIN::temp_binary_data_1);
                options.imageSize = size_t(KPXBIN::temp_binary_data_1Size);
                options.diagnosticsFile = moveDiagnosticsOffTheTerminal();
                DfuTextRun run(options);
                static DfuTextRun* interruptible = nullptr; // a signal may come after the run
                interruptible = &run;
                q480::platform::quitOnSignals([] {
                    if (interruptible != nullptr)
                        interruptible->interrupt();
                });
                code = run.run();
                interruptible = nullptr;
                if (panel == PanelAnswer::paused)
                    tellPanel(PanelRequest::encodeUpdateEnds(self));
            }
        }
    }
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return code;
}
