// SPDX-License-Identifier: GPL-3.0-or-later
// The safe file module on POSIX calls (platform/SafeFile.h).
#include "platform/SafeFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace q480::platform::safefile
{
namespace
{
// Tries at a fresh temporary name before a write gives up (EEXIST each time
// means someone else is making names there faster than we can).
constexpr int temporaryNameAttempts = 100;
// Symbolic links followed before a path counts as a loop (the kernel's own
// limit, MAXSYMLINKS).
constexpr int maxLinkHops = 40;

bool writeAll(int fd, const std::string& text, int& error)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
        {
            // A full disk, a size limit: never renamed into place.
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
    }
    return true;
}

bool isTemporaryNameOf(const std::string& entry, const std::string& base)
{
    const std::string prefix = "." + base + ".";
    if (entry.size() <= prefix.size() || entry.size() > prefix.size() + 8
        || entry.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < entry.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i])))
            return false;
    return true;
}

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// Best effort: the change is made; what a failed folder sync could lose is
// only its durability across a power cut.
void syncFolderOf(const std::string& path)
{
    const std::string folder = folderOf(path);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
}

uint32_t randomWord()
{
    uint32_t word = 0;
    if (::getrandom(&word, sizeof word, GRND_NONBLOCK) == ssize_t(sizeof word))
        return word;
    // No entropy yet (early boot): the name only has to be new, and O_EXCL
    // checks that.
    static uint32_t counter = 0;
    return uint32_t(::getpid()) * 2654435761u + __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
}
} // namespace

std::string Result::reason() const
{
    return error == 0 ? std::string() : std::string(std::strerror(error));
}

ReadResult readBounded(const std::string& path, int64_t maxBytes, std::string& out)
{
    out.clear();
    if (maxBytes < 0)
        return ReadResult::tooLarge;
    // Not even opened when it is no regular file: opening some devices acts
    // (a watchdog arms, a tape rewinds, a FIFO's waiting writer goes on).
    // The fstat below decides for what is actually opened.
    struct stat before
    {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
        return ReadResult::notRegular;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::missing : ReadResult::failed;

    struct stat st
    {};
    ReadResult result = ReadResult::ok;
    if (::fstat(fd, &st) != 0)
        result = ReadResult::failed;
    else if (!S_ISREG(st.st_mode))
        result = ReadResult::notRegular;
    else if (st.st_size > maxBytes)
        result = ReadResult::tooLarge;
    else
    {
        // One byte more than the cap tells a file that grew meanwhile (or
        // claims less than it holds) from one that fits. Room for what the
        // file claims (and one byte) first, grown up to that only when it
        // holds more, so a small file under a large cap takes little memory.
        const size_t limit = size_t(maxBytes) + 1;
        out.resize(std::min(limit, size_t(st.st_size) + 1));
        size_t got = 0;
        while (got < limit)
        {
            if (got == out.size())
                out.resize(std::min(limit, out.size() * 2));
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n > 0)
                got += size_t(n);
            else if (n == 0)
                break;
            else if (errno != EINTR)
            {
                result = ReadResult::failed;
                break;
            }
        }
        out.resize(got);
        if (result == ReadResult::ok && got > size_t(maxBytes))
            result = ReadResult::tooLarge;
    }
    ::close(fd);
    if (result != ReadResult::ok)
        out.clear();
    return result;
}

std::string resolveLinks(std::string path)
{
    for (int hops = 0; hops < maxLinkHops; ++hops)
    {
        struct stat st
        {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (n <= 0 || size_t(n) >= sizeof buffer)
            return {};
        std::string target(buffer, size_t(n));
        if (target[0] != '/')
            target = folderOf(path) + target;
        path = target;
    }
    return {};
}

std::string temporaryNameBeside(const std::string& path)
{
    const auto slash = path.rfind('/');
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", unsigned(randomWord()));
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." + hex;
}

void removeInterruptedWrites(const std::string& path)
{
    const std::string folder = folderOf(path);
    const std::string base = path.substr(folder.size());
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* e = ::readdir(dir))
    {
        if (!isTemporaryNameOf(e->d_name, base))
            continue;
        const std::string temp = folder + e->d_name;
        struct stat st
        {};
        if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(temp.c_str());
    }
    ::closedir(dir);
}

Result replaceWhole(const std::string& target, const std::string& text)
{
    struct stat old
    {};
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return { EISDIR };
    const bool keepMode = exists && S_ISREG(old.st_mode);

    // Owner-only while the text is written: it may be a private file's.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < temporaryNameAttempts && fd < 0; ++attempt)
    {
        temp = temporaryNameBeside(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, keepMode ? 0600 : 0644);
        if (fd < 0 && errno != EEXIST)
            return { errno };
    }
    if (fd < 0)
        return { EEXIST };

    int error = 0;
    bool ok = writeAll(fd, text, error);
    if (ok && ::fsync(fd) != 0)
    {
        error = errno;
        ok = false;
    }
    if (ok && keepMode)
    {
        // The owner and group first: a change of owner clears set-id bits.
        // Only root may give a file away; anyone may keep a group they are in.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            if (::fchown(fd, old.st_uid, old.st_gid) != 0)
                (void) ::fchown(fd, uid_t(-1), old.st_gid);
        if (::fchmod(fd, (old.st_mode & 07777) | S_IRUSR) != 0)
        {
            error = errno;
            ok = false;
        }
    }
    if (::close(fd) != 0 && ok)
    {
        error = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0)
    {
        error = errno;
        ok = false;
    }
    if (!ok)
    {
        ::unlink(temp.c_str());
        return { error != 0 ? error : EIO };
    }
    syncFolderOf(target);
    return {};
}

Result replaceFile(const std::string& path, const std::string& text)
{
    const std::string target = resolveLinks(path);
    if (target.empty())
        return { ELOOP };
    return replaceWhole(target, text);
}

std::string setAsideName(const std::string& path)
{
    return path + ".broken";
}

Result setAside(const std::string& path)
{
    const std::string aside = setAsideName(path);
    for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt)
    {
        // A second name made under a temporary name and renamed into place,
        // so an older copy is replaced in one step.
        const std::string temp = temporaryNameBeside(path);
        if (::link(path.c_str(), temp.c_str()) == 0)
        {
            if (::rename(temp.c_str(), aside.c_str()) == 0)
            {
                syncFolderOf(path);
                return {};
            }
            const int error = errno;
            ::unlink(temp.c_str());
            return { error };
        }
        if (errno == ENOENT)
            return {}; // nothing there any more
        if (errno != EEXIST)
            break;
    }
    // No hard links here (another file system's rules, a folder).
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return { errno == ENOENT ? 0 : errno };
    syncFolderOf(path);
    return {};
}

Result removeFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        return { errno == ENOENT ? 0 : errno };
    syncFolderOf(path);
    return {};
}
} // namespace q480::platform::safefile
