// Single instance through a per-user lock file and Unix socket (Linux).
#include "platform/InstanceChannel.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace q480::platform
{

namespace
{
using Clock = std::chrono::steady_clock;

// Each connection gets this long to deliver its message, so a peer that
// connects and stalls cannot hold up the next start for long.
constexpr int kConnectionDeadlineMs = 1000;
// The single byte serve() sends back for a command line; sendToPrimary() counts any other byte, or
// none, as a refusal.
const char kAccepted = '1';

struct Paths
{
    std::string lock, socket;
};

// Fills address for path, or returns false when the path is empty or does not fit. sun_path holds
// 108 bytes on Linux, so 107 characters plus the closing null still fit and 108 are refused rather
// than cut short.
bool makeAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Both sides derive the same two paths from name and folder, which is how a later start finds the
// primary. An empty File gives empty paths, and makeAddress() then rejects them.
Paths pathsFor(const juce::String& name, const juce::File& directory)
{
    if (directory == juce::File())
        return {};
    const auto base = juce::File::createLegalFileName(name);
    return { directory.getChildFile(base + ".lock").getFullPathName().toStdString(),
             directory.getChildFile(base + ".socket").getFullPathName().toStdString() };
}

// The kernel records the peer's credentials for the connection, so the peer cannot choose what is
// compared here. A failed query counts as a different user.
bool peerIsSameUser(int fd)
{
    ucred cred {};
    socklen_t length = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof cred
           && cred.uid == geteuid();
}

// Whole milliseconds left, rounded down and never negative: a negative value would make poll()
// wait without end.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until fd is ready for events or stopFd is signalled; false on
// timeout, stop or error.
bool waitFor(int fd, short events, int stopFd, Clock::time_point deadline)
{
    for (;;)
    {
        // Each round recomputes the time left, so a wait interrupted by a signal does not start
        // over with the full timeout. With a stopFd of -1 just the first entry is polled.
        pollfd fds[2] = { { fd, events, 0 }, { stopFd, POLLIN, 0 } };
        const int n = poll(fds, stopFd >= 0 ? 2 : 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        // A stop wins even when fd is ready as well. Otherwise true covers hang-up and error
        // events on fd too; the caller's next read or send finds out which it was.
        if (n <= 0 || (stopFd >= 0 && fds[1].revents != 0))
            return false;
        return true;
    }
}
} // namespace

struct InstanceChannel::Impl
{
    // Stays empty until the lock is held, so socketFile() names no socket for a channel that never
    // got that far.
    Paths paths;
    int lockFd = -1;
    int listenFd = -1;
    // An eventfd written once, by the destructor. Nobody reads it, so it stays signalled and ends
    // both the poll in run() and a wait inside serve().
    int stopFd = -1;
    std::thread listener;
    // Owned here, reached by queued deliveries only while it lives.
    std::shared_ptr<MessageHandler> handler;
    // Never null, though the function inside may be empty. The listening thread copies just the
    // pointer; the function itself is set and called on the message thread, so it needs no lock.
    std::shared_ptr<RequestHandler> requestHandler = std::make_shared<RequestHandler>();

    ~Impl()
    {
        // The thread uses listenFd, stopFd and the handlers, so it has to be gone before any of
        // them is. It is joinable only if tryBecomePrimary() got through every step, and stopFd is
        // valid then.
        if (listener.joinable())
        {
            const uint64_t one = 1;
            [[maybe_unused]] auto r = write(stopFd, &one, sizeof one);
            listener.join();
        }
        // The socket file goes before the lock does. In the reverse order a new primary could take
        // the lock and bind in between, and this unlink would remove its socket.
        if (listenFd >= 0)
        {
            close(listenFd);
            unlink(paths.socket.c_str()); // ours: the lock is still held
        }
        if (stopFd >= 0)
            close(stopFd);
        if (lockFd >= 0)
            close(lockFd); // releases the lock; the lock file itself stays
    }

    // Body of the listening thread. It serves one connection at a time, and later ones wait in the
    // listen backlog meanwhile. It ends when stopFd is signalled or poll() fails for a reason
    // other than a signal.
    void run()
    {
        pthread_setname_np(pthread_self(), "q480-instance");
        for (;;)
        {
            pollfd fds[2] = { { listenFd, POLLIN, 0 }, { stopFd, POLLIN, 0 } };
            if (poll(fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents == 0)
                continue;
            // Non-blocking, so that serve() gets EAGAIN and waits in waitFor(), where the deadline
            // and stopFd apply.
            const int connection = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0)
                continue;
            serve(connection);
            close(connection);
        }
    }

    void answerLater(int connection, const juce::String& text);

    // Reads one command line, acknowledges it and queues it for the message
    // thread. A peer of another user, a message that is too long or not
    // UTF-8, or one not finished in time is dropped without an answer.
    void serve(int connection)
    {
        if (!peerIsSameUser(connection))
            return;

        std::string message;
        // One deadline covers all the waits for this message; a peer that sends in small pieces
        // does not gain time with each piece.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectionDeadlineMs);
        char buffer[4096];
        for (;;)
        {
            const ssize_t n = read(connection, buffer, sizeof buffer);
            if (n > 0)
            {
                message.append(buffer, size_t(n));
                // A message of exactly maxMessageBytes (65536) passes; one byte more ends the
                // connection without an acknowledgement.
                if (message.size() > size_t(maxMessageBytes))
                    return;
                continue;
            }
            if (n == 0)
                break; // the sender has finished
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN || !waitFor(connection, POLLIN, stopFd, deadline))
                return;
        }
        if (!juce::CharPointer_UTF8::isValidString(message.data(), int(message.size())))
            return;

        // The marker is cut off before the text is passed on: the bytes 01 'a' 'b' reach the
        // request handler as "ab". Requests get no kAccepted byte, since their reply is the answer
        // itself.
        if (!message.empty() && message[0] == requestMarker)
        {
            answerLater(connection, juce::String::fromUTF8(message.data() + 1, int(message.size()) - 1));
            return;
        }

        // The acknowledgement goes out before the handler has run, so to the sender it means
        // taken, not carried out. If it cannot be sent, the command line is not queued either.
        if (send(connection, &kAccepted, 1, MSG_NOSIGNAL) != 1)
            return;

        // A weak pointer, because the queued call may run after the channel is destroyed; lock()
        // then gives null and the text is dropped.
        std::weak_ptr<MessageHandler> target = handler;
        auto text = juce::String::fromUTF8(message.data(), int(message.size()));
        juce::MessageManager::callAsync([target, text] {
            if (auto h = target.lock())
                if (*h)
                    (*h)(text);
        });
    }
};

// The answer comes from the message thread, which owns its own copy of the
// connection and closes it once the answer is written (or at once, unanswered,
// when the channel or its handler is gone).
void InstanceChannel::Impl::answerLater(int connection, const juce::String& text)
{
    // run() closes its descriptor as soon as serve() returns. The duplicate keeps the connection
    // open until the message thread is done, and it shares the non-blocking mode of the original.
    const int answerFd = fcntl(connection, F_DUPFD_CLOEXEC, 0);
    if (answerFd < 0)
        return;
    std::weak_ptr<RequestHandler> target = requestHandler;
    const bool queued = juce::MessageManager::callAsync([target, answerFd, text] {
        if (auto h = target.lock(); h && *h)
        {
            const auto answer = (*h)(text).toStdString();
            // An answer over the limit is not sent at all; the requester sees the connection close
            // without data and reports noAnswer.
            if (answer.size() <= size_t(maxMessageBytes))
            {
                // The time starts after the handler has returned, so a slow handler does not use
                // it up. waitFor() runs on the message thread here, which is why it must be
                // bounded.
                const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectionDeadlineMs);
                size_t sent = 0;
                while (sent < answer.size())
                {
                    const ssize_t n = send(answerFd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                    if (n > 0)
                        sent += size_t(n);
                    else if (!(n < 0 && (errno == EINTR || (errno == EAGAIN && waitFor(answerFd, POLLOUT, -1, deadline)))))
                        break;
                }
            }
        }
        // Reached on every path through the callback. The requester reads until end of file, so
        // this close is also what marks the answer as complete.
        close(answerFd);
    });
    // The callback will not run if it could not be queued, so the duplicate has to be closed here.
    if (!queued)
        close(answerFd);
}

InstanceChannel::InstanceChannel(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

// Replaces the function inside the shared object, not the pointer, so requests already queued go
// to the new handler.
void InstanceChannel::setRequestHandler(RequestHandler onRequest)
{
    *impl->requestHandler = std::move(onRequest);
}

InstanceChannel::RequestResult InstanceChannel::request(const juce::String& name, const juce::String& text,
                                                        int timeoutMs, const juce::File& directory)
{
    RequestResult result;
    const Paths paths = pathsFor(name, directory);
    sockaddr_un address;
    if (!makeAddress(paths.socket, address))
        return result;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return result;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || !peerIsSameUser(fd))
    {
        close(fd);
        return result; // nothing listens there (or not the user's own)
    }

    // From here on a primary is known to be listening, so each later failure leaves noAnswer
    // instead of noPrimary.
    result.outcome = RequestOutcome::noAnswer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto utf8 = requestMarker + text.toStdString();
    size_t sent = 0;
    // The marker counts towards the limit, which leaves 65535 bytes for the text.
    bool ok = utf8.size() <= size_t(maxMessageBytes);
    while (ok && sent < utf8.size())
    {
        const ssize_t n = send(fd, utf8.data() + sent, utf8.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += size_t(n);
        else if (!(n < 0 && (errno == EINTR || (errno == EAGAIN && waitFor(fd, POLLOUT, -1, deadline)))))
            ok = false;
    }
    std::string answer;
    // Closing the sending half gives the primary its end of file. Without it serve() would go on
    // waiting for more until its deadline and then drop the request.
    if (ok && shutdown(fd, SHUT_WR) == 0)
    {
        char buffer[4096];
        for (;;)
        {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
            {
                answer.append(buffer, size_t(n));
                if (answer.size() > size_t(maxMessageBytes))
                    break;
                continue;
            }
            if (n == 0)
            {
                // A connection closed without an answer looks the same as an empty answer, so both
                // end as noAnswer.
                if (!answer.empty() && juce::CharPointer_UTF8::isValidString(answer.data(), int(answer.size())))
                {
                    result.outcome = RequestOutcome::answered;
                    result.reply = juce::String::fromUTF8(answer.data(), int(answer.size()));
                }
                break;
            }
            if (n < 0 && (errno == EINTR || (errno == EAGAIN && waitFor(fd, POLLIN, -1, deadline))))
                continue;
            break; // out of time, or the connection failed
        }
    }
    close(fd);
    return result;
}
InstanceChannel::~InstanceChannel() = default;

// The thread is started as the last step of setup, so a joinable thread means that the socket is
// bound and listening.
bool InstanceChannel::isListening() const
{
    return impl->listener.joinable();
}

juce::File InstanceChannel::socketFile() const
{
    return impl->paths.socket.empty() ? juce::File() : juce::File(impl->paths.socket);
}

juce::File InstanceChannel::privateDirectoryUnder(const juce::File& base)
{
    const auto dir = base.getChildFile("q480-" + juce::String(int64_t(geteuid())));
    const auto path = dir.getFullPathName().toStdString();
    // A folder that already exists is fine so far; the checks below decide whether it may be used.
    // mkdir does not create parents, so a missing base ends in an empty File.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st
    {};
    // lstat looks at the entry itself, so a symbolic link fails the folder test. The mask covers
    // all group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and is refused.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()
        || (st.st_mode & 077) != 0)
        return {};
    return dir;
}

juce::File InstanceChannel::defaultDirectory()
{
    // A value that is unset, relative or not an existing folder falls through to the private
    // folder, for example /tmp/q480-1000 for uid 1000.
    const auto runtime = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
    if (juce::File::isAbsolutePath(runtime) && juce::File(runtime).isDirectory())
        return juce::File(runtime);
    return privateDirectoryUnder(juce::File("/tmp"));
}

// Returns null only when the lock is already held elsewhere. Any other failure still gives a
// channel, with isListening() false, that keeps whatever was obtained up to that point.
std::unique_ptr<InstanceChannel> InstanceChannel::tryBecomePrimary(const juce::String& name, MessageHandler onMessage,
                                                                   const juce::File& directory)
{
    auto impl = std::make_unique<Impl>();
    impl->handler = std::make_shared<MessageHandler>(std::move(onMessage));
    const auto notListening = [&impl] { return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(impl))); };

    const Paths paths = pathsFor(name, directory);
    sockaddr_un address;
    if (!makeAddress(paths.socket, address))
        return notListening();

    // O_CLOEXEC matters because flock belongs to the open file: a program started from here that
    // inherited the descriptor would keep the lock after this process ends. The file is never
    // deleted, since two starts could then lock two different files under one name.
    impl->lockFd = open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (impl->lockFd < 0)
        return notListening();
    if (flock(impl->lockFd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EWOULDBLOCK)
            return nullptr; // a live primary holds it
        return notListening();
    }

    // The lock is ours, so any socket file here was left by an instance that
    // has died.
    impl->paths = paths;
    // bind() fails when the path exists, even if nobody listens there any more.
    unlink(paths.socket.c_str());
    impl->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listenFd < 0)
        return notListening();
    if (bind(impl->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        close(impl->listenFd);
        // With -1 the destructor neither closes the descriptor again nor unlinks a socket file
        // that this instance did not create.
        impl->listenFd = -1;
        return notListening();
    }
    // The mode is set before listen(), and connections are refused until then, so nobody connects
    // under a wider mode. After a failure here the destructor closes and removes the socket.
    if (chmod(paths.socket.c_str(), 0600) != 0 || listen(impl->listenFd, 8) != 0
        || (impl->stopFd = eventfd(0, EFD_CLOEXEC)) < 0)
        return notListening();

    // The raw pointer stays valid when impl moves into the channel, because only ownership moves,
    // not the object. Everything the thread reads has been set before it starts.
    impl->listener = std::thread([raw = impl.get()] { raw->run(); });
    return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(impl)));
}

