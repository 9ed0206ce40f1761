// SPDX-License-Identifier: GPL-3.0-or-later
// Single instance through a per-user lock file and Unix socket (Linux).
#include "platform/InstanceChannel.h"

#include <algorithm>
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

// More connections than this at once wait in the backlog until one ends
// (within the connection deadline).
constexpr size_t kMaxConnections = 32;
const char kAccepted = '1';

std::string fileName(const juce::String& name, const char* suffix)
{
    return (juce::File::createLegalFileName(name) + suffix).toStdString();
}

// A socket address for <folder>/<leaf>. When the whole path does not fit, the
// folder is reached through its open descriptor instead (/proc/self/fd/N/leaf),
// which folderFd must then hold while the address is used.
bool makeAddress(const juce::File& folder, const std::string& leaf, sockaddr_un& address, int& folderFd)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    folderFd = -1;
    std::string path = folder.getChildFile(juce::String(leaf)).getFullPathName().toStdString();
    if (path.size() >= sizeof address.sun_path)
    {
        folderFd = open(folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return false;
        path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + leaf;
        if (path.size() >= sizeof address.sun_path)
        {
            close(folderFd);
            folderFd = -1;
            return false;
        }
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool peerIsSameUser(int fd)
{
    ucred cred {};
    socklen_t length = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof cred
           && cred.uid == geteuid();
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until fd is ready for events; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;)
    {
        pollfd p = { fd, events, 0 };
        const int n = poll(&p, 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

// A folder for the lock and socket: a real folder (links are followed for
// the runtime folder, which the session may provide as one) owned by this
// user that group and others cannot write to.
bool isOwnUnsharedFolder(const juce::File& folder)
{
    struct stat st
    {};
    return stat(folder.getFullPathName().toRawUTF8(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()
           && (st.st_mode & 022) == 0;
}
} // namespace

struct InstanceChannel::Impl
{
    std::vector<int> lockFds;
    juce::File folder; // where the socket is, when listening
    std::string leaf;  // the socket's file name
    int listenFd = -1;
    int stopFd = -1;
    std::thread listener;
    // Owned here, reached by queued deliveries only while it lives.
    std::shared_ptr<MessageHandler> handler;
    std::shared_ptr<RequestHandler> requestHandler = std::make_shared<RequestHandler>();

    void answerLater(int connection, const juce::String& text);

    struct Connection
    {
        int fd;
        std::string message;
        Clock::time_point deadline;
    };
    std::vector<Connection> connections; // listener thread only

    ~Impl()
    {
        if (listener.joinable())
        {
            const uint64_t one = 1;
            [[maybe_unused]] auto r = write(stopFd, &one, sizeof one);
            listener.join();
        }
        if (listenFd >= 0)
        {
            close(listenFd);
            // Ours: the lock is still held.
            unlink(folder.getChildFile(juce::String(leaf)).getFullPathName().toRawUTF8());
        }
        if (stopFd >= 0)
            close(stopFd);
        for (int fd : lockFds)
            close(fd); // releases the lock; the lock file itself stays
    }

    // Serves every connection at once: nothing here blocks, and each
    // connection is dropped when its deadline passes.
    void run()
    {
        pthread_setname_np(pthread_self(), "q480-instance");
        std::vector<pollfd> fds;
        for (;;)
        {
            fds.clear();
            fds.push_back({ stopFd, POLLIN, 0 });
            fds.push_back({ listenFd, short(connections.size() < kMaxConnections ? POLLIN : 0), 0 });
            int timeout = -1;
            for (auto& c : connections)
            {
                fds.push_back({ c.fd, POLLIN, 0 });
                const int left = remainingMs(c.deadline);
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
            if (poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
                break;
            if (fds[0].revents != 0)
                break;

            // Connections first (their indexes match fds from 2 on).
            for (size_t i = connections.size(); i-- > 0;)
                if (fds[i + 2].revents != 0 || remainingMs(connections[i].deadline) == 0)
                    if (!readFrom(connections[i]))
                    {
                        close(connections[i].fd);
                        connections.erase(connections.begin() + std::ptrdiff_t(i));
                    }

            if (fds[1].revents != 0)
                acceptAll();
        }
        for (auto& c : connections)
            close(c.fd);
        connections.clear();
    }

    void acceptAll()
    {
        while (connections.size() < kMaxConnections)
        {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            if (!peerIsSameUser(fd))
            {
                close(fd); // unheard
                continue;
            }
            connections.push_back({ fd, {}, Clock::now() + std::chrono::milliseconds(connectionDeadlineMs) });
        }
    }

    // Reads what has arrived. False when the connection is done: answered,
    // refused (too long, not UTF-8) or out of time.
    bool readFrom(Connection& c)
    {
        char buffer[4096];
        for (;;)
        {
            const ssize_t n = read(c.fd, buffer, sizeof buffer);
            if (n > 0)
            {
                c.message.append(buffer, size_t(n));
                if (c.message.size() > size_t(maxMessageBytes))
                    return false;
                continue;
            }
            if (n == 0)
            {
                deliver(c);
                return false;
            }
            if (errno == EINTR)
                continue;
            return errno == EAGAIN && remainingMs(c.deadline) > 0;
        }
    }

    // Acknowledges a whole message and queues it for the message thread.
    void deliver(Connection& c)
    {
        if (!juce::CharPointer_UTF8::isValidString(c.message.data(), int(c.message.size())))
            return;
        if (!c.message.empty() && c.message[0] == requestMarker)
        {
            answerLater(c.fd, juce::String::fromUTF8(c.message.data() + 1, int(c.message.size()) - 1));
            return;
        }
        if (send(c.fd, &kAccepted, 1, MSG_NOSIGNAL) != 1)
            return;
        std::weak_ptr<MessageHandler> target = handler;
        auto text = juce::String::fromUTF8(c.message.data(), int(c.message.size()));
        juce::MessageManager::callAsync([target, text] {
            if (auto h = target.lock())
                if (*h)
                    (*h)(text);
        });
    }
};

namespace
{
// Writes the whole answer, bounded by a deadline (the socket is non-blocking).
bool sendAll(int fd, const std::string& bytes, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += size_t(n);
        else if (!(n < 0 && (errno == EINTR || (errno == EAGAIN && waitFor(fd, POLLOUT, deadline)))))
            return false;
    }
    return true;
}
} // namespace

// The answer comes from the message thread, which owns its own copy of the
// connection and closes it once the answer is written (or at once, unanswered,
// when the channel or its handler is gone).
void InstanceChannel::Impl::answerLater(int connection, const juce::String& text)
{
    const int answerFd = fcntl(connection, F_DUPFD_CLOEXEC, 0);
    if (answerFd < 0)
        return;
    std::weak_ptr<RequestHandler> target = requestHandler;
    const bool queued = juce::MessageManager::callAsync([target, answerFd, text] {
        if (auto h = target.lock(); h && *h)
        {
            const auto answer = (*h)(text).toStdString();
            if (answer.size() <= size_t(maxMessageBytes))
                sendAll(answerFd, answer, Clock::now() + std::chrono::milliseconds(connectionDeadlineMs));
        }
        close(answerFd);
    });
    if (!queued)
        close(answerFd);
}

InstanceChannel::InstanceChannel(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

void InstanceChannel::setRequestHandler(RequestHandler onRequest)
{
    *impl->requestHandler = std::move(onRequest);
}
InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::isListening() const
{
    return impl->listener.joinable();
}

juce::File InstanceChannel::socketFile() const
{
    return impl->listenFd >= 0 ? impl->folder.getChildFile(juce::String(impl->leaf)) : juce::File();
}

juce::File InstanceChannel::privateDirectoryUnder(const juce::File& base)
{
    const auto dir = base.getChildFile("q480-" + juce::String(int64_t(geteuid())));
    const auto path = dir.getFullPathName().toStdString();
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st
    {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()
        || (st.st_mode & 077) != 0)
        return {};
    return dir;
}

InstanceChannel::Folders InstanceChannel::defaultDirectories()
{
    Folders folders;
    const auto runtime = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
    if (juce::File::isAbsolutePath(runtime) && isOwnUnsharedFolder(juce::File(runtime)))
        folders.push_back(juce::File(runtime));

    auto cache = juce::SystemStats::getEnvironmentVariable("XDG_CACHE_HOME", {});
    if (!juce::File::isAbsolutePath(cache))
        cache = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache").getFullPathName();
    mkdir(cache.toRawUTF8(), 0700); // the user's own cache folder, when it is missing
    const auto own = privateDirectoryUnder(juce::File(cache));
    if (own != juce::File())
        folders.push_back(own);
    return folders;
}

std::unique_ptr<InstanceChannel> InstanceChannel::tryBecomePrimary(const juce::String& name, MessageHandler onMessage,
                                                                   const Folders& folders, Outcome* outcome)
{
    Outcome ignored;
    Outcome& result = outcome != nullptr ? *outcome : ignored;
    auto impl = std::make_unique<Impl>();
    impl->handler = std::make_shared<MessageHandler>(std::move(onMessage));
    impl->leaf = fileName(name, ".socket");

    // Every usable folder's lock, always in the same order. A folder where the
    // lock file cannot be made (not writable, a link or folder in its place)
    // is passed over.
    std::vector<juce::File> locked;
    for (auto& folder : folders)
    {
        if (folder == juce::File())
            continue;
        const auto lock = folder.getChildFile(juce::String(fileName(name, ".lock"))).getFullPathName();
        const int fd = open(lock.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0)
            continue;
        struct stat st
        {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            close(fd);
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            const bool held = errno == EWOULDBLOCK;
            close(fd);
            if (held)
            {
                result = Outcome::noHandOver; // a live primary holds it
                return nullptr;
            }
            continue;
        }
        impl->lockFds.push_back(fd);
        locked.push_back(folder);
    }
    if (locked.empty())
    {
        result = Outcome::noGuarantee;
        return nullptr;
    }
    result = Outcome::primary;

    // The locks are ours, so any socket file in these folders was left by an
    // instance that has died. Listen in the first folder that takes a socket.
    for (auto& folder : locked)
        unlink(folder.getChildFile(juce::String(impl->leaf)).getFullPathName().toRawUTF8());
    for (auto& folder : locked)
    {
        sockaddr_un address;
        int folderFd = -1;
        if (!makeAddress(folder, impl->leaf, address, folderFd))
            continue;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const bool ok = bound && chmod(address.sun_path, 0600) == 0 && listen(fd, SOMAXCONN) == 0;
        if (folderFd >= 0)
            close(folderFd);
        if (ok)
        {
            impl->listenFd = fd;
            impl->folder = folder;
            break;
        }
        if (bound)
            unlink(folder.getChildFile(juce::String(impl->leaf)).getFullPathName().toRawUTF8());
        if (fd >= 0)
            close(fd);
    }

    if (impl->listenFd >= 0 && (impl->stopFd = eventfd(0, EFD_CLOEXEC)) >= 0)
        impl->listener = std::thread([raw = impl.get()] { raw->run(); });
    return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(impl)));
}

namespace
{
// Connects to the socket in the first folder that answers; -1 when none does.
int connectToPrimary(const std::string& leaf, const InstanceChannel::Folders& folders)
{
    for (auto& folder : folders)
    {
        if (folder == juce::File())
            continue;
        sockaddr_un address;
        int folderFd = -1;
        if (!makeAddress(folder, leaf, address, folderFd))
            continue;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (folderFd >= 0)
            close(folderFd);
        if (ok)
            return fd;
        if (fd >= 0)
            close(fd);
    }
    return -1;
}
} // namespace

InstanceChannel::RequestResult InstanceChannel::request(const juce::String& name, const juce::String& text,
                                                        int timeoutMs, const Folders& folders)
{
    RequestResult result;
    const int fd = connectToPrimary(fileName(name, ".socket"), folders);
    if (fd < 0)
        return result;
    if (!peerIsSameUser(fd))
    {
        close(fd);
        return result; // not the user's own: as if nothing listened
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    result.outcome = RequestOutcome::noAnswer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto bytes = requestMarker + text.toStdString();
    std::string answer;
    if (bytes.size() <= size_t(maxMessageBytes) && sendAll(fd, bytes, deadline) && shutdown(fd, SHUT_WR) == 0)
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
                if (!answer.empty() && juce::CharPointer_UTF8::isValidString(answer.data(), int(answer.size())))
                {
                    result.outcome = RequestOutcome::answered;
                    result.reply = juce::String::fromUTF8(answer.data(), int(answer.size()));
                }
                break;
            }
            if (n < 0 && (errno == EINTR || (errno == EAGAIN && waitFor(fd, POLLIN, deadline))))
                continue;
            break; // out of time, or the connection failed
        }
    }
    close(fd);
    return result;
}

bool InstanceChannel::sendToPrimary(const juce::String& name, const juce::String& commandLine,
                                    const Folders& folders, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto leaf = fileName(name, ".socket");

    int fd = -1;
    // No socket yet, or not yet listening: the primary may be starting.
    while ((fd = connectToPrimary(leaf, folders)) < 0)
    {
        if (remainingMs(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    bool accepted = false;
    if (peerIsSameUser(fd))
    {
        const auto utf8 = commandLine.toStdString();
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        size_t sent = 0;
        bool ok = true;
        while (ok && sent < utf8.size())
        {
            const ssize_t n = send(fd, utf8.data() + sent, utf8.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                ok = n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, deadline);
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
                if (n < 0 && errno == EAGAIN && waitFor(fd, POLLIN, deadline))
                    continue;
                break; // closed unanswered, or out of time
            }
        }
    }
    close(fd);
    return accepted;
}

InstanceChannel::Start InstanceChannel::becomePrimaryOrHandOver(const juce::String& name,
                                                                const juce::String& commandLine,
                                                                MessageHandler onMessage, const Folders& folders)
{
    Start start;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        start.channel = tryBecomePrimary(name, onMessage, folders, &start.outcome);
        if (start.outcome == Outcome::primary)
            return start;
        if (start.outcome == Outcome::noGuarantee)
        {
            start.message = "cannot make sure that only one " + name
                            + " runs: neither the runtime folder ($XDG_RUNTIME_DIR) nor the cache folder can hold its lock";
            return start;
        }
        if (sendToPrimary(name, commandLine, folders))
        {
            start.outcome = Outcome::handedOver;
            return start;
        }
    }
    start.outcome = Outcome::noHandOver;
    start.message = "another " + name + " is running but does not answer";
    return start;
}

} // namespace q480::platform
