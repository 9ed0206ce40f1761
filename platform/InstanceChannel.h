#pragma once
// One running instance of a program per user, and the hand-over of a later
// start's command line to it.
//
// The running instance (the primary) holds an exclusive lock on
// "<name>.lock" and listens on the Unix socket "<name>.socket", both in the
// user's runtime folder. A later start finds the lock taken, connects, sends
// its command line and ends; the primary receives it on the message thread.
// The kernel drops the lock when a process dies, so a socket left behind by
// a crashed instance is simply replaced by the next start.
//
// Only the same user can talk to the primary: the folder is the user's own
// ($XDG_RUNTIME_DIR, else /tmp/q480-<uid> created with mode 0700 and checked
// to be ours), the socket has mode 0600, and each side checks the other's uid
// (SO_PEERCRED) and drops a peer of another user unheard.
//
// Use from a JUCE application (the framework's own single-instance
// broadcast does nothing on Linux, so the application allows more than one
// instance and lets this channel decide):
//
//     bool moreThanOneInstanceAllowed() override { return true; }
//     void initialise(const juce::String& commandLine) override
//     {
//         instance = InstanceChannel::becomePrimaryOrHandOver(
//             getApplicationName(), commandLine,
//             [this](const juce::String& line) { anotherInstanceStarted(line); });
//         if (instance == nullptr) { quit(); return; }   // handed over
//         ...
//     }
//
// Threads: create and destroy the channel on the message thread. It runs one
// listening thread of its own; handlers run on the message thread, never
// after the channel is destroyed.
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace q480::platform
{

class InstanceChannel
{
public:
    using MessageHandler = std::function<void(const juce::String& commandLine)>;
    // Answers one request (see request()) on the message thread.
    using RequestHandler = std::function<juce::String(const juce::String& request)>;

    // Requests are messages that start with this byte (no command line
    // does); the rest goes to the request handler, and its answer (at most
    // maxMessageBytes) goes back to the sender.
    static constexpr char requestMarker = '\x01';

    // Largest command line handed over; a longer one is refused.
    static constexpr int maxMessageBytes = 64 * 1024;

    // $XDG_RUNTIME_DIR when it names an existing folder by an absolute path,
    // else privateDirectoryUnder("/tmp"). An empty File when neither is usable.
    static juce::File defaultDirectory();

    // base/q480-<uid>: created with mode 0700 when missing; accepted only
    // when it is a real folder (not a link) owned by this user with no
    // access for others. An empty File otherwise.
    static juce::File privateDirectoryUnder(const juce::File& base);

    // Becomes the primary for name unless a live one holds it (then null).
    // The returned channel listens until destroyed. When the folder cannot be
    // used at all the channel does not listen (isListening() is false) and
    // the program runs on without the hand-over.
    static std::unique_ptr<InstanceChannel> tryBecomePrimary(const juce::String& name, MessageHandler onMessage,
                                                             const juce::File& directory = defaultDirectory());

    // Hands commandLine to the primary. True once the primary has accepted
    // it; false when no primary answers within timeoutMs (it may still be
    // starting: connecting is retried until then) or it refused the message.
    static bool sendToPrimary(const juce::String& name, const juce::String& commandLine,
                              const juce::File& directory = defaultDirectory(), int timeoutMs = 2000);

    // tryBecomePrimary, else sendToPrimary, tried a few times so that a
    // primary ending meanwhile does not leave the start with neither role.
    // Null when the command line went to another instance (or that instance
    // holds the name but does not answer): this start should end.
    static std::unique_ptr<InstanceChannel> becomePrimaryOrHandOver(const juce::String& name,
                                                                    const juce::String& commandLine,
                                                                    MessageHandler onMessage,
                                                                    const juce::File& directory = defaultDirectory());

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
                                 const juce::File& directory = defaultDirectory());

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
