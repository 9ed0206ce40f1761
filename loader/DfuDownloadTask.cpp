// SPDX-License-Identifier: GPL-3.0-or-later
#include "DfuDownloadTask.h"

#include "LoaderBinaryData.h"
#include "dfuengine.h"

#include <cstring>

// Sends a private copy of the carried firmware image from a progress window's thread. A local host
// object links the download to the window, passing on progress, status, pauses and stop requests.
// The window has no cancel button (the false).
MyDFUTaskNew::MyDFUTaskNew() : juce::ThreadWithProgressWindow("MARAVELL Q480 firmware update", true, false, 10000, juce::String(), nullptr) {}

MyDFUTaskNew::~MyDFUTaskNew()
{
    delete[] imageCopy;
}

void MyDFUTaskNew::run()
{
    // After a nonzero result the copy stays allocated until the next run or the destructor frees
    // it.
    delete[] imageCopy;
    imageCopy = new uint8_t[kDfuImageBytes];
    std::memcpy(imageCopy, KPXBIN::temp_binary_data_1, kDfuImageBytes);

    struct Host : KpxDownloadHost
    {
        MyDFUTaskNew& task;
        explicit Host(MyDFUTaskNew& t) : task(t) {}
        bool stopRequested() override { return task.threadShouldExit(); }
        void progress(double f) override { task.setProgress(f); }
        void status(const juce::String& s) override { task.setStatusMessage(s); }
        void pause(int ms) override { task.wait(ms); }
    } host(*this);

    result = kpx_dfu_download(imageCopy, host);
    if (result == 0)
    {
        delete[] imageCopy;
        imageCopy = nullptr;
    }
}
