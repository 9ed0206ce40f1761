// SPDX-License-Identifier: GPL-3.0-or-later
// The `linux` HidRunLoops (see HidRunLoop_linux.h). Sources are found by id,
// never by descriptor number, so a source removed from another thread while
// poll() waits is never called for a reused descriptor.
#include "platform/linux/HidRunLoop_linux.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace q480::platform
{

namespace
{
using Clock = std::chrono::steady_clock;

// Runs callbacks for ready descriptors and for posted work, either on a thread's own poll() loop
// or through JUCE on the message thread. In the poll() loop, run() alternates between posted work
// and ready sources. Both steps take what they need under m and release it before calling out, so
// a callback may itself post, add or remove sources. HidRunLoop::current() gives a thread its own
// loop, created on first use, while messageThread() gives every caller the same one.
class LinuxRunLoop : public LinuxLoopBase
{
public:
    LinuxRunLoop() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), owner(std::this_thread::get_id()) {}
    ~LinuxRunLoop() override
    {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    uint64_t addSource(int fd, ReadyCallback cb) override
    {
        std::lock_guard<std::mutex> g(m);
        const uint64_t id = ++lastId;
        sources.push_back({ id, fd, std::make_shared<ReadyCallback>(std::move(cb)) });
        // A poll() already waiting knows only the older list of sources; waking it makes the next
        // round build a new one.
        wake();
        return id;
    }

    void removeSource(uint64_t id) override
    {
        // Does not wait for a callback that is already running: pollAndDispatch() holds its own
        // reference, so on another thread that call may still be finishing when this returns.
        std::lock_guard<std::mutex> g(m);
        sources.erase(std::remove_if(sources.begin(), sources.end(), [id](const Source& s) { return s.id == id; }),
                      sources.end());
        wake();
    }

    void post(std::function<void()> fn) override
    {
        std::lock_guard<std::mutex> g(m);
        posted.push_back(std::move(fn));
        wake();
    }

    Outcome run(int timeoutMs) override
    {
        // A negative timeout counts as 0, and even then posted work and ready sources get one
        // pass, because the deadline is checked at the end of the round.
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;)
        {
            if (dispatchPosted(true) < 0 || takeStop())
                return Outcome::stopped;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Round up so that the loop does not spin through the last millisecond.
            const int waitMs = left <= 0 ? 0 : int(std::min<long long>(left + 1, 60000));
            // One wait is at most 60000 ms, so a quiet run of 150000 ms takes several rounds. A
            // return with nothing ready is therefore normal, and only the clock decides that time
            // is up.
            if (pollAndDispatch(waitMs, true) < 0 || takeStop())
                return Outcome::stopped;
            if (Clock::now() >= deadline)
                return Outcome::timedOut;
        }
    }

    int runPending() override
    {
        // Neither step blocks here: the poll gets a wait of 0. With false passed, a stop request
        // does not cut the work short.
        const int a = dispatchPosted(false);
        const int b = pollAndDispatch(0, false);
        return std::max(a, 0) + std::max(b, 0);
    }

    void stop() override
    {
        std::lock_guard<std::mutex> g(m);
        stopFlag = true;
        // The loop's own thread (a callback it runs) needs no wake: the flag
        // is read after each callback and before each wait.
        if (std::this_thread::get_id() != owner)
            wake();
    }

private:
    struct Source
    {
        uint64_t id;
        int fd;
        std::shared_ptr<ReadyCallback> callback;
    };

    void wake()
    {
        // An eventfd adds up what is written to it, so several wakes before the next poll() are
        // cleared by a single read.
        const uint64_t one = 1;
        if (wakeFd >= 0)
            (void) !::write(wakeFd, &one, sizeof one);
    }

    bool takeStop()
    {
        std::lock_guard<std::mutex> g(m);
        const bool s = stopFlag;
        stopFlag = false;
        return s;
    }

    bool stopRequested()
    {
        std::lock_guard<std::mutex> g(m);
        return stopFlag;
    }

    // Returns the number handled, or -1 when a callback asked to stop (and
    // stopOnRequest is set).
    int dispatchPosted(bool stopOnRequest)
    {
        size_t count;
        {
            std::lock_guard<std::mutex> g(m);
            // Only the work queued at this point runs in this round, so callbacks that keep
            // posting cannot starve the descriptors. With three queued and the first posting a
            // fourth, three run now; the fourth has already woken the eventfd, so the next poll()
            // does not sleep on it.
            count = posted.size();
        }
        int handled = 0;
        while (count-- > 0)
        {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> g(m);
                // The count may be out of date: a callback that calls runPending() on this loop
                // empties the queue from within.
                if (posted.empty()) break;
                fn = std::move(posted.front());
                posted.pop_front();
            }
            fn();
            ++handled;
            if (stopOnRequest && stopRequested())
                return -1;
        }
        return handled;
    }

    int pollAndDispatch(int waitMs, bool stopOnRequest)
    {
        std::vector<pollfd> fds;
        std::vector<uint64_t> ids;
        {
            std::lock_guard<std::mutex> g(m);
            // The eventfd takes slot 0, so the source at fds[i] has its id at ids[i - 1]. Both
            // lists are copies, which leaves m free during the wait.
            fds.push_back({ wakeFd, POLLIN, 0 });
            for (const auto& s : sources)
            {
                fds.push_back({ s.fd, POLLIN, 0 });
                ids.push_back(s.id);
            }
        }
        const int r = ::poll(fds.data(), nfds_t(fds.size()), waitMs);
        // An interrupted poll() is treated like one with nothing ready; run() then checks its
        // deadline and goes round again.
        if (r <= 0)
            return 0;
        if (fds[0].revents != 0)
        {
            uint64_t v;
            (void) !::read(wakeFd, &v, sizeof v);
        }
        int handled = 0;
        for (size_t i = 1; i < fds.size(); ++i)
        {
            // poll() also reports errors and hang-ups that were not asked for, and these reach the
            // callback through revents too.
            if (fds[i].revents == 0)
                continue;
            // Sharing ownership keeps the function alive while it runs, even if it removes its own
            // source.
            std::shared_ptr<ReadyCallback> cb;
            {
                std::lock_guard<std::mutex> g(m);
                for (const auto& s : sources)
                    if (s.id == ids[i - 1]) cb = s.callback;
            }
            if (!cb)
                continue; // removed meanwhile
            (*cb)(fds[i].revents);
            ++handled;
            if (stopOnRequest && stopRequested())
                return -1;
        }
        return handled;
    }

    const int wakeFd;
    const std::thread::id owner; // the thread that runs the loop
    std::mutex m;
    std::vector<Source> sources;
    std::deque<std::function<void()>> posted;
    // Ids count up from 1 and are not handed out again after a removal.
    uint64_t lastId = 0;
    bool stopFlag = false;
};

