// SPDX-License-Identifier: GPL-3.0-or-later
#include "DfuTextRun.h"

#include "FirmwareVersion.h"
#include "dfuengine.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
// The download on a thread of its own, its progress read by the message thread.
class DownloadThread final : public juce::Thread, private KpxDownloadHost
{
public:
    // `image`: at least kDfuImageBytes (checked by the caller).
    explicit DownloadThread(const uint8_t* image) : juce::Thread("Q480 firmware download"), copy(image, image + kDfuImageBytes) {}
    ~DownloadThread() override { stopThread(-1); }

    void run() override { result = kpx_dfu_download(copy.data(), *this); }

    std::atomic<int> result { kDfuResultUnfinished };
    std::atomic<double> fraction { 0.0 };

    juce::String statusText()
    {
        const std::lock_guard<std::mutex> g(lock);
        return statusMessage;
    }

private:
    bool stopRequested() override { return threadShouldExit(); }
    void progress(double f) override { fraction = f; }
    void status(const juce::String& s) override
    {
        const std::lock_guard<std::mutex> g(lock);
        statusMessage = s;
    }
    void pause(int ms) override { wait(ms); }

    std::vector<uint8_t> copy;
    std::mutex lock;
    juce::String statusMessage;
};
} // namespace

DfuTextRun::DfuTextRun(Options o) : options(std::move(o)) {}

DfuTextRun::~DfuTextRun()
{
    *alive = false;
    flow.reset();
}

int DfuTextRun::run()
{
    line(juce::String("Q480 firmware update to v") + q480::firmware::expectedText);
    if (options.diagnosticsFile.isNotEmpty())
        line("Diagnostic lines: " + options.diagnosticsFile);
    flow = std::make_unique<DfuUpdateFlow>(static_cast<DfuUpdateView&>(*this));
    auto* mm = juce::MessageManager::getInstance();
    while (!ended)
        mm->runDispatchLoopUntil(50);
    flow.reset(); // stops the search worker; the sleep lock goes with the flow
    return exitCode;
}

void DfuTextRun::end(int code)
{
    if (ended)
        return;
    ended = true;
    exitCode = code;
    if (code == exitFailed)
    {
        line(juce::String("The firmware update did not complete: the Q480 does not run firmware ") + q480::firmware::expectedText
             + ".");
        line("Run the update again: " + options.againCommand);
        if (options.diagnosticsFile.isNotEmpty())
            line("What went wrong is in " + options.diagnosticsFile);
    }
}

void DfuTextRun::line(const juce::String& text)
{
    if (barShown)
    {
        std::fputc('\n', options.out);
        barShown = false;
    }
    std::fputs(text.toRawUTF8(), options.out);
    std::fputc('\n', options.out);
    std::fflush(options.out);
}

// The flow's texts hold "\r\n" and "\n" line breaks: one output line each.
void DfuTextRun::showMessage(const juce::String& text)
{
    if (text != shownMessage)
    {
        shownMessage = text;
        for (const auto& l : juce::StringArray::fromLines(text.replace("\r\n", "\n")))
            line(l);
    }

    if (!decided)
        return;
    decided = false;
    if (!buttonEnabled)
    {
        // Up to date, or an image that must not be sent.
        end(carriedImageProblem().isNotEmpty() ? exitBrokenImage : exitDone);
        return;
    }
    if (updateAsked)
    {
        // Back at the offer of the update after an attempt: the attempt failed
        // (and, when the download failed, the device has been unplugged and
        // plugged in again). The user decides whether to try again.
        end(exitFailed);
        return;
    }
    updateAsked = true;
    // After this tick, so that the version found is shown before the request.
    juce::MessageManager::callAsync([this, stillAlive = alive] {
        if (*stillAlive)
            askForUpdate();
    });
}

void DfuTextRun::askForUpdate()
{
    if (ended || flow == nullptr || current_device_dfu_state.state != DfuUpdateFlow::DeviceFound)
        return;
    requesting = true;
    flow->updateRequested();
    requesting = false;
}

