// SPDX-License-Identifier: GPL-3.0-or-later
#include "MixerSettingsFile.h"

#include <juce_core/juce_core.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mixerfile
{
namespace
{
// A short write is no error: if 600 of 1000 bytes are taken, the next call starts at offset 600
// with the remaining 400. A return of 0 counts as failure, so the loop cannot spin without
// progress.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false; // a full disk, a size limit: never renamed into place
    }
    return true;
}

// Accepts one to eight hex digits after the prefix and nothing else. For base "a.set" the prefix
// ".a.set." has 7 characters, so names of 8 to 15 characters can match.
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

// Keeps the trailing slash, so a name can be appended directly. Without a slash, rfind gives npos,
// npos + 1 wraps to 0 and the result is empty.
std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}
} // namespace

ReadResult readBounded(const std::string& path, int64_t maxBytes, std::string& out)
{
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::missing : ReadResult::failed;

    struct stat st
    {};
    ReadResult result = ReadResult::ok;
    // Checks the open descriptor rather than the path, so the file examined is the one read even
    // if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0)
        result = ReadResult::failed;
    else if (!S_ISREG(st.st_mode))
        result = ReadResult::notRegular;
    else if (st.st_size > maxBytes)
        result = ReadResult::tooLarge;
    else
    {
        // One byte more than the cap tells a file that grew meanwhile (or
        // claims less than it holds) from one that fits.
        out.resize(size_t(maxBytes) + 1);
        size_t got = 0;
        while (got < out.size())
        {
            const ssize_t n = read(fd, out.data() + got, out.size() - got);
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
        // With maxBytes 10 the buffer holds 11: a file of 10 bytes passes, while an 11th byte read
        // makes it too large.
        if (result == ReadResult::ok && got > size_t(maxBytes))
            result = ReadResult::tooLarge;
    }
    close(fd);
    if (result != ReadResult::ok)
        out.clear();
    return result;
}

// Follows one link per pass. A path that lstat cannot find is returned as it stands, which lets a
// write create a link's absent target. A chain still unresolved after 40 links gives an empty
// string.
std::string resolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st
        {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char buffer[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
        // readlink cuts a long target silently, so a completely filled buffer is treated as a
        // failure.
        if (n <= 0 || size_t(n) >= sizeof buffer)
            return {};
        std::string target(buffer, size_t(n));
        // A relative target counts from the link's own folder: "/a/s" pointing to "b/t" becomes
        // "/a/b/t".
        if (target[0] != '/')
            target = folderOf(path) + target;
        path = target;
    }
    return {};
}

std::string temporaryNameBeside(const std::string& path)
{
    const auto slash = path.rfind('/');
    // Padding keeps the width fixed: 31 gives "0000001f".
    const auto hex = juce::String::toHexString(juce::Random::getSystemRandom().nextInt()).paddedLeft('0', 8);
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." + hex.toStdString();
}

void removeInterruptedWrites(const std::string& path)
{
    const std::string folder = folderOf(path);
    const std::string base = path.substr(folder.size());
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* e = readdir(dir))
    {
        if (!isTemporaryNameOf(e->d_name, base))
            continue;
        const std::string temp = folder + e->d_name;
        struct stat st
        {};
        // lstat does not follow links, so a link or folder with a matching name stays.
        if (lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            unlink(temp.c_str());
    }
    closedir(dir);
}

bool replaceWhole(const std::string& target, const std::string& text)
{
    struct stat old
    {};
    const bool exists = lstat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return false;

    std::string temp;
    int fd = -1;
    // O_EXCL refuses a name already in use, and only that error draws another name, up to 100
    // times.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temp = temporaryNameBeside(target);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    // The data is synced before the rename, so the target's name does not come to refer to
    // unwritten contents after a crash.
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    // fchmod ignores the umask, so the old bits carry over exactly: 0640 stays 0640, and 0200
    // becomes 0600.
    if (ok && exists && S_ISREG(old.st_mode))
        ok = fchmod(fd, (old.st_mode & 07777) | S_IRUSR) == 0;
    // close stands first so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
    {
        unlink(temp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. Its result is not checked, because the
    // target has already been replaced.
    const int dir = open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        fsync(dir);
        close(dir);
    }
    return true;
}
} // namespace mixerfile
