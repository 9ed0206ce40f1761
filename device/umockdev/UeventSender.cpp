// SPDX-License-Identifier: GPL-3.0-or-later
#include "UeventSender.h"

#include <umockdev.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace q480dev::uevents
{
namespace
{
// libudev's monitor message header; the magic is in network byte order, the
// sizes in host order.
struct MonitorHeader
{
    char prefix[8];
    uint32_t magic;
    uint32_t headerSize;
    uint32_t propertiesOffset;
    uint32_t propertiesLength;
    // Both hashes are in network byte order; devtypeHash stays 0 for a device without a DEVTYPE.
    uint32_t subsystemHash;
    uint32_t devtypeHash;
    uint32_t tagBloomHigh;
    uint32_t tagBloomLow;
};
// The struct is sent as raw bytes, so it must have no padding: 8 + 8 * 4 = 40.
static_assert(sizeof(MonitorHeader) == 40, "libudev's header is 40 bytes");

// A socket file: its path, inode and the time it was bound. The preload
// names a monitor's socket after its file descriptor, so a program started
// again binds the same path, and the file system hands the freed inode out
// again at once: only the time tells the new socket from the one its
// predecessor left.
struct SocketFile
{
    std::string path;
    ino_t inode;
    time_t boundSeconds;
    long boundNanoseconds;
    bool operator==(const SocketFile& o) const
    {
        return std::tie(path, inode, boundSeconds, boundNanoseconds)
               == std::tie(o.path, o.inode, o.boundSeconds, o.boundNanoseconds);
    }
};

std::optional<SocketFile> socketAt(const std::string& path)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return std::nullopt;
    return SocketFile { path, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec };
}

// The preload's socket names: "event" and the descriptor's number.
bool isEventSocketName(const char* name)
{
    if (std::strncmp(name, "event", 5) != 0 || name[5] == '\0')
        return false;
    for (const char* c = name + 5; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

// One emulated udev socket, with the messages it has not taken yet.
//
// Its file may stop naming it while it still listens: the preload unlinks
// whatever is at the path before it binds, and two processes whose monitors
// have the same descriptor number bind the same path (the panel and the
// loader do). The socket keeps getting every message through the connection
// made while the path named it, as a netlink socket would, until it refuses
// one (it has been closed).
struct Receiver
{
    SocketFile file; // as it was when connected
    int fd = -1;     // connected to the receiver, non-blocking
    std::deque<std::string> queue;
    bool gone = false;
    bool superseded = false; // its path names another socket now
};

// Errors that mean the receiver closed or removed its socket. That is normal when a monitor ends,
// so callers print only other errors.
bool peerGone(int error)
{
    return error == ECONNREFUSED || error == ENOENT || error == ENOTCONN || error == EPIPE || error == ECONNRESET;
}

bool under(const std::string& root, const std::string& path)
{
    return path.rfind(root + "/", 0) == 0;
}

class Sender
{
public:
    ~Sender()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            stopping = true;
        }
        wake();
        if (drainer.joinable())
            drainer.join();
        for (auto& r : receivers)
            ::close(r.fd);
        for (int fd : { wakeFds[0], wakeFds[1], watchFd })
            if (fd >= 0)
                ::close(fd);
    }

    void send(const std::string& root, const std::string& message)
    {
        std::vector<SocketFile> listening;
        glob_t found {};
        if (::glob((root + "/event[0-9]*").c_str(), GLOB_NOSORT, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i)
                if (auto file = socketAt(found.gl_pathv[i]))
                    listening.push_back(*file);
        ::globfree(&found);

        bool waiting = false;
        {
            std::lock_guard<std::mutex> g(lock);
            watch(root);
            for (auto& file : listening)
                take(file);
            for (auto& r : receivers)
            {
                if (!under(root, r.file.path))
                    continue;
                const bool wasIdle = r.queue.empty();
                r.queue.push_back(message);
                deliver(r);
                if (r.gone && wasIdle && !r.superseded)
                {
                    // Refused with nothing owed to the old socket: the path
                    // was bound anew within the file system's time stamp
                    // resolution. The message goes to the socket there now.
                    const int fd = connectTo(r.file.path);
                    if (fd >= 0)
                    {
                        ::close(r.fd);
                        r.fd = fd;
                        r.gone = false;
                        deliver(r);
                    }
                }
            }
            waiting = dropGone();
        }
        if (waiting)
            wake();
    }

    size_t pending()
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto& r : receivers)
            n += r.queue.size();
        return n;
    }

    bool drained(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, limit, [this] {
            return std::all_of(receivers.begin(), receivers.end(), [](const Receiver& r) { return r.queue.empty(); });
        });
    }

    bool connectedTo(const std::string& path, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, limit, [&] {
            const auto file = socketAt(path);
            return file && std::any_of(receivers.begin(), receivers.end(), [&](const Receiver& r) {
                       return !r.superseded && r.file == *file;
                   });
        });
    }