bool InstanceChannel::sendToPrimary(const juce::String& name, const juce::String& commandLine,
                                    const juce::File& directory, int timeoutMs)
{
    const Paths paths = pathsFor(name, directory);
    sockaddr_un address;
    if (!makeAddress(paths.socket, address))
        return false;
    // Connecting, sending and waiting for the acknowledgement share this one deadline.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    int fd = -1;
    for (;;)
    {
        // Each try uses a fresh socket. The time is checked after a failed try, so even a timeout
        // of 0 connects once.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const int error = errno;
        close(fd);
        // No socket yet, or not yet listening: the primary may be starting.
        const bool starting = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
        if (!starting || remainingMs(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    bool accepted = false;
    if (peerIsSameUser(fd))
    {
        const auto utf8 = commandLine.toStdString();
        // The socket becomes non-blocking only after connecting; from here on waitFor() bounds
        // each wait.
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        size_t sent = 0;
        bool ok = true;
        // An empty command line skips this loop and is still delivered: the primary reads end of
        // file at once and acknowledges it. If the primary hangs up early, MSG_NOSIGNAL turns the
        // signal that would end this process into an error.
        while (ok && sent < utf8.size())
        {
            const ssize_t n = send(fd, utf8.data() + sent, utf8.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                ok = n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, -1, deadline);
        }
        if (ok && shutdown(fd, SHUT_WR) == 0)
        {
            char reply = 0;
            for (;;)
            {
                const ssize_t n = read(fd, &reply, 1);
                if (n == 1)
                {
                    accepted = reply == kAccepted;
                    break;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno == EAGAIN && waitFor(fd, POLLIN, -1, deadline))
                    continue;
                break; // closed unanswered, or out of time
            }
        }
    }
    close(fd);
    return accepted;
}

std::unique_ptr<InstanceChannel> InstanceChannel::becomePrimaryOrHandOver(const juce::String& name,
                                                                          const juce::String& commandLine,
                                                                          MessageHandler onMessage,
                                                                          const juce::File& directory)
{
    // The primary may end between the failed lock and the hand-over, and then the next round can
    // take the lock. onMessage is passed as a copy so that it is still there for that round. With
    // the default timeout, three rounds wait about 6 seconds at most.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (auto channel = tryBecomePrimary(name, onMessage, directory))
            return channel;
        if (sendToPrimary(name, commandLine, directory))
            return nullptr;
    }
    return nullptr;
}

} // namespace q480::platform