// The message thread: descriptors are watched by JUCE's Linux event loop, work
// is posted as JUCE messages. JUCE keys its callbacks by descriptor, so each
// callback looks its source up by id here and a late call for a removed
// source does nothing.
class LinuxMessageLoop : public LinuxLoopBase, public std::enable_shared_from_this<LinuxMessageLoop>
{
public:
    uint64_t addSource(int fd, ReadyCallback cb) override
    {
        uint64_t id;
        {
            // The entry is stored before JUCE learns of the descriptor, so the first callback
            // already finds its id. JUCE is called with m released, here and in removeSource().
            std::lock_guard<std::mutex> g(m);
            id = ++lastId;
            sources[id] = { fd, std::make_shared<ReadyCallback>(std::move(cb)) };
        }
        // The callback holds only a weak reference, so a registration does not keep the loop
        // alive. weak_from_this() needs the loop to be owned by a shared_ptr, as messageThread()
        // arranges.
        juce::LinuxEventLoop::registerFdCallback(
            fd, [w = weak_from_this(), id](int) {
                if (auto self = w.lock()) self->dispatch(id);
            },
            POLLIN);
        return id;
    }

    void removeSource(uint64_t id) override
    {
        int fd = -1;
        {
            std::lock_guard<std::mutex> g(m);
            auto it = sources.find(id);
            // An unknown id stops here, so removing a source twice cannot unregister a descriptor
            // number that has since gone to another source.
            if (it == sources.end()) return;
            fd = it->second.fd;
            sources.erase(it);
        }
        juce::LinuxEventLoop::unregisterFdCallback(fd);
    }

    void post(std::function<void()> fn) override
    {
        juce::MessageManager::callAsync(std::move(fn));
    }

    // JUCE's own event loop does the running, so run() returns at once whatever the timeout.
    Outcome run(int) override { return Outcome::timedOut; }
    int runPending() override { return 0; }
    void stop() override {}

private:
    void dispatch(uint64_t id)
    {
        std::shared_ptr<ReadyCallback> cb;
        {
            std::lock_guard<std::mutex> g(m);
            auto it = sources.find(id);
            if (it == sources.end()) return;
            // Copied for the same reason as in LinuxRunLoop: the callback may remove its source
            // while it runs.
            cb = it->second.callback;
        }
        (*cb)(POLLIN);
    }

    struct Source
    {
        int fd;
        std::shared_ptr<ReadyCallback> callback;
    };
    std::mutex m;
    std::map<uint64_t, Source> sources;
    uint64_t lastId = 0;
};

// Created by the thread that asks for it, which is what makes the owner recorded in the
// constructor the right thread for stop() to compare with.
thread_local std::shared_ptr<LinuxRunLoop> threadLoop;
}

std::shared_ptr<LinuxLoopBase> asLinux(const std::shared_ptr<HidRunLoop>& loop)
{
    return std::dynamic_pointer_cast<LinuxLoopBase>(loop);
}

bool isMessageThreadLoop(const LinuxLoopBase& loop)
{
    // Tells by type, which is enough because messageThread() creates the only LinuxMessageLoop.
    return dynamic_cast<const LinuxMessageLoop*>(&loop) != nullptr;
}

std::shared_ptr<HidRunLoop> HidRunLoop::current()
{
    if (!threadLoop) threadLoop = std::make_shared<LinuxRunLoop>();
    return threadLoop;
}

std::shared_ptr<HidRunLoop> HidRunLoop::messageThread()
{
    static const auto loop = std::make_shared<LinuxMessageLoop>();
    return loop;
}

} // namespace q480::platform