private:
    static int connectTo(const std::string& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Using >= leaves room for the terminating NUL that is copied below.
        if (path.size() >= sizeof address.sun_path)
            return -1;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Datagrams keep each message whole. Non-blocking, because sends happen with the lock held
        // and one full receiver must not hold up the others.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        {
            if (!peerGone(errno))
                std::fprintf(stderr, "uevent sender: connect %s: %s\n", path.c_str(), std::strerror(errno));
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Connects to the socket that `file` names now, unless already connected;
    // an earlier socket of the same path is superseded but kept. Called with
    // the lock held.
    void take(const SocketFile& file)
    {
        for (auto& r : receivers)
            if (!r.superseded && r.file == file)
                return;
        for (auto& r : receivers)
            if (r.file.path == file.path)
                r.superseded = true;
        const int fd = connectTo(file.path);
        if (fd < 0)
            return; // nobody listens there any more
        receivers.push_back(Receiver { file, fd, {}, false, false });
        changed.notify_all();
    }

    // Watches the testbed's folder from the drainer's thread, so that each
    // socket is connected to as soon as it is bound, before another process
    // can take its name. Called with the lock held.
    void watch(const std::string& root)
    {
        for (const auto& [wd, folder] : watchedFolders)
            if (folder == root)
                return;
        if (!drainer.joinable())
        {
            if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
            {
                std::perror("uevent sender: pipe");
                return;
            }
            watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (watchFd < 0)
                std::perror("uevent sender: inotify");
            drainer = std::thread([this] { drain(); });
        }
        if (watchFd < 0)
            return;
        const int wd = ::inotify_add_watch(watchFd, root.c_str(), IN_CREATE | IN_MOVED_TO);
        if (wd < 0)
            return;
        watchedFolders[wd] = root;
    }

    // Hands over what the receiver can take now. Called with the lock held.
    static void deliver(Receiver& r)
    {
        while (!r.queue.empty() && !r.gone)
        {
            const auto& m = r.queue.front();
            // MSG_NOSIGNAL turns a SIGPIPE into an error code. The message leaves the queue only
            // after it was sent; EINTR matches none of the branches, so the loop tries the same
            // message again.
            if (::send(r.fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
                r.queue.pop_front();
            else if (errno == EAGAIN || errno == EWOULDBLOCK)
                return; // its queue is full: the drainer waits for room
            else if (errno != EINTR)
            {
                if (!peerGone(errno))
                    std::fprintf(stderr, "uevent sender: send: %s\n", std::strerror(errno));
                r.gone = true;
            }
        }
    }

    // Forgets receivers that have gone; true when a message still waits.
    // Called with the lock held.
    bool dropGone()
    {
        bool waiting = false;
        for (auto it = receivers.begin(); it != receivers.end();)
            if (it->gone)
            {
                ::close(it->fd);
                it = receivers.erase(it);
            }
            else
            {
                waiting = waiting || !it->queue.empty();
                ++it;
            }
        changed.notify_all();
        return waiting;
    }

    void wake()
    {
        if (wakeFds[1] >= 0)
        {
            const char c = 0;
            // The result can be ignored: a full pipe already holds a wake-up.
            [[maybe_unused]] auto n = ::write(wakeFds[1], &c, 1);
        }
    }

    // Sockets bound in a watched folder since the last look.
    void takeNewSockets()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;)
        {
            const auto n = ::read(watchFd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->len == 0 || !isEventSocketName(event->name))
                    continue;
                std::lock_guard<std::mutex> g(lock);
                const auto folder = watchedFolders.find(event->wd);
                if (folder == watchedFolders.end())
                    continue;
                if (auto file = socketAt(folder->second + "/" + event->name))
                    take(*file);
            }
        }
    }

    // The drainer's thread: connects to sockets as they are bound, and waits
    // until a receiver with waiting messages has room (POLLOUT on a connected
    // datagram socket means the peer's queue is not full) to hand them over.
    void drain()
    {
        for (;;)
        {
            std::vector<pollfd> fds { { wakeFds[0], POLLIN, 0 }, { watchFd, POLLIN, 0 } };
            {
                std::lock_guard<std::mutex> g(lock);
                if (stopping)
                    return;
                for (auto& r : receivers)
                    if (!r.queue.empty())
                        fds.push_back({ r.fd, POLLOUT, 0 });
            }
            if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
                return;
            if (fds[0].revents != 0)
            {
                char buffer[64];
                while (::read(wakeFds[0], buffer, sizeof buffer) > 0)
                {
                }
            }
            if (fds[1].revents != 0)
                takeNewSockets();
            std::lock_guard<std::mutex> g(lock);
            for (auto& r : receivers)
                if (!r.queue.empty())
                    deliver(r);
            dropGone();
        }
    }

    std::mutex lock;
    std::condition_variable changed; // a receiver was added, or took or refused messages
    std::list<Receiver> receivers;
    std::map<int, std::string> watchedFolders; // by inotify watch
    std::thread drainer;
    int wakeFds[2] { -1, -1 };
    int watchFd = -1;
    bool stopping = false;
};

