// SPDX-License-Identifier: GPL-3.0-or-later
// q480-usb-testhost: owns a umockdev testbed with a virtual Q480 on it and runs
// one command inside it, so that real programs (the loader, dfu-util) talk to
// the virtual device through their unchanged libusb.
//
//   q480-usb-testhost [options] -- command [args...]
//     --version M.m          firmware version in run-time mode (default 1.2)
//     --dfu                  start in DFU mode
//     --dfu-index N          index of the DFU interface in run-time mode (default 3)
//     --unplug-at-block N    leave the bus for good when DNLOAD block N arrives
//     --error-at-block N     report dfuERROR after block N
//     --idle-at-block N      once: report dfuIDLE with status OK after block N (the blocks so far lost)
//     --silent-from-block N  once: answer no class request from DNLOAD block N on, until a replug
//     --reboots-into-dfu N   the next N restarts out of DFU mode come back in DFU mode
//     --poll-timeout MS      bwPollTimeout (dfuDNBUSY) after every block
//     --stall REQ            stall every class request REQ
//     --refuse-open          the device node cannot be opened
//     --second-device        a second matching Q480 on the next port
//     --log FILE             bus events as they happen ("arrive <port> <vid>:<pid> <addr> <major>.<minor>",
//                            "depart <port>"), then at the end every class request the first device saw
//                            ("request <bmRequestType> <bRequest> <wValue> <wIndex> <wLength>", hex)
//     --control FIFO         commands, one a line: "unplug", "replug" (the first device)
// SIGTERM and SIGINT are passed on to the command.
// The exit code is the command's (128 + signal when it was killed).
#include "UsbBed.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
volatile sig_atomic_t childPid = 0;

void forwardSignal(int sig)
{
    if (childPid > 0)
        kill(pid_t(childPid), sig);
}

std::mutex logLock;
std::FILE* logFile = nullptr;

void logLine(const std::string& s)
{
    std::lock_guard<std::mutex> g(logLock);
    if (logFile != nullptr)
    {
        std::fprintf(logFile, "%s\n", s.c_str());
        std::fflush(logFile);
    }
}

int usage()
{
    std::fprintf(stderr, "usage: q480-usb-testhost [options] -- command [args...]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    // The testbed's own uevents need libudev to see the testbed too: run
    // under the preload ourselves (the command inherits it).
    if (!q480dev::UsbBed::preloadActive())
    {
        const char* pre = std::getenv("LD_PRELOAD");
        std::string v = "libumockdev-preload.so.0";
        if (pre != nullptr && *pre)
            v += std::string(":") + pre;
        setenv("LD_PRELOAD", v.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
        // An ASan build must have its runtime first among the libraries; the
        // preload now comes before it, which ASan accepts once told not to
        // check the order (the preload only wraps file and ioctl calls).
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string options = asan != nullptr && *asan ? std::string(asan) + ":" : std::string();
        setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
#endif
        execv("/proc/self/exe", argv);
        std::perror("q480-usb-testhost: re-exec with the umockdev preload");
        return 2;
    }
    q480dev::VirtualQ480Usb::Options opt;
    q480dev::VirtualQ480Usb::Faults faults;
    bool second = false;
    std::string logPath, controlPath;
    int i = 1;
    for (; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--")
        {
            ++i;
            break;
        }
        const char* v = nullptr;
        if (a == "--dfu")
            opt.startInDfuMode = true;
        else if (a == "--second-device")
            second = true;
        else if (a == "--refuse-open")
            faults.refuseOpen = true;
        else if ((v = next()) == nullptr)
            return usage();
        else if (a == "--version")
        {
            int major = 0, minor = 0;
            if (std::sscanf(v, "%d.%d", &major, &minor) != 2)
                return usage();
            opt.major = std::uint8_t(major);
            opt.minor = std::uint8_t(minor);
        }
        else if (a == "--dfu-index")
            opt.runtimeDfuInterface = std::atoi(v);
        else if (a == "--unplug-at-block")
            faults.unplugAtBlock = std::atoi(v);
        else if (a == "--error-at-block")
            faults.errorAtBlock = std::atoi(v);
        else if (a == "--idle-at-block")
            faults.idleAtBlock = std::atoi(v);
        else if (a == "--silent-from-block")
            faults.silentFromBlock = std::atoi(v);
        else if (a == "--reboots-into-dfu")
            faults.rebootsIntoDfu = std::atoi(v);
        else if (a == "--poll-timeout")
            faults.pollTimeoutMs = std::uint32_t(std::atoi(v));
        else if (a == "--stall")
            faults.stallRequest = std::atoi(v);
        else if (a == "--log")
            logPath = v;
        else if (a == "--control")
            controlPath = v;
        else
            return usage();
    }
    if (i >= argc)
        return usage();

    if (!logPath.empty() && (logFile = std::fopen(logPath.c_str(), "w")) == nullptr)
    {
        std::perror(logPath.c_str());
        return 2;
    }

    auto device = std::make_shared<q480dev::VirtualQ480Usb>(opt);
    device->setFaults(faults);
    q480dev::UsbBed bed;
    std::vector<std::shared_ptr<q480dev::VirtualQ480Usb>> devices { device };
    bed.setBusObserver([&bed, &devices](int port, bool arrived) {
        char line[128];
        if (arrived)
        {
            const auto& d = devices.at(std::size_t(port - 1));
            std::snprintf(line, sizeof line, "arrive %d %04x:%04x %d %d.%d", port, d->vendorId(), d->productId(),
                          bed.address(port), d->firmwareMajor(), d->firmwareMinor());
        }
        else
            std::snprintf(line, sizeof line, "depart %d", port);
        logLine(line);
    });
    if (second)
        devices.push_back(std::make_shared<q480dev::VirtualQ480Usb>(opt));
    for (auto& d : devices)
        bed.plug(d);

    std::atomic<bool> stop { false };
    std::thread control;
    if (!controlPath.empty())
    {
        // O_RDWR: the open never blocks and the FIFO never reports end of file.
        const int fd = open(controlPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
        {
            std::perror(controlPath.c_str());
            return 2;
        }
        control = std::thread([fd, &stop, &bed] {
            std::string pending;
            while (!stop)
            {
                pollfd p { fd, POLLIN, 0 };
                if (poll(&p, 1, 50) <= 0)
                    continue;
                char buf[256];
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    continue;
                pending.append(buf, std::size_t(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;)
                {
                    const std::string cmd = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    if (cmd == "unplug")
                        bed.unplug(1);
                    else if (cmd == "replug")
                        bed.replug(1);
                }
            }
            close(fd);
        });
    }

    // The child finds the testbed through UMOCKDEV_DIR (set by the testbed) and
    // inherits the preload.
    const pid_t child = fork();
    if (child == 0)
    {
        execvp(argv[i], argv + i);
        std::perror(argv[i]);
        _exit(127);
    }
    // SIGTERM and SIGINT go to the command; the host ends when it has ended.
    childPid = child;
    struct sigaction sa
    {};
    sa.sa_handler = forwardSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    stop = true;
    if (control.joinable())
        control.join();
    for (const auto& r : device->requests())
    {
        char line[96];
        std::snprintf(line, sizeof line, "request %02x %02x %04x %04x %04x", r.bmRequestType, r.bRequest, r.wValue, r.wIndex, r.wLength);
        logLine(line);
    }
    bed.setBusObserver(nullptr);
    if (logFile != nullptr)
        std::fclose(logFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
