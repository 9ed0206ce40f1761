// SPDX-License-Identifier: GPL-3.0-or-later
// The safe file module against real files in a temporary folder: what a
// bounded read refuses without waiting, what a replace keeps, and that every
// way a write can fail (or be killed) leaves the old file whole.
#include "platform/SafeFile.h"

#include "FileLimits.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sf = q480::platform::safefile;
using q480test::inChild;

namespace
{
class SafeFile : public ::testing::Test
{
protected:
    juce::File dir = q480test::makeTempFolder("q480-safefile");

    void TearDown() override
    {
        chmod(dir.getFullPathName().toRawUTF8(), 0700);
        dir.deleteRecursively();
    }

    std::string at(const char* name) const { return dir.getChildFile(name).getFullPathName().toStdString(); }

    static void put(const std::string& path, const std::string& text, mode_t mode = 0644)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0); // whatever the umask
    }

    static std::string contents(const std::string& path)
    {
        return juce::File(path).loadFileAsString().toStdString();
    }

    static mode_t modeOf(const std::string& path)
    {
        struct stat st
        {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    }

    // Every name in the folder, hidden ones (temporary files) included.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            out.push_back(f.getFileName().toStdString());
        std::sort(out.begin(), out.end());
        return out;
    }
};

constexpr int64_t bound = 64;

const char* nameOf(sf::ReadResult r)
{
    switch (r)
    {
        case sf::ReadResult::ok: return "ok";
        case sf::ReadResult::missing: return "missing";
        case sf::ReadResult::notRegular: return "notRegular";
        case sf::ReadResult::tooLarge: return "tooLarge";
        case sf::ReadResult::failed: return "failed";
    }
    return "?";
}
} // namespace