Sender& sender()
{
    // Created on first use and destroyed at normal exit, which stops and joins the drainer.
    static Sender s;
    return s;
}

std::atomic<unsigned long long> sequenceNumber { 1 };

std::string readLink(const std::string& path)
{
    std::vector<char> buffer(4096);
    // readlink() writes no NUL, so the string is built from the returned length. A failure gives
    // an empty string, which send() treats as a missing device.
    const auto n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), size_t(n)) : std::string();
}

void appendProperty(std::string& properties, const std::string& keyAndValue)
{
    properties += keyAndValue;
    // Added as a char, because the literal "\0" would append nothing.
    properties += '\0';
}
} // namespace

// MurmurHash2 with seed 0, the hash libudev's socket filters compare for subsystem and devtype;
// with any other result, filtering monitors would drop the messages.
unsigned stringHash32(const std::string& s)
{
    constexpr uint32_t m = 0x5bd1e995;
    auto len = uint32_t(s.size());
    uint32_t h = len;
    const auto* data = reinterpret_cast<const unsigned char*>(s.data());
    for (; len >= 4; data += 4, len -= 4)
    {
        // Put together byte by byte, so the result does not depend on the host's byte order or
        // alignment.
        uint32_t k = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
    }
    // Mixes in the last one to three bytes: "usb" skips the loop above and falls through from case
    // 3 to case 1, which multiplies once.
    switch (len)
    {
        case 3:
            h ^= uint32_t(data[2]) << 16;
            [[fallthrough]];
        case 2:
            h ^= uint32_t(data[1]) << 8;
            [[fallthrough]];
        case 1:
            h ^= data[0];
            h *= m;
            break;
        default:
            break;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

void send(const std::string& root, const std::string& syspath, const std::string& action)
{
    // The testbed's files are read at their real place, so that this works
    // with and without the preload's redirection of /sys.
    const std::string device = root + syspath;
    std::ifstream ueventFile(device + "/uevent");
    auto subsystem = readLink(device + "/subsystem");
    // A target of "../../bus/usb" gives "usb". Without a slash, npos + 1 wraps to 0 and the whole
    // text is kept, also when it is empty.
    subsystem = subsystem.substr(subsystem.rfind('/') + 1);
    if (!ueventFile || subsystem.empty())
    {
        std::fprintf(stderr, "uevent sender: no such device %s\n", syspath.c_str());
        return;
    }
    std::string properties, devtype, line;
    appendProperty(properties, "ACTION=" + action);
    // DEVPATH leaves out the mount point, so "/sys/devices/x" becomes "/devices/x"; syspath must
    // start with "/sys".
    appendProperty(properties, "DEVPATH=" + syspath.substr(std::strlen("/sys")));
    appendProperty(properties, "SUBSYSTEM=" + subsystem);
    appendProperty(properties, "SEQNUM=" + std::to_string(sequenceNumber++));
    while (std::getline(ueventFile, line))
        if (!line.empty())
        {
            appendProperty(properties, line);
            if (line.rfind("DEVTYPE=", 0) == 0)
                devtype = line.substr(std::strlen("DEVTYPE="));
        }

    MonitorHeader header {};
    // The 8 bytes include the terminating NUL.
    std::memcpy(header.prefix, "libudev", 8);
    header.magic = htonl(0xfeedcafe);
    header.headerSize = sizeof header;
    header.propertiesOffset = sizeof header;
    header.propertiesLength = uint32_t(properties.size());
    header.subsystemHash = htonl(stringHash32(subsystem));
    if (!devtype.empty())
        header.devtypeHash = htonl(stringHash32(devtype));
    // Needs the explicit length, as the header contains zero bytes.
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    sender().send(root, message + properties);
}

size_t pending()
{
    return sender().pending();
}

bool drained(std::chrono::milliseconds limit)
{
    return sender().drained(limit);
}

bool connectedTo(const std::string& socketPath, std::chrono::milliseconds limit)
{
    return sender().connectedTo(socketPath, limit);
}

bool interposed()
{
    // Compares the definition found first in the global search order with the one this code refers
    // to; a name that is not found gives null and so false.
    return ::dlsym(RTLD_DEFAULT, "umockdev_testbed_uevent") == reinterpret_cast<void*>(&umockdev_testbed_uevent);
}

void requireInterposed()
{
    if (interposed())
        return;
    std::fprintf(stderr, "uevent sender: umockdev_testbed_uevent() is libumockdev's; link q480_device_uevents_umockdev before umockdev\n");
    std::abort();
}
} // namespace q480dev::uevents

// Takes the place of libumockdev's function of the same name (see the header).
extern "C" void umockdev_testbed_uevent(UMockdevTestbed* self, const gchar* devpath, const gchar* action)
{
    // The caller owns the returned string, hence g_free(). devpath and action become std::string
    // in the call, so neither may be null.
    gchar* root = umockdev_testbed_get_root_dir(self);
    q480dev::uevents::send(root, devpath, action);
    g_free(root);
}
