// SPDX-License-Identifier: GPL-3.0-or-later
// The single-instance channel, in a private temporary folder.
#include "platform/InstanceChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include "ScopedEnv.h"
#include "Waiting.h"
#include "TempFolder.h"

using namespace q480::platform;

namespace
{
const char* const kName = "Q480 Control Panel";

class Instance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.createDirectory());
        ASSERT_EQ(chmod(dir.getFullPathName().toRawUTF8(), 0700), 0);
    }
    void TearDown() override { dir.deleteRecursively(); }

    std::unique_ptr<InstanceChannel> primary()
    {
        return InstanceChannel::tryBecomePrimary(
            kName,
            [this](const juce::String& line) {
                onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
                received.add(line);
            },
            { dir });
    }

    // Pumps the message loop until n messages have arrived (or 10 s passed).
    void waitForMessages(int n)
    {
        pumpUntil([&] { return received.size() >= n; });
    }

    juce::File socketFile() const { return dir.getChildFile(juce::String(kName) + ".socket"); }

    // A raw client: sends payload, returns 1 when accepted, 0 when closed
    // unanswered, -1 when it could not connect.
    static int rawSend(const std::string& socketPath, const std::string& payload)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        {
            close(fd);
            return -1;
        }
        size_t sent = 0;
        while (sent < payload.size())
        {
            const ssize_t n = send(fd, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        shutdown(fd, SHUT_WR);
        char reply = 0;
        const ssize_t n = read(fd, &reply, 1);
        close(fd);
        return n == 1 && reply == '1' ? 1 : 0;
    }

    juce::File dir = q480test::makeTempFolder("q480-instance-test");
    juce::StringArray received;
    bool onMessageThread = true;
};

// Later starts find the primary, hand their command lines over and the
// primary receives each one on the message thread, also when several starts
// arrive at once.
TEST_F(Instance, LaterStartsReachThePrimary)
{
    auto first = primary();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->isListening());
    EXPECT_EQ(first->socketFile(), socketFile());

    struct stat st
    {};
    ASSERT_EQ(stat(socketFile().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(primary(), nullptr) << "the name is taken";

    std::atomic<int> delivered { 0 };
    std::vector<std::thread> starts;
    for (int i = 0; i < 4; ++i)
        starts.emplace_back([&, i] {
            if (InstanceChannel::sendToPrimary(kName, "/start " + juce::String(i), { dir }))
                ++delivered;
        });
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "/default x", { dir }));
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "", { dir })) << "a start with no arguments";
    for (auto& t : starts)
        t.join();
    EXPECT_EQ(delivered.load(), 4);

    // The combined call hands over too while the primary runs.
    const auto again = InstanceChannel::becomePrimaryOrHandOver(kName, juce::String::fromUTF8(u8"/d\u00e9faut"), {}, { dir });
    EXPECT_EQ(again.channel, nullptr);
    EXPECT_EQ(again.outcome, InstanceChannel::Outcome::handedOver);

    waitForMessages(7);
    received.sort(false);
    const juce::String expected[] = { "", "/default x", juce::String::fromUTF8(u8"/d\u00e9faut"), "/start 0",
                                      "/start 1", "/start 2", "/start 3" };
    EXPECT_EQ(received, juce::StringArray(expected, 7));
    EXPECT_TRUE(onMessageThread);
}

// A crashed primary leaves its socket file (and the lock file) behind; the
// kernel has dropped its lock, so the next start takes over.
TEST_F(Instance, StaleSocketIsReclaimed)
{
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socketFile().getFullPathName().toRawUTF8(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd); // the file stays, nobody listens
        ASSERT_TRUE(dir.getChildFile(juce::String(kName) + ".lock").replaceWithText(""));
    }
    EXPECT_FALSE(InstanceChannel::sendToPrimary(kName, "x", { dir }, 100)) << "nobody listens on a stale socket";

    auto channel = primary();
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(channel->isListening());
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "after the crash", { dir }));
    waitForMessages(1);
    EXPECT_EQ(received, juce::StringArray({ "after the crash" }));

    // A primary that ends cleanly removes its socket; the next start is primary.
    channel.reset();
    EXPECT_FALSE(socketFile().exists());
    EXPECT_FALSE(InstanceChannel::sendToPrimary(kName, "x", { dir }, 100));
    auto next = InstanceChannel::becomePrimaryOrHandOver(kName, "", {}, { dir });
    ASSERT_NE(next.channel, nullptr);
    EXPECT_EQ(next.outcome, InstanceChannel::Outcome::primary);
    EXPECT_TRUE(next.channel->isListening());
}

