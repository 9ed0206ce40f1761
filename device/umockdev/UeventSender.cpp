// SPDX-License-Identifier: GPL-3.0-or-later
#include "UeventSender.h"

#include <umockdev.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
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
    uint32_t subsystemHash;
    uint32_t devtypeHash;
    uint32_t tagBloomHigh;
    uint32_t tagBloomLow;
};
static_assert(sizeof(MonitorHeader) == 40, "libudev's header is 40 bytes");

// One emulated udev socket, identified by its socket file (a path bound again
// later is another receiver, see Sender::Key), with the messages it has not
// taken yet.
struct Receiver
{
    int fd = -1; // connected to the receiver, non-blocking
    std::deque<std::string> queue;
    bool gone = false;
};

bool peerGone(int error)
{
    return error == ECONNREFUSED || error == ENOENT || error == ENOTCONN || error == EPIPE || error == ECONNRESET;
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
        for (auto& [key, r] : receivers)
            ::close(r.fd);
        if (wakeFds[0] >= 0)
        {
            ::close(wakeFds[0]);
            ::close(wakeFds[1]);
        }
    }

    void send(const std::string& root, const std::string& message)
    {
        std::set<Key> listening;
        glob_t found {};
        if (::glob((root + "/event[0-9]*").c_str(), GLOB_NOSORT, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i)
            {
                struct stat st
                {};
                if (::stat(found.gl_pathv[i], &st) == 0 && S_ISSOCK(st.st_mode))
                    listening.insert({ found.gl_pathv[i], st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec });
            }
        ::globfree(&found);

        bool waiting = false;
        {
            std::lock_guard<std::mutex> g(lock);
            // A receiver whose path is gone or bound anew keeps only what it
            // has not taken yet; an idle one is let go.
            for (auto it = receivers.begin(); it != receivers.end();)
                if (it->first.path.rfind(root + "/", 0) == 0 && listening.count(it->first) == 0 && it->second.queue.empty())
                {
                    ::close(it->second.fd);
                    it = receivers.erase(it);
                }
                else
                    ++it;
            for (auto& key : listening)
            {
                auto it = receivers.find(key);
                if (it == receivers.end())
                {
                    const int fd = connectTo(key.path);
                    if (fd < 0)
                        continue; // nobody listens there any more
                    it = receivers.emplace(key, Receiver { fd, {}, false }).first;
                }
                const bool wasIdle = it->second.queue.empty();
                it->second.queue.push_back(message);
                deliver(it->second);
                if (it->second.gone && wasIdle)
                {
                    // Refused with nothing owed to the old socket: the path
                    // was bound anew within the file system's time stamp
                    // resolution. The message goes to the socket there now.
                    const int fd = connectTo(key.path);
                    if (fd >= 0)
                    {
                        ::close(it->second.fd);
                        it->second.fd = fd;
                        it->second.gone = false;
                        deliver(it->second);
                    }
                }
            }
            waiting = dropGone();
            if (waiting && !drainer.joinable())
                startDrainer();
        }
        if (waiting)
            wake();
    }

    size_t pending()
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto& [key, r] : receivers)
            n += r.queue.size();
        return n;
    }

    bool drained(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(lock);
        return emptied.wait_for(g, limit, [this] {
            for (auto& [key, r] : receivers)
                if (!r.queue.empty())
                    return false;
            return true;
        });
    }

private:
    // A socket file: its path, inode and the time it was bound. The preload
    // names a monitor's socket after its file descriptor, so a program
    // started again binds the same path, and the file system hands the freed
    // inode out again at once: only the time tells the new socket from the
    // one its predecessor left, whose connection now refuses every message.
    struct Key
    {
        std::string path;
        ino_t inode;
        time_t boundSeconds;
        long boundNanoseconds;
        bool operator<(const Key& o) const
        {
            return std::tie(path, inode, boundSeconds, boundNanoseconds)
                   < std::tie(o.path, o.inode, o.boundSeconds, o.boundNanoseconds);
        }
    };

    static int connectTo(const std::string& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return -1;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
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

    // Hands over what the receiver can take now. Called with the lock held.
    static void deliver(Receiver& r)
    {
        while (!r.queue.empty() && !r.gone)
        {
            const auto& m = r.queue.front();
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
            if (it->second.gone)
            {
                ::close(it->second.fd);
                it = receivers.erase(it);
            }
            else
            {
                waiting = waiting || !it->second.queue.empty();
                ++it;
            }
        if (!waiting)
            emptied.notify_all();
        return waiting;
    }

    void startDrainer()
    {
        if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        {
            std::perror("uevent sender: pipe");
            return;
        }
        drainer = std::thread([this] { drain(); });
    }

    void wake()
    {
        if (wakeFds[1] >= 0)
        {
            const char c = 0;
            [[maybe_unused]] auto n = ::write(wakeFds[1], &c, 1);
        }
    }

    // The drainer's thread: waits until a receiver with waiting messages has
    // room (POLLOUT on a connected datagram socket means the peer's queue is
    // not full) and hands them over.
    void drain()
    {
        for (;;)
        {
            std::vector<pollfd> fds { { wakeFds[0], POLLIN, 0 } };
            {
                std::lock_guard<std::mutex> g(lock);
                if (stopping)
                    return;
                for (auto& [key, r] : receivers)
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
            std::lock_guard<std::mutex> g(lock);
            for (auto& [key, r] : receivers)
                if (!r.queue.empty())
                    deliver(r);
            dropGone();
        }
    }

    std::mutex lock;
    std::condition_variable emptied;
    std::map<Key, Receiver> receivers;
    std::thread drainer;
    int wakeFds[2] { -1, -1 };
    bool stopping = false;
};

Sender& sender()
{
    static Sender s;
    return s;
}

std::atomic<unsigned long long> sequenceNumber { 1 };

std::string readLink(const std::string& path)
{
    std::vector<char> buffer(4096);
    const auto n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), size_t(n)) : std::string();
}

void appendProperty(std::string& properties, const std::string& keyAndValue)
{
    properties += keyAndValue;
    properties += '\0';
}
} // namespace

unsigned stringHash32(const std::string& s)
{
    constexpr uint32_t m = 0x5bd1e995;
    auto len = uint32_t(s.size());
    uint32_t h = len;
    const auto* data = reinterpret_cast<const unsigned char*>(s.data());
    for (; len >= 4; data += 4, len -= 4)
    {
        uint32_t k = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
    }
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
    subsystem = subsystem.substr(subsystem.rfind('/') + 1);
    if (!ueventFile || subsystem.empty())
    {
        std::fprintf(stderr, "uevent sender: no such device %s\n", syspath.c_str());
        return;
    }
    std::string properties, devtype, line;
    appendProperty(properties, "ACTION=" + action);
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
    std::memcpy(header.prefix, "libudev", 8);
    header.magic = htonl(0xfeedcafe);
    header.headerSize = sizeof header;
    header.propertiesOffset = sizeof header;
    header.propertiesLength = uint32_t(properties.size());
    header.subsystemHash = htonl(stringHash32(subsystem));
    if (!devtype.empty())
        header.devtypeHash = htonl(stringHash32(devtype));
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

bool interposed()
{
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
    gchar* root = umockdev_testbed_get_root_dir(self);
    q480dev::uevents::send(root, devpath, action);
    g_free(root);
}
