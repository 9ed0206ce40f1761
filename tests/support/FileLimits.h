// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The limits a file test needs to make a write fail for real: a file size
// limit (a write past it comes up short with EFBIG, or raises SIGXFSZ, which
// ends the process unless ignored), and a child process without root's
// override of file permissions (tests run as root on CI machines, where a
// folder without write permission would not stop anything).
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace q480test
{
// RLIMIT_FSIZE set to bytes for the life of the object.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved {};
};

// Drops the override of file permissions that root has, for the rest of this
// process: call it in a forked child only.
inline bool dropFilePermissionOverride()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER })
        data[0].effective &= ~(1u << cap);
    return syscall(SYS_capset, &header, data) == 0;
}

// What a child process came to.
struct ChildEnd
{
    int exitCode = -1; // when it exited
    int signal = 0;    // when a signal ended it
};

// Runs body in a forked child (permission override dropped when asked) and
// waits for it; the child exits with body's result. Only for test programs
// that have started no thread of their own: the child may allocate. A child
// that cannot drop the override exits 125.
inline ChildEnd inChild(const std::function<int()>& body, bool withoutPermissionOverride = false)
{
    const pid_t child = fork();
    if (child == 0)
    {
        if (withoutPermissionOverride && geteuid() == 0 && !dropFilePermissionOverride())
            _exit(125);
        _exit(body());
    }
    ChildEnd end;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return end;
    if (WIFEXITED(status))
        end.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}
} // namespace q480test
