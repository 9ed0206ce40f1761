// The single-instance channel, in a private temporary folder.
#include "platform/InstanceChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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
            dir);
    }

    // Pumps the message loop until n messages have arrived (or 10 s passed).
    void waitForMessages(int n)
    {
        for (int i = 0; i < 1000 && received.size() < n; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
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
            if (InstanceChannel::sendToPrimary(kName, "/start " + juce::String(i), dir))
                ++delivered;
        });
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "/default x", dir));
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "", dir)) << "a start with no arguments";
    for (auto& t : starts)
        t.join();
    EXPECT_EQ(delivered.load(), 4);

    // The combined call hands over too while the primary runs.
    EXPECT_EQ(InstanceChannel::becomePrimaryOrHandOver(kName, juce::String::fromUTF8(u8"/d\u00e9faut"), {}, dir),
              nullptr);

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
    EXPECT_FALSE(InstanceChannel::sendToPrimary(kName, "x", dir, 100)) << "nobody listens on a stale socket";

    auto channel = primary();
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(channel->isListening());
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "after the crash", dir));
    waitForMessages(1);
    EXPECT_EQ(received, juce::StringArray({ "after the crash" }));

    // A primary that ends cleanly removes its socket; the next start is primary.
    channel.reset();
    EXPECT_FALSE(socketFile().exists());
    EXPECT_FALSE(InstanceChannel::sendToPrimary(kName, "x", dir, 100));
    auto next = InstanceChannel::becomePrimaryOrHandOver(kName, "", {}, dir);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->isListening());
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
    EXPECT_FALSE(InstanceChannel::sendToPrimary(kName, juce::String::repeatedString("b", 70000), dir));

    const int stalled = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "good", dir, 10000));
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
    EXPECT_TRUE(InstanceChannel::sendToPrimary(kName, "own user", dir));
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

    // No usable folder: the program still starts, without the hand-over.
    auto channel = InstanceChannel::tryBecomePrimary(kName, {}, juce::File());
    ASSERT_NE(channel, nullptr);
    EXPECT_FALSE(channel->isListening());
    EXPECT_FALSE(InstanceChannel::sendToPrimary(kName, "x", juce::File(), 50));
}

TEST(InstanceFolder, DefaultIsTheRuntimeFolder)
{
    const auto saved = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
    const bool wasSet = std::getenv("XDG_RUNTIME_DIR") != nullptr;

    const auto tmp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    setenv("XDG_RUNTIME_DIR", tmp.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ(InstanceChannel::defaultDirectory(), tmp);

    unsetenv("XDG_RUNTIME_DIR");
    const juce::File fallback("/tmp/q480-" + juce::String(int64_t(geteuid())));
    const bool existed = fallback.exists();
    EXPECT_EQ(InstanceChannel::defaultDirectory(), fallback);
    if (!existed)
        fallback.deleteFile(); // an empty folder this test made

    if (wasSet)
        setenv("XDG_RUNTIME_DIR", saved.toRawUTF8(), 1);
}
} // namespace
