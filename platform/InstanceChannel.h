// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One running instance of a program per user, and the hand-over of a later
// start's command line to it.
//
// The running instance (the primary) holds an exclusive lock on
// "<name>.lock" in each usable folder of its list and listens on the Unix
// socket "<name>.socket" in the first of them where it can. A later start
// finds a lock taken, connects, sends its command line and ends; the primary
// receives it on the message thread. The kernel drops the locks when a process
// dies, so a socket left behind by a crashed instance is simply replaced by
// the next start.
//
// The folders, in order: the user's runtime folder ($XDG_RUNTIME_DIR, when it
// is the user's own and not writable by group or others), then the private
// folder "q480-<uid>" under the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache; mode 0700, checked to be the user's own). Every start locks in
// the same order, so two starts that can both use one folder never both run.
// When no folder can hold a lock, one instance cannot be guaranteed and the
// start says so and ends. A socket path longer than a socket address allows
// is reached through /proc/self/fd.
//
// Only the same user can talk to the primary: the folders are the user's own,
// the socket has mode 0600, and each side checks the other's uid (SO_PEERCRED)
// and drops a peer of another user unheard. The primary serves every
// connection at once, without blocking, each for at most
// connectionDeadlineMs: idle connections cannot keep a later start out.
//
// Use from a JUCE application (the framework's own single-instance
// broadcast does nothing on Linux, so the application allows more than one
// instance and lets this channel decide):
//
//     bool moreThanOneInstanceAllowed() override { return true; }
//     void initialise(const juce::String& commandLine) override
//     {
//         auto start = InstanceChannel::becomePrimaryOrHandOver(
//             getApplicationName(), commandLine,
//             [this](const juce::String& line) { anotherInstanceStarted(line); });
//         if (start.channel == nullptr)   // handed over (0), or a message and 1
//         { ...; quit(); return; }
//         instance = std::move(start.channel);
//         ...
//     }
//
// Threads: create and destroy the channel on the message thread. It runs one
// listening thread of its own; handlers run on the message thread, never
// after the channel is destroyed.
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

namespace q480::platform
{

class InstanceChannel
{
public:
    using MessageHandler = std::function<void(const juce::String& commandLine)>;
    // Answers one request (see request()) on the message thread.
    using RequestHandler = std::function<juce::String(const juce::String& request)>;
    using Folders = std::vector<juce::File>;

    // Requests are messages that start with this byte (no command line
    // does); the rest goes to the request handler, and its answer (at most
    // maxMessageBytes) goes back to the sender, same peer checks and limits.
    static constexpr char requestMarker = '\x01';

    // Largest command line handed over; a longer one is refused.
    static constexpr int maxMessageBytes = 64 * 1024;
    // How long the primary waits for one connection's whole message.
    static constexpr int connectionDeadlineMs = 500;

    // The folders described above that are usable now, in order; empty when
    // none is.
    static Folders defaultDirectories();

    // base/q480-<uid>: created with mode 0700 when missing; accepted only
    // when it is a real folder (not a link) owned by this user with no
    // access for others. An empty File otherwise.
    static juce::File privateDirectoryUnder(const juce::File& base);

    enum class Outcome
    {
        primary,     // this start runs; the channel listens (or holds the locks only)
        handedOver,  // the command line went to the running instance: end, status 0
        noHandOver,  // another instance holds the name but took nothing: end, status 1
        noGuarantee, // no folder can hold the lock: end, status 1
    };

    // Becomes the primary for name unless a live one holds it. Null when
    // another holds a lock (outcome noHandOver) or no folder could hold one
    // (outcome noGuarantee).
    static std::unique_ptr<InstanceChannel> tryBecomePrimary(const juce::String& name, MessageHandler onMessage,
                                                             const Folders& folders = defaultDirectories(),
                                                             Outcome* outcome = nullptr);

    // Hands commandLine to the primary. True once the primary has accepted
    // it; false when no primary answers within timeoutMs (it may still be
    // starting: connecting is retried until then) or it refused the message.
    static bool sendToPrimary(const juce::String& name, const juce::String& commandLine,
                              const Folders& folders = defaultDirectories(), int timeoutMs = 2000);

    struct Start
    {
        std::unique_ptr<InstanceChannel> channel; // set when this start is the primary
        Outcome outcome = Outcome::noGuarantee;
        juce::String message; // why this start ends, for the user; empty otherwise
    };

    // tryBecomePrimary, else sendToPrimary, tried a few times so that a
    // primary ending meanwhile does not leave the start with neither role.
    static Start becomePrimaryOrHandOver(const juce::String& name, const juce::String& commandLine,
                                         MessageHandler onMessage, const Folders& folders = defaultDirectories());

    // Where requests go from now on; without a handler a request is closed
    // unanswered. Message thread.
    void setRequestHandler(RequestHandler onRequest);

    enum class RequestOutcome
    {
        answered,  // reply holds the primary's answer
        noPrimary, // nothing listens: no primary runs (or it is just starting)
        noAnswer,  // the primary took the request but gave no answer in time
    };
    struct RequestResult
    {
        RequestOutcome outcome = RequestOutcome::noPrimary;
        juce::String reply;
    };
    // Sends a request to the primary and waits up to timeoutMs for its
    // answer. Connects once: a primary that is starting counts as none.
    static RequestResult request(const juce::String& name, const juce::String& request, int timeoutMs,
                                 const Folders& folders = defaultDirectories());

    ~InstanceChannel();

    bool isListening() const;
    juce::File socketFile() const;

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    struct Impl;

private:
    explicit InstanceChannel(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

} // namespace q480::platform