// What is at the path decides before anything is read: a FIFO with no writer
// or a device would block a plain read for ever or feed it without end, a
// sparse or lying file would take all memory. Each is refused at once, and
// nothing of a refused file reaches the caller.
TEST_F(SafeFile, ReadIsBoundedAndNeverWaits)
{
    struct Case
    {
        const char* what;
        std::function<std::string()> make; // returns the path to read
        sf::ReadResult expected;
        bool withoutPermissionOverride = false;
    };
    const Case cases[] = {
        { "a small file", [&] { put(at("small"), "text"); return at("small"); }, sf::ReadResult::ok },
        { "exactly the bound", [&] { put(at("full"), std::string(bound, 'x')); return at("full"); }, sf::ReadResult::ok },
        { "one byte over the bound", [&] { put(at("over"), std::string(bound + 1, 'x')); return at("over"); },
          sf::ReadResult::tooLarge },
        { "a sparse file of 3 GiB",
          [&] {
              put(at("sparse"), "x");
              EXPECT_EQ(::truncate(at("sparse").c_str(), off_t(3) << 30), 0);
              return at("sparse");
          },
          sf::ReadResult::tooLarge },
        // A /proc file claims 0 bytes and holds more: the bound holds for
        // what is read, not only for what the file says.
        { "a file that claims less than it holds", [] { return std::string("/proc/self/status"); }, sf::ReadResult::tooLarge },
        { "a FIFO without a writer",
          [&] {
              EXPECT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
              return at("fifo");
          },
          sf::ReadResult::notRegular },
        { "a link to /dev/zero",
          [&] {
              EXPECT_EQ(::symlink("/dev/zero", at("zero").c_str()), 0);
              return at("zero");
          },
          sf::ReadResult::notRegular },
        { "a folder", [&] { return dir.getFullPathName().toStdString(); }, sf::ReadResult::notRegular },
        { "nothing", [&] { return at("none"); }, sf::ReadResult::missing },
        { "a link to nothing",
          [&] {
              EXPECT_EQ(::symlink("none", at("dangling").c_str()), 0);
              return at("dangling");
          },
          sf::ReadResult::missing },
        { "a link loop",
          [&] {
              EXPECT_EQ(::symlink("loop", at("loop").c_str()), 0);
              return at("loop");
          },
          sf::ReadResult::failed },
        { "a file this user may not read",
          [&] {
              put(at("private"), "secret", 0200);
              return at("private");
          },
          sf::ReadResult::failed, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto path = c.make();
        const auto read = [&] {
            std::string out = "left over";
            const auto result = sf::readBounded(path, bound, out);
            // out holds something only when the file was read whole.
            if (result != sf::ReadResult::ok && !out.empty())
                return 100;
            return int(result);
        };
        if (c.withoutPermissionOverride)
        {
            const auto end = inChild(read, true);
            ASSERT_NE(end.exitCode, 125) << "cannot drop root's permission override";
            EXPECT_STREQ(nameOf(sf::ReadResult(end.exitCode)), nameOf(c.expected));
        }
        else
        {
            const int got = read();
            ASSERT_NE(got, 100) << "a refused file's bytes reached the caller";
            EXPECT_STREQ(nameOf(sf::ReadResult(got)), nameOf(c.expected));
        }
    }
    std::string out;
    ASSERT_EQ(sf::readBounded(at("full"), bound, out), sf::ReadResult::ok);
    EXPECT_EQ(out, std::string(bound, 'x'));
    // A file that claims 0 bytes is read whole when what it holds fits.
    ASSERT_EQ(sf::readBounded("/proc/self/status", 1 << 20, out), sf::ReadResult::ok);
    EXPECT_EQ(out.rfind("Name:", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n') << "cut short";

    // What is not a regular file is refused without being opened: opening a
    // device can act on it (a watchdog arms, a tape rewinds), opening a FIFO
    // lets a writer that waits for a reader go on. The kernel reports every
    // open to an inotify watch at once.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, at("fifo").c_str(), IN_OPEN), 0);
    EXPECT_EQ(sf::readBounded(at("fifo"), bound, out), sf::ReadResult::notRegular);
    alignas(inotify_event) char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
    ::close(watch);
}

// A replace is a new file renamed into place: the old one's permission bits
// (a private file stays private, a read-only one read-only, a write-only one
// becomes readable by its owner so it can be read back), the link that leads
// to it and nothing left beside it. A folder at the path is never replaced.
TEST_F(SafeFile, ReplaceKeepsModesAndLinksAndNeverAFolder)
{
    struct Case
    {
        mode_t before, after;
    };
    for (const auto c : { Case { 0600, 0600 }, Case { 0640, 0640 }, Case { 0444, 0444 }, Case { 0200, 0600 },
                          Case { 0755, 0755 } })
    {
        SCOPED_TRACE("mode " + std::to_string(c.before));
        put(at("f"), "old", c.before);
        struct stat before
        {};
        ASSERT_EQ(::stat(at("f").c_str(), &before), 0);
        ASSERT_TRUE(sf::replaceWhole(at("f"), "new"));
        struct stat after
        {};
        ASSERT_EQ(::stat(at("f").c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.after);
        EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed into place";
        EXPECT_EQ(contents(at("f")), "new");
        EXPECT_EQ(names(), std::vector<std::string> { "f" });
        ASSERT_EQ(::unlink(at("f").c_str()), 0);
    }

    // Root replacing a user's file (a preset saved with sudo) leaves it the
    // user's, set-id bits as they were.
    if (::geteuid() == 0)
    {
        put(at("users"), "old", 02640);
        ASSERT_EQ(::chown(at("users").c_str(), 4321, 4321), 0);
        ASSERT_EQ(::chmod(at("users").c_str(), 02640), 0); // chown cleared it
        ASSERT_TRUE(sf::replaceWhole(at("users"), "new"));
        struct stat st
        {};
        ASSERT_EQ(::stat(at("users").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4321u);
        EXPECT_EQ(st.st_mode & 07777, 02640u);
        ASSERT_EQ(::unlink(at("users").c_str()), 0);
    }

    // A new file follows the umask like any other new file.
    const mode_t oldMask = ::umask(027);
    EXPECT_TRUE(sf::replaceWhole(at("new"), "text"));
    ::umask(oldMask);
    EXPECT_EQ(modeOf(at("new")), 0640u);

    // Through links (relative, chained): the final file is replaced, mode
    // kept, the links stay links.
    ASSERT_TRUE(dir.getChildFile("dotfiles").createDirectory());
    put(at("dotfiles/real"), "old", 0600);
    ASSERT_EQ(::symlink("dotfiles/real", at("first").c_str()), 0);
    ASSERT_EQ(::symlink("first", at("second").c_str()), 0);
    ASSERT_TRUE(sf::replaceFile(at("second"), "through"));
    EXPECT_EQ(contents(at("dotfiles/real")), "through");
    EXPECT_EQ(modeOf(at("dotfiles/real")), 0600u);
    EXPECT_TRUE(juce::File(at("first")).isSymbolicLink());
    EXPECT_TRUE(juce::File(at("second")).isSymbolicLink());

    // A folder, a link loop and a missing folder are errors that say so.
    ASSERT_TRUE(dir.getChildFile("folder").createDirectory());
    EXPECT_EQ(sf::replaceFile(at("folder"), "x").error, EISDIR);
    EXPECT_TRUE(dir.getChildFile("folder").isDirectory());
    ASSERT_EQ(::symlink("loop", at("loop").c_str()), 0);
    EXPECT_EQ(sf::replaceFile(at("loop"), "x").error, ELOOP);
    EXPECT_EQ(sf::replaceFile(at("nowhere/f"), "x").error, ENOENT);
    EXPECT_EQ(names(), (std::vector<std::string> { "dotfiles", "first", "folder", "loop", "new", "second" }));
}

// However a write fails, the path holds the old file, whole: a folder the
// user may not write to, a write cut short (a full disk, a size limit), and a
// process killed between starting the write and the rename. Only the kill
// leaves a temporary file, which removeInterruptedWrites clears (and nothing
// else).
TEST_F(SafeFile, FailedOrKilledWriteLeavesTheOldFile)
{
    const std::string old = "old settings, whole\n";
    const std::string text(4096, 'n');
    put(at("f"), old, 0640);

    // No write permission on the folder: an error, not a lost file.
    ASSERT_EQ(::chmod(dir.getFullPathName().toRawUTF8(), 0500), 0);
    const auto denied = inChild([&] { return sf::replaceWhole(at("f"), text).error; }, true);
    ASSERT_EQ(::chmod(dir.getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_NE(denied.exitCode, 125) << "cannot drop root's permission override";
    EXPECT_EQ(denied.exitCode, EACCES);
    EXPECT_EQ(contents(at("f")), old);

    // A write that comes up short.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    sf::Result cut;
    {
        q480test::FileSizeLimit limit(text.size() / 2);
        cut = sf::replaceWhole(at("f"), text);
    }
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(cut.error, EFBIG);
    EXPECT_FALSE(cut.reason().empty());
    EXPECT_EQ(contents(at("f")), old);
    EXPECT_EQ(modeOf(at("f")), 0640u);
    EXPECT_EQ(names(), std::vector<std::string> { "f" }) << "no temporary file left";

    // Killed in mid-write: SIGXFSZ ends a process that writes past its limit.
    const auto killed = inChild([&] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit noCore {};
        setrlimit(RLIMIT_CORE, &noCore);
        q480test::FileSizeLimit limit(16);
        sf::replaceWhole(at("f"), text);
        return 0;
    });
    EXPECT_EQ(killed.signal, SIGXFSZ);
    EXPECT_EQ(contents(at("f")), old);
    const auto left = names();
    ASSERT_EQ(left.size(), 2u) << "the killed write's temporary file";
    EXPECT_EQ(modeOf(dir.getChildFile(left[0]).getFullPathName().toStdString()), 0600u)
        << "a half-written copy of a file readable by a group must be private to its owner";
    put(at(".f.keep"), "not ours");
    put(at(".other.0a1b2c3d"), "not ours");
    sf::removeInterruptedWrites(at("f"));
    EXPECT_EQ(names(), (std::vector<std::string> { ".f.keep", ".other.0a1b2c3d", "f" }));
    std::string back;
    EXPECT_EQ(sf::readBounded(at("f"), bound, back), sf::ReadResult::ok);
    EXPECT_EQ(back, old);
}

// A broken file is kept as "<name>.broken" before it is replaced: one copy,
// the newest; the copy keeps the old bytes after the replace (a second name,
// not a copy made by reading, so an unreadable file is kept too).
TEST_F(SafeFile, SetAsideKeepsOneCopyTheNewest)
{
    put(at("f"), "first broken", 0600);
    ASSERT_TRUE(sf::setAside(at("f")));
    ASSERT_TRUE(sf::replaceWhole(at("f"), "good"));
    EXPECT_EQ(contents(at("f.broken")), "first broken");
    EXPECT_EQ(sf::setAsideName(at("f")), at("f.broken"));

    put(at("f"), "second broken", 0200);
    const auto kept = inChild([&] { return sf::setAside(at("f")) && sf::replaceWhole(at("f"), "good") ? 0 : 1; }, true);
    ASSERT_NE(kept.exitCode, 125) << "cannot drop root's permission override";
    EXPECT_EQ(kept.exitCode, 0);
    EXPECT_EQ(contents(at("f.broken")), "second broken");
    EXPECT_EQ(contents(at("f")), "good");
    EXPECT_EQ(names(), (std::vector<std::string> { "f", "f.broken" }));

    EXPECT_TRUE(sf::setAside(at("none"))) << "nothing to keep is no failure";
    EXPECT_FALSE(juce::File(at("none.broken")).exists());

    // Removing a link removes the link, never the file it leads to.
    ASSERT_EQ(::symlink("f", at("link").c_str()), 0);
    EXPECT_TRUE(sf::removeFile(at("link")));
    EXPECT_TRUE(sf::removeFile(at("link"))) << "already gone";
    EXPECT_EQ(contents(at("f")), "good");
}