// Messages the primary refuses: too long, not UTF-8. A peer that connects
// and stalls does not hold up the next start for long.
TEST_F(Instance, BadMessagesAreRefused)
{
    auto channel = primary();
    ASSERT_NE(channel, nullptr);
    const auto path = socketFile().getFullPathName().toStdString();

    EXPECT_EQ(rawSend(path, std::string(InstanceChannel::maxMessageBytes + 1, 'a')), 0);
    EXPECT_EQ(rawSend(path, "\xff\xfe bad"), 0);
    EXPECT_FALSE(InstanceChannel::sendToPrimary(kName, juce::String::repeatedString("b", 70000), { dir }));

    const int stalled = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "good", { dir }, 10000));
    close(stalled);

    waitForMessages(1);
    EXPECT_EQ(received, juce::StringArray({ "good" }));
}

// A message from another user is dropped unheard. The folder and socket
// modes already keep other users out; to reach the uid check itself this
// test opens both up. Switching user needs root: skipped otherwise.
TEST_F(Instance, OtherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";

    auto channel = primary();
    ASSERT_NE(channel, nullptr);
    const auto path = socketFile().getFullPathName().toStdString();
    ASSERT_EQ(chmod(dir.getFullPathName().toRawUTF8(), 0711), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        _exit(rawSend(path, "/intruder") + 10); // 10 refused, 11 accepted, 9 no connection
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10) << "11: accepted, 9: could not connect, 3: could not switch user";

    // Served in order: once this arrives, the intruder's message is long done.
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "own user", { dir }));
    waitForMessages(1);
    EXPECT_EQ(received, juce::StringArray({ "own user" }));
}