void DfuTextRun::setUpdateButtonEnabled(bool enabled)
{
    if (requesting || flow == nullptr || current_device_dfu_state.state != DfuUpdateFlow::DeviceFound)
        return;
    buttonEnabled = enabled;
    decided = true;
}

int DfuTextRun::runDownload()
{
    if (carriedImageProblem().isNotEmpty())
        return kDfuResultUnfinished; // never reached: the flow checks before the reset
    DownloadThread download(options.image);
    sending = true;
    lastTenth = -1;
    lastDrawnBlocks = -1;
    shownStatus.clear();
    download.startThread();
    auto* mm = juce::MessageManager::getInstance();
    // The status before the bar while blocks go, after it once all have gone.
    const auto update = [&](bool final) {
        const double fraction = download.fraction.load();
        const int blocks = int(fraction * kDfuBlockCount + 0.5);
        const auto status = download.statusText();
        const bool statusChanged = status.isNotEmpty() && status != shownStatus;
        if (fraction >= 1.0)
            drawProgress(blocks, final);
        if (statusChanged)
        {
            shownStatus = status;
            for (const auto& l : juce::StringArray::fromLines(status))
                line(l);
        }
        if (fraction < 1.0)
            drawProgress(blocks, final);
    };
    while (download.isThreadRunning())
    {
        mm->runDispatchLoopUntil(progressRedrawMs);
        update(false);
    }
    const int result = download.result;
    update(true);
    sending = false;
    return result;
}

// blocksSent: how many of the image's blocks have gone (progress n/724 is set
// before block n is sent).
void DfuTextRun::drawProgress(int blocksSent, bool final)
{
    blocksSent = juce::jlimit(0, kDfuBlockCount, blocksSent);
    const int percent = blocksSent * 100 / kDfuBlockCount;
    const auto counts = juce::String(percent).paddedLeft(' ', 3) + "%  " + juce::String(blocksSent) + "/"
                        + juce::String(kDfuBlockCount) + " blocks";
    if (!options.terminal)
    {
        // A line every tenth, and where the sending ended (a failed download
        // shows at which block).
        const int tenth = percent / 10;
        if (tenth > lastTenth || (final && blocksSent != lastDrawnBlocks))
        {
            lastTenth = tenth;
            lastDrawnBlocks = blocksSent;
            line("Sending firmware: " + counts);
        }
        return;
    }
    // Redrawn in place when the count changed; the line is closed at the end.
    if (blocksSent != lastDrawnBlocks)
    {
        lastDrawnBlocks = blocksSent;
        const int width = juce::jlimit(10, 60, options.columns - int(counts.length()) - 4);
        const int filled = blocksSent * width / kDfuBlockCount;
        const auto bar = "\r[" + juce::String::repeatedString("#", filled) + juce::String::repeatedString(".", width - filled) + "] " + counts;
        std::fputs(bar.toRawUTF8(), options.out);
        std::fflush(options.out);
        barShown = true;
    }
    if (final && barShown)
    {
        std::fputc('\n', options.out);
        std::fflush(options.out);
        barShown = false;
    }
}

void DfuTextRun::updateFinished()
{
    end(exitDone);
}

juce::String DfuTextRun::carriedImageProblem()
{
    if (!imageChecked)
    {
        imageProblem = options.image == nullptr ? juce::String("is missing") : kpx_check_firmware_image(options.image, options.imageSize);
        imageChecked = true;
    }
    return imageProblem;
}

void DfuTextRun::interrupt()
{
    if (ended)
        return;
    if (sending)
    {
        line("Ctrl+C refused: the firmware is being sent, and stopping now would leave");
        line("the Q480 without firmware. Please wait for the end; do not unplug the device.");
        return;
    }
    const auto& s = current_device_dfu_state;
    line("Stopped.");
    if (s.inDfuMode == 1 || s.state == DfuUpdateFlow::EnterDfuMode || s.state == DfuUpdateFlow::ReadyToUpgrade
        || s.state == DfuUpdateFlow::Downloaded || s.state == DfuUpdateFlow::Verifying)
        line("The Q480 may be waiting in its firmware-upgrade mode: run the update again to finish it ("
             + options.againCommand + ").");
    end(exitInterrupted);
}
