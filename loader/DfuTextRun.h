// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The loader's update flow with a terminal for its window: the same
// DfuUpdateFlow, states, texts and safety (image checked before the reset,
// sleep inhibited, recovery by unplug and replug), shown as lines of text.
// Where the window waits for a click on its update button, the text run asks
// for the update by itself, once: running it is what the user asked for.
//
// Output: every new message of the flow as lines; while blocks are sent, a
// progress bar redrawn in place on a terminal, or a plain line every tenth of
// the image when the output is a file or a pipe.
//
// It ends when the device runs the carried version (exitDone: verified after
// the download, or up to date from the start), or when an attempt has failed
// and the recovery has brought the device back (exitFailed): a failure is
// never reported as done. A quit signal is refused while the image is being
// sent (the device would be left without firmware) and honoured otherwise.
//
// Threads: the message thread only (the download runs on a thread of its own
// while the message loop keeps turning). No display is used or needed.
#include "DfuUpdateFlow.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class DfuTextRun final : private DfuUpdateView
{
public:
    enum ExitCode
    {
        exitDone = 0,         // the device runs the carried version
        exitFailed = 1,       // the update did not complete; the device needs it still
        exitBadArguments = 2, // (used by the program's command line)
        exitBusy = 5,         // another firmware update runs
        exitBrokenImage = 6,  // the carried image is damaged: nothing was sent
        exitInterrupted = 130 // stopped by the user before or after the image was sent
    };

    struct Options
    {
        std::FILE* out = stdout;
        bool terminal = false;          // redraw the progress bar in place
        int columns = 80;               // the terminal's width
        const uint8_t* image = nullptr; // the carried firmware image
        size_t imageSize = 0;
        juce::String diagnosticsFile;                         // where the diagnostic lines go; empty: standard error
        juce::String againCommand = "q480-dfu-loader --text"; // how to run the update again, for the user
    };

    explicit DfuTextRun(Options options);
    ~DfuTextRun() override;

    // Runs the flow until it has ended; the exit code.
    int run();

    // A quit signal (Ctrl+C, SIGTERM, SIGHUP) on the message thread.
    void interrupt();

    // While the download runs: refused interrupts.
    bool isSendingBlocks() const noexcept { return sending; }

    // How often the progress is redrawn while blocks are sent.
    static constexpr int progressRedrawMs = 100;

private:
    void showMessage(const juce::String& text) override;
    void setUpdateButtonEnabled(bool enabled) override;
    int runDownload() override;
    void updateFinished() override;
    juce::String carriedImageProblem() override;

    void end(int code);
    void line(const juce::String& text);
    void drawProgress(int blocksSent, bool final);
    void askForUpdate();

    Options options;
    // False once destroyed: what was posted to the message loop checks it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::unique_ptr<DfuUpdateFlow> flow;
    juce::String shownMessage, shownStatus, imageProblem;
    bool imageChecked = false;
    bool sending = false;
    bool updateAsked = false; // the "click" has been made
    bool requesting = false;  // inside flow->updateRequested()
    bool decided = false;     // the flow has just said whether the update button is on
    bool buttonEnabled = false;
    bool ended = false;
    int exitCode = exitFailed;
    int lastTenth = -1;       // plain progress lines: the last tenth written
    int lastDrawnBlocks = -1; // the count the bar shows
    bool barShown = false;    // a progress bar line is open on the terminal
};