TEST(InstanceFolder, PrivateFolderMustBeOurs)
{
    const auto base = q480test::makeTempFolder("q480-instance-base");
    ASSERT_TRUE(base.createDirectory());
    const auto expected = base.getChildFile("q480-" + juce::String(int64_t(geteuid())));
    const auto path = expected.getFullPathName().toStdString();

    // Missing: created private.
    EXPECT_EQ(InstanceChannel::privateDirectoryUnder(base), expected);
    struct stat st
    {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(InstanceChannel::privateDirectoryUnder(base), expected) << "existing and private";

    // Open to others, a link, or not a folder: refused.
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    EXPECT_EQ(InstanceChannel::privateDirectoryUnder(base), juce::File());
    ASSERT_TRUE(expected.deleteRecursively());

    const auto elsewhere = base.getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    ASSERT_EQ(chmod(elsewhere.getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.getFullPathName().toRawUTF8(), path.c_str()), 0);
    EXPECT_EQ(InstanceChannel::privateDirectoryUnder(base), juce::File());
    ASSERT_EQ(unlink(path.c_str()), 0);

    ASSERT_TRUE(expected.replaceWithText("x"));
    EXPECT_EQ(InstanceChannel::privateDirectoryUnder(base), juce::File());
    ASSERT_TRUE(expected.deleteFile());

    if (geteuid() == 0)
    {
        // Owned by another user.
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(InstanceChannel::privateDirectoryUnder(base), juce::File());
    }
    base.deleteRecursively();

    // No usable folder: no guarantee of one instance, so no start runs.
    InstanceChannel::Outcome outcome {};
    EXPECT_EQ(InstanceChannel::tryBecomePrimary(kName, {}, { juce::File() }, &outcome), nullptr);
    EXPECT_EQ(outcome, InstanceChannel::Outcome::noGuarantee);
    EXPECT_FALSE(InstanceChannel::sendToPrimary(kName, "x", { juce::File() }, 50));
    const auto start = InstanceChannel::becomePrimaryOrHandOver(kName, "", {}, {});
    EXPECT_EQ(start.outcome, InstanceChannel::Outcome::noGuarantee);
    EXPECT_TRUE(start.message.isNotEmpty());
}

// The runtime folder when it is the user's own and not shared, then the
// private folder under the cache folder.
TEST(InstanceFolder, RuntimeFolderThenPrivateCacheFolder)
{
    const auto base = q480test::makeTempFolder("q480-instance-env");
    const auto runtime = base.getChildFile("runtime");
    const auto cache = base.getChildFile("cache");
    const auto ownCache = cache.getChildFile("q480-" + juce::String(int64_t(geteuid())));
    ASSERT_TRUE(runtime.createDirectory());
    ScopedEnv cacheHome("XDG_CACHE_HOME", cache.getFullPathName());

    struct Case
    {
        const char* what;
        mode_t runtimeMode;
        const char* runtimeVariable; // "" unset, "R" the folder, else as it stands
        bool runtimeUsed;
    };
    const Case cases[] = {
        { "private runtime folder", 0700, "R", true },
        { "group-writable runtime folder", 0770, "R", false },
        { "world-writable runtime folder", 0777, "R", false },
        { "no runtime folder", 0700, "", false },
        { "relative runtime folder", 0700, "relative/run", false },
        { "missing runtime folder", 0700, "/nonexistent/q480-run", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(runtime.getFullPathName().toRawUTF8(), c.runtimeMode), 0);
        const juce::String variable = juce::String(c.runtimeVariable) == "R" ? runtime.getFullPathName() : juce::String(c.runtimeVariable);
        const ScopedEnv env("XDG_RUNTIME_DIR", variable.isEmpty() ? nullptr : variable.toRawUTF8());
        InstanceChannel::Folders expected;
        if (c.runtimeUsed)
            expected.push_back(runtime);
        expected.push_back(ownCache);
        EXPECT_EQ(InstanceChannel::defaultDirectories(), expected);
        struct stat st
        {};
        ASSERT_EQ(lstat(ownCache.getFullPathName().toRawUTF8(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    base.deleteRecursively();
}

// A runtime folder that cannot hold the lock (the lock file is a link or a
// folder, the folder is read-only or gone) or whose socket path is too long
// for a socket address: the guard still holds, through the cache folder or
// /proc/self/fd, and the second start still reaches the first.
TEST(InstanceFolder, BlockedLockAndLongPathsKeepOneInstance)
{
    const auto base = q480test::makeTempFolder("q480-instance-blocked");
    const auto cache = base.getChildFile("cache");
    ASSERT_TRUE(cache.createDirectory());
    ASSERT_EQ(chmod(cache.getFullPathName().toRawUTF8(), 0700), 0);
    const auto lockName = juce::String(kName) + ".lock";

    struct Case
    {
        const char* what;
        std::function<juce::File(const juce::File& runtime)> block; // returns the runtime folder to use
    };
    const Case cases[] = {
        { "lock file is a link", [&](const juce::File& r) {
              symlink("/nonexistent", r.getChildFile(lockName).getFullPathName().toRawUTF8());
              return r; } },
        { "lock file is a folder", [&](const juce::File& r) {
              r.getChildFile(lockName).createDirectory();
              return r; } },
        { "runtime folder is read-only", [&](const juce::File& r) {
              chmod(r.getFullPathName().toRawUTF8(), 0500);
              return r; } },
        { "runtime folder is gone", [&](const juce::File& r) {
              r.deleteRecursively();
              return r; } },
        { "socket path longer than an address", [&](const juce::File& r) {
              auto deep = r;
              for (int i = 0; i < 4; ++i)
                  deep = deep.getChildFile(juce::String::repeatedString("d", 40));
              deep.createDirectory();
              chmod(deep.getFullPathName().toRawUTF8(), 0700);
              return deep; } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto runtime = base.getChildFile("runtime");
        runtime.deleteRecursively();
        ASSERT_TRUE(runtime.createDirectory());
        ASSERT_EQ(chmod(runtime.getFullPathName().toRawUTF8(), 0700), 0);
        const auto folder = c.block(runtime);
        const InstanceChannel::Folders folders { folder, InstanceChannel::privateDirectoryUnder(cache) };

        juce::StringArray received;
        auto first = InstanceChannel::becomePrimaryOrHandOver(
            kName, "", [&](const juce::String& l) { received.add(l); }, folders);
        ASSERT_EQ(first.outcome, InstanceChannel::Outcome::primary);
        ASSERT_NE(first.channel, nullptr);
        EXPECT_TRUE(first.channel->isListening());

        // Run as root, the read-only folder still takes the lock; either way
        // exactly one start runs.
        const auto second = InstanceChannel::becomePrimaryOrHandOver(kName, "/second", {}, folders);
        EXPECT_EQ(second.outcome, InstanceChannel::Outcome::handedOver);
        EXPECT_EQ(second.channel, nullptr);
        pumpUntil([&] { return !received.isEmpty(); });
        EXPECT_EQ(received, juce::StringArray({ "/second" }));
        first.channel.reset();
        chmod(runtime.getFullPathName().toRawUTF8(), 0700);
    }
    base.deleteRecursively();
}

// Eight idle connections from the same user (a full old backlog) neither
// hold up a later start nor make it report success without a hand-over.
TEST_F(Instance, IdleConnectionsDoNotBlockALaterStart)
{
    auto channel = primary();
    ASSERT_NE(channel, nullptr);
    const auto path = socketFile().getFullPathName().toStdString();
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        idle.push_back(fd);
    }
    // Well inside one connection's deadline: served beside the idle ones.
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "beside the idle ones", { dir }, InstanceChannel::connectionDeadlineMs / 2));
    waitForMessages(1);
    EXPECT_EQ(received, juce::StringArray({ "beside the idle ones" }));
    for (int fd : idle)
        close(fd);

    // A primary that takes nothing: the later start ends with a message and
    // a failure, not as if it had handed over.
    channel.reset();
    const auto other = dir.getChildFile("other");
    ASSERT_TRUE(other.createDirectory());
    const int lock = open(other.getChildFile(juce::String(kName) + ".lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX), 0); // held by a "primary" that never listens
    const auto start = InstanceChannel::becomePrimaryOrHandOver(kName, "", {}, { other });
    EXPECT_EQ(start.channel, nullptr);
    EXPECT_EQ(start.outcome, InstanceChannel::Outcome::noHandOver);
    EXPECT_TRUE(start.message.isNotEmpty());
    close(lock);
}
} // namespace
