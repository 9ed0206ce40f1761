// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store against files in a temporary folder, never the user's.
#include "MixerSettings.h"
#include "SettingsXml.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include "ScopedEnv.h"
#include "Waiting.h"
#include "TempFolder.h"
#include "FileLimits.h"

namespace
{
const char* const kVersion = "1.3.0.0";

const std::vector<juce::String> kSavedKeyOrder = {
    "Vol12",
    "Vol34",
    "VolHP",
    "Mute12",
    "Mute34",
    "MuteHP",
    "Output",
    "OutputMonitor",
    "Direct",
    "DirectMonoStereo",
    "PAD1",
    "PAD2",
    "HPF1",
    "HPF2",
    "SR",
    "StartBackground",
    "CurrentVersion",
};

using KeyValues = std::vector<std::pair<juce::String, juce::String>>;

class SettingsStore : public ::testing::Test
{
protected:
    void TearDown() override { dir.deleteRecursively(); }

    juce::PropertiesFile::Options options() const
    {
        auto o = MixerSettings::makeOptions();
        o.folderName = dir.getChildFile("Q480 Control Panel").getFullPathName();
        return o;
    }

    juce::File file() const { return dir.getChildFile("Q480 Control Panel/Q480 Control Panel.settings"); }
    juce::File broken() const { return file().getSiblingFile("Q480 Control Panel.settings.broken"); }

    MixerSettingsHooks hooks()
    {
        return { [this] { return enabled; },
                 [this] { return loginItem; },
                 [this](bool on) {
                     loginCalls.push_back(on);
                     loginItem = on;
                 } };
    }

    std::unique_ptr<MixerSettings> open(const juce::String& version = kVersion)
    {
        return std::make_unique<MixerSettings>(version, hooks(), options());
    }

    void writeFile(const KeyValues& values)
    {
        juce::XmlElement doc("PROPERTIES");
        for (auto& [k, v] : values)
        {
            auto* e = doc.createNewChildElement("VALUE");
            e->setAttribute("name", k);
            e->setAttribute("val", v);
        }
        writeRaw(doc.toString());
    }

    void writeRaw(const juce::String& bytes)
    {
        ASSERT_TRUE(file().getParentDirectory().createDirectory());
        ASSERT_TRUE(file().replaceWithText(bytes, false, false, nullptr));
    }

    juce::MemoryBlock bytes() const
    {
        juce::MemoryBlock block;
        file().loadFileAsData(block);
        return block;
    }

    // The file's keys and values, in file order; empty when it is not a
    // properties document.
    KeyValues readFile() const
    {
        KeyValues out;
        // The framework's parser would take minutes over the many-keys file.
        juce::MemoryBlock block;
        std::vector<SettingsXmlEntry> entries;
        if (file().loadFileAsData(block) && parseSettingsXml(block.toString().toStdString(), entries))
            for (auto& e : entries)
                out.emplace_back(juce::String::fromUTF8(e.name.c_str()), juce::String::fromUTF8(e.value.c_str()));
        return out;
    }

    static juce::String valueOf(const KeyValues& kv, const juce::String& key)
    {
        for (auto& [k, v] : kv)
            if (k == key)
                return v;
        return "<missing>";
    }

    static std::vector<juce::String> keysOf(const KeyValues& kv)
    {
        std::vector<juce::String> keys;
        for (auto& p : kv)
            keys.push_back(p.first);
        return keys;
    }

    // A record whose every field holds a marker, to see which ones restore touches.
    static VELTRIX_MIXER markedRecord()
    {
        VELTRIX_MIXER m;
        m.firmwareMajor = 1;
        m.firmwareMinor = 2;
        m.vol12 = m.vol34 = m.volHP = 7;
        m.levelOutL = m.levelOutR = m.levelIn1 = m.levelIn2 = 9;
        m.direct = m.pad1 = m.pad2 = m.hpf1 = m.hpf2 = 7;
        m.output = m.mute12 = m.mute34 = m.muteHP = m.outputMonitor = m.directMonoStereo = 7;
        m.midiActivity = 3;
        m.phantom48V = 1;
        m.refreshCount = 5;
        m.sampleRate = 7;
        return m;
    }

    static void expectDefaults(const VELTRIX_MIXER& m)
    {
        EXPECT_EQ(m.vol12, 39936);
        EXPECT_EQ(m.vol34, 39936);
        EXPECT_EQ(m.volHP, 39936);
        for (int32_t v : { int32_t(m.mute12), int32_t(m.mute34), int32_t(m.muteHP), int32_t(m.output),
                           int32_t(m.outputMonitor), int32_t(m.direct), int32_t(m.directMonoStereo),
                           int32_t(m.pad1), int32_t(m.pad2), int32_t(m.hpf1), int32_t(m.hpf2) })
            EXPECT_EQ(v, 0);
        EXPECT_EQ(m.sampleRate, 96000);
    }

    static void expectUntouchedNonSettings(const VELTRIX_MIXER& m)
    {
        EXPECT_EQ(m.firmwareMajor, 1);
        EXPECT_EQ(m.firmwareMinor, 2);
        EXPECT_EQ(m.levelOutL, 9);
        EXPECT_EQ(m.levelIn2, 9);
        EXPECT_EQ(m.midiActivity, 3);
        EXPECT_EQ(m.phantom48V, 1);
        EXPECT_EQ(m.refreshCount, 5);
    }

    juce::File dir = q480test::makeTempFolder("q480-settings-test");
    bool enabled = true;
    bool loginItem = false;
    std::vector<bool> loginCalls;
};

TEST(SettingsOptions, AreTheSettingsFileOptions)
{
    const auto o = MixerSettings::makeOptions();
    EXPECT_EQ(o.applicationName, "Q480 Control Panel");
    EXPECT_EQ(o.filenameSuffix, ".settings");
    EXPECT_EQ(o.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE(o.commonToAllUsers);
    EXPECT_FALSE(o.ignoreCaseOfKeyNames);
    EXPECT_FALSE(o.doNotSave);
    EXPECT_EQ(o.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ(o.processLock, nullptr);
    EXPECT_TRUE(juce::File::isAbsolutePath(o.folderName));
}

TEST(SettingsOptions, FileLiesInTheUserConfigFolder)
{
    {
        const ScopedEnv config("XDG_CONFIG_HOME", "/tmp/q480-xdg-config");
        EXPECT_EQ(MixerSettings::makeOptions().getDefaultFile().getFullPathName(),
                  "/tmp/q480-xdg-config/Q480 Control Panel/Q480 Control Panel.settings");
    }

    // Unset, or not absolute (which the XDG rule says to ignore): ~/.config.
    const auto home = juce::File("~/.config/Q480 Control Panel/Q480 Control Panel.settings");
    {
        const ScopedEnv config("XDG_CONFIG_HOME", "relative/dir");
        EXPECT_EQ(MixerSettings::makeOptions().getDefaultFile(), home);
    }
    const ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(MixerSettings::makeOptions().getDefaultFile(), home);
}

TEST(SettingsValues, CStyleIntegerConversion)
{
    const std::pair<const char*, int32_t> cases[] = {
        { "44100", 44100 },
        { "44100abc", 44100 },
        { "abc", 0 },
        { "", 0 },
        { "  12", 12 },
        { "-5", -5 },
        { "+7", 7 },
        { "0x10", 0 },
        { "1e3", 1 },
        { "12.9", 12 },
        { "- 5", 0 },
        { "99999999999", 2147483647 },
        { "-99999999999", -2147483647 - 1 },
        { "2147483647", 2147483647 },
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ(settingsIntValue(text), expected) << '"' << text << '"';
}

// First run: no file. The login item is made, the record gets the defaults,
// and the next save writes all 17 keys, in order, when the store closes.
TEST_F(SettingsStore, FirstRunGivesDefaultsAndCreatesLoginItem)
{
    auto m = markedRecord();
    {
        auto store = open();
        store->restoreMixerProperties(&m);
        EXPECT_EQ(loginCalls, std::vector<bool> { true });
        expectDefaults(m);
        expectUntouchedNonSettings(m);
        EXPECT_EQ(store->windowPosition(), "");

        store->saveMixerProperties(m);
        EXPECT_FALSE(file().exists()) << "written only after the save delay or at close";
    }
    const auto kv = readFile();
    EXPECT_EQ(keysOf(kv), kSavedKeyOrder);
    EXPECT_EQ(valueOf(kv, "Vol12"), "39936");
    EXPECT_EQ(valueOf(kv, "SR"), "96000");
    EXPECT_EQ(valueOf(kv, "StartBackground"), "1");
    EXPECT_EQ(valueOf(kv, "CurrentVersion"), kVersion);

    // Same version next time: no reset, no login-item call, values as stored.
    loginItem = false;
    loginCalls.clear();
    VELTRIX_MIXER again;
    open()->restoreMixerProperties(&again);
    EXPECT_TRUE(loginCalls.empty());
    expectDefaults(again);
}

// Each mixer value is checked against what a Q480 can report when read: any
// value a device can send comes back as stored (the record shows and sends it
// as the device reported it); one no device can send takes that key's
// default, and only that key's.
TEST_F(SettingsStore, OutOfRangeValuesTakeTheirKeysDefault)
{
    struct Case
    {
        const char* key;
        const char* stored;
        int32_t restored;
    };
    const Case cases[] = {
        { "Vol12", "abc", 0 },       // not a number reads 0: the word of step 0
        { "Vol12", "-1", 39936 },    // would be 0xFFFF on the wire
        { "Vol12", "65536", 39936 }, // past 16 bits: would be sent as 0x0000
        { "Vol12", "4660", 4660 },   // 0x1234, no step of the knob has it
        { "Vol34", "65280", 65280 }, // 0xFF00, step 2
        { "Vol34", "65535", 65535 },
        { "Vol34", "32512", 32512 }, // 0x7F00, as the device's knob reports it
        { "VolHP", "768", 768 },     // 0x0300, the last step
        { "VolHP", "0", 0 },
        { "VolHP", "12345", 12345 },
        { "Output", "2", 2 },
        { "Output", "-1", 0 },
        { "Output", "258", 0 }, // would be sent as 2
        { "Output", "7", 7 },   // no output lamp lit
        { "Output", "255", 255 },
        { "Mute12", "1", 1 },
        { "MuteHP", " 2", 2 },
        { "Mute34", "256", 0 }, // would be sent as 0
        { "PAD1", "-1", 0 },
        { "HPF1", "255", 255 },
        { "DirectMonoStereo", "255", 255 },
        { "SR", "44100abc", 44100 },
        { "SR", "192000", 192000 },
        { "SR", "44101", 96000 },
        { "SR", "0", 96000 },
        { "SR", "99999999999", 96000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.key) + "=" + c.stored);
        writeFile({ { "CurrentVersion", kVersion }, { c.key, c.stored }, { "PAD2", "1" } });
        auto m = markedRecord();
        open()->restoreMixerProperties(&m);
        EXPECT_TRUE(loginCalls.empty());
        for (const auto& key : mixerKeys)
        {
            const int32_t expected = juce::String(key.name) == c.key    ? c.restored
                                     : juce::String(key.name) == "PAD2" ? 1
                                                                        : key.defaultValue;
            EXPECT_EQ(int32_t(m.*key.field), expected) << key.name;
        }
        expectUntouchedNonSettings(m);
    }
}

// Another version wrote the file: its mixer keys go (on disk at once), the
// window position and keys this program does not own stay.
TEST_F(SettingsStore, OtherVersionDiscardsMixerKeysOnly)
{
    writeFile({ { "WindowPosition", "100 200 610 508" }, { "Vol12", "100" }, { "SR", "44100" }, { "Mute12", "1" }, { "StartBackground", "1" }, { "CurrentVersion", "1.2.0.0" }, { "SomeoneElses", "kept" } });
    auto m = markedRecord();
    auto store = open();
    store->restoreMixerProperties(&m);
    expectDefaults(m);
    EXPECT_EQ(loginCalls, std::vector<bool> { true });

    const auto kv = readFile();
    EXPECT_EQ(keysOf(kv), (std::vector<juce::String> { "WindowPosition", "SomeoneElses" }));
    EXPECT_EQ(valueOf(kv, "SomeoneElses"), "kept");
    EXPECT_EQ(store->windowPosition(), "100 200 610 508");

    store->saveMixerProperties(m);
    store.reset();
    EXPECT_EQ(valueOf(readFile(), "SomeoneElses"), "kept");
    EXPECT_EQ(valueOf(readFile(), "CurrentVersion"), kVersion);
}

// "StartBackground" 0 from another version: the login item is neither made
// nor removed, whether or not it exists.
TEST_F(SettingsStore, StartBackgroundZeroLeavesLoginItemAlone)
{
    for (bool exists : { false, true })
    {
        writeFile({ { "StartBackground", "0" }, { "CurrentVersion", "1.0" } });
        loginItem = exists;
        loginCalls.clear();
        VELTRIX_MIXER m;
        open()->restoreMixerProperties(&m);
        EXPECT_TRUE(loginCalls.empty()) << "login item existed: " << exists;
        EXPECT_EQ(loginItem, exists);
        expectDefaults(m);
    }
    // StartBackground 1 with an existing login item: nothing to make.
    writeFile({ { "StartBackground", "1" }, { "CurrentVersion", "1.0" } });
    loginItem = true;
    loginCalls.clear();
    VELTRIX_MIXER m;
    open()->restoreMixerProperties(&m);
    EXPECT_TRUE(loginCalls.empty());
}

TEST_F(SettingsStore, SaveWritesFieldsAndLoginItemState)
{
    VELTRIX_MIXER m;
    m.vol12 = 1;
    m.vol34 = 2;
    m.volHP = 3;
    m.mute12 = 4;
    m.mute34 = 5;
    m.muteHP = 6;
    m.output = 7;
    m.outputMonitor = 8;
    m.direct = 9;
    m.directMonoStereo = 10;
    m.pad1 = 11;
    m.pad2 = 12;
    m.hpf1 = 13;
    m.hpf2 = -14;
    m.sampleRate = 44100;
    loginItem = false;
    {
        auto store = open();
        store->saveMixerProperties(m);
        EXPECT_TRUE(store->flush());
    }
    const auto kv = readFile();
    EXPECT_EQ(keysOf(kv), kSavedKeyOrder);
    const char* expected[] = { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "-14", "44100", "0", kVersion };
    for (size_t i = 0; i < kSavedKeyOrder.size(); ++i)
        EXPECT_EQ(kv[i].second, expected[i]) << kSavedKeyOrder[i];

    // Round trip through the store: what a device can report comes back as
    // saved, the rest as its key's default.
    VELTRIX_MIXER back;
    open()->restoreMixerProperties(&back);
    for (auto f : { &VELTRIX_MIXER::vol12, &VELTRIX_MIXER::output, &VELTRIX_MIXER::mute12, &VELTRIX_MIXER::hpf1,
                    &VELTRIX_MIXER::sampleRate, &VELTRIX_MIXER::directMonoStereo })
        EXPECT_EQ(back.*f, m.*f);
    EXPECT_EQ(back.hpf2, 0);
}

// The gate: while the panel is disabled a save changes nothing, not even
// the file's bytes, and creates no file.
TEST_F(SettingsStore, SavingWhileDisabledLeavesFileUntouched)
{
    enabled = false;
    VELTRIX_MIXER m;
    m.vol12 = 5;
    open()->saveMixerProperties(m);
    EXPECT_FALSE(file().exists());

    writeFile({ { "Vol12", "100" }, { "CurrentVersion", "0.9" }, { "Other", "x" } });
    const auto before = bytes();
    {
        auto store = open();
        store->saveMixerProperties(m);
        EXPECT_TRUE(store->flush());
    }
    EXPECT_EQ(bytes(), before);
}

// resetMixer removes the mixer keys on disk at once and closes the file: the
// next access reads it afresh.
TEST_F(SettingsStore, ResetRemovesMixerKeysAndRereadsFromDisk)
{
    writeFile({ { "Vol12", "100" }, { "SR", "44100" }, { "CurrentVersion", kVersion }, { "StartBackground", "0" }, { "WindowPosition", "1 2 3 4" } });
    auto store = open();
    store->resetMixer();
    EXPECT_EQ(keysOf(readFile()), std::vector<juce::String> { "WindowPosition" });

    writeFile({ { "WindowPosition", "5 6 7 8" }, { "CurrentVersion", kVersion }, { "Vol12", "65280" } });
    EXPECT_EQ(store->windowPosition(), "5 6 7 8");
    VELTRIX_MIXER m;
    store->restoreMixerProperties(&m);
    EXPECT_EQ(m.vol12, 65280);
    EXPECT_TRUE(loginCalls.empty());
}

// A file that cannot be read gives the defaults (as a first run) and is
// replaced whole, as a valid file, by the next save.
TEST_F(SettingsStore, UnreadableFileGivesDefaultsAndIsRewritten)
{
    const juce::String valid = R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="Vol12" val="100"/>
  <VALUE name="CurrentVersion" val="1.3.0.0"/>
</PROPERTIES>
)";
    const std::pair<const char*, juce::String> cases[] = {
        { "empty", "" },
        { "not XML", "Vol12=100\nSR=44100\n" },
        { "truncated", valid.substring(0, valid.indexOf("CurrentVersion")) },
        { "truncated before the end tag", valid.substring(0, valid.indexOf("</PROPERTIES>")) },
        { "other root element", "<SETTINGS><VALUE name=\"Vol12\" val=\"100\"/></SETTINGS>" },
        { "binary noise", juce::String::fromUTF8("\x01\xff\xfe\x00", 4) + "\x7f<<<>>>" },
    };
    for (auto& [what, bytes] : cases)
    {
        SCOPED_TRACE(what);
        for (auto& f : file().getParentDirectory().findChildFiles(juce::File::findFiles, false))
            f.deleteFile();
        writeRaw(bytes);
        juce::MemoryBlock original;
        file().loadFileAsData(original);
        loginItem = false;
        loginCalls.clear();
        auto m = markedRecord();
        {
            auto store = open();
            store->restoreMixerProperties(&m);
            expectDefaults(m);
            EXPECT_EQ(loginCalls, std::vector<bool> { true });
            EXPECT_EQ(store->windowPosition(), "");
            store->saveMixerProperties(m);
        }
        EXPECT_EQ(keysOf(readFile()), kSavedKeyOrder);
        // The broken file is kept beside the new one, byte for byte; an
        // empty one holds nothing to keep.
        juce::MemoryBlock kept;
        EXPECT_EQ(broken().loadFileAsData(kept), original.getSize() > 0);
        EXPECT_EQ(kept, original);
    }
}

// Cutting the file anywhere never crashes and never yields a value that the
// file did not hold.
TEST_F(SettingsStore, FileCutAtAnyLengthIsHandled)
{
    writeFile({ { "CurrentVersion", kVersion }, { "Vol12", "100" }, { "SR", "44100" }, { "WindowPosition", "1 2 3 4" } });
    juce::MemoryBlock whole;
    ASSERT_TRUE(file().loadFileAsData(whole));
    for (size_t n = 0; n < whole.getSize(); ++n)
    {
        ASSERT_TRUE(file().replaceWithData(whole.getData(), n));
        VELTRIX_MIXER m;
        auto store = open();
        store->restoreMixerProperties(&m);
        ASSERT_TRUE(m.vol12 == 39936 || m.vol12 == 100) << n;
        ASSERT_TRUE(m.sampleRate == 96000 || m.sampleRate == 44100) << n;
        const auto pos = store->windowPosition();
        ASSERT_TRUE(pos == "" || pos == "1 2 3 4") << n;
    }
}

// The save delay is the store's own timer: a change is written once the
// delay has passed on the message loop.
TEST_F(SettingsStore, ChangeIsWrittenAfterTheSaveDelay)
{
    auto o = options();
    o.millisecondsBeforeSaving = 20;
    MixerSettings store(kVersion, hooks(), o);
    store.savedWindowPosition("10 20 30 40");
    EXPECT_FALSE(file().exists());
    pumpUntil([&] { return file().exists(); });
    EXPECT_EQ(valueOf(readFile(), "WindowPosition"), "10 20 30 40");

    // Any other key is written the same way.
    store.setValue("SomeoneElses", "y");
    pumpUntil([&] { return valueOf(readFile(), "SomeoneElses") == "y"; });
    EXPECT_EQ(valueOf(readFile(), "SomeoneElses"), "y");
}

// A window position the user typed by hand is text: stored and read back as
// it stands, whatever it holds.
TEST_F(SettingsStore, WindowPositionIsStoredVerbatim)
{
    const juce::String values[] = { "fs 0 0 1280 1024",
                                    "-5 -9999999999 0 0",
                                    "<b>not</b> a position",
                                    "",
                                    "a \"quoted\" & <odd> value\n",
                                    "tab\there\r\nand 'apostrophes' &amp; &#65;",
                                    juce::String::fromUTF8("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9a") };
    for (auto& v : values)
    {
        open()->savedWindowPosition(v);
        EXPECT_EQ(open()->windowPosition(), v);
    }
}

using q480test::FileSizeLimit;

// A write that fails part-way (the disk fills, a size limit) or a process
// killed in mid-write leaves the old file exactly as it was; the changes stay
// pending and a later save writes them.
TEST_F(SettingsStore, FailedOrInterruptedWriteKeepsTheOldFile)
{
    writeFile({ { "CurrentVersion", kVersion }, { "Vol12", "100" }, { "Other", "x" } });
    const auto before = bytes();
    VELTRIX_MIXER m;
    m.vol12 = 200;
    const auto folder = file().getParentDirectory();

    // Killed while writing: with a size limit of 0 the first write() raises
    // SIGXFSZ, which ends the process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        std::signal(SIGXFSZ, SIG_DFL);
        MixerSettings store(kVersion, hooks(), options());
        store.saveMixerProperties(m);
        FileSizeLimit limit(0);
        store.flush();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    EXPECT_EQ(bytes(), before);
    // The dead writer's temporary file goes at the next run's first access.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 2);
    EXPECT_EQ(open()->value("Vol12"), "100");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1) << "the temporary file is still there";

    // A short write in this process: the limit cuts the write in the middle.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    {
        auto store = open();
        store->saveMixerProperties(m);
        {
            FileSizeLimit limit(before.getSize() / 2);
            EXPECT_FALSE(store->flush());
        }
        EXPECT_EQ(bytes(), before);
        EXPECT_TRUE(store->flush());
    }
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(valueOf(readFile(), "Vol12"), "200");
    EXPECT_EQ(valueOf(readFile(), "Other"), "x");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1) << "no temporary file left behind";
}

// Hostile files, made here: each gives the defaults at once, never a crash,
// a hang or unbounded memory; a readable one keeps its keys, a broken one is
// kept aside when the first save replaces it.
TEST_F(SettingsStore, HostileFilesAreReadBoundedOrSetAside)
{
    const auto validWith = [](const juce::String& middle) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"CurrentVersion\" val=\""
               + juce::String(kVersion) + "\"/>\n  <VALUE name=\"Vol12\" val=\"768\"/>\n" + middle + "</PROPERTIES>\n";
    };
    struct Case
    {
        const char* what;
        std::function<void()> make;
        bool readable; // its values count and it is not set aside
    };
    const Case cases[] = {
        { "30,000 nested elements",
          [&] { writeRaw(validWith(juce::String::repeatedString("<a>", 30000) + juce::String::repeatedString("</a>", 30000))); },
          false },
        { "65 nested elements",
          [&] { writeRaw(validWith(juce::String::repeatedString("<a>", 65) + juce::String::repeatedString("</a>", 65))); },
          false },
        { "60 nested elements", [&] { writeRaw(validWith(juce::String::repeatedString("<a>", 60) + juce::String::repeatedString("</a>", 60))); },
          true },
        { "compressed binary form",
          [&] {
              juce::MemoryOutputStream out;
              out.writeInt(int('C') | int('R') << 8 | int('O') << 16 | int('P') << 24);
              {
                  juce::GZIPCompressorOutputStream zip(out, 9);
                  juce::HeapBlock<char> zeros(1 << 20, true);
                  for (int i = 0; i < 16; ++i)
                      zip.write(zeros, 1 << 20);
              }
              ASSERT_TRUE(file().getParentDirectory().createDirectory());
              ASSERT_TRUE(file().replaceWithData(out.getData(), out.getDataSize()));
          },
          false },
        { "20,000 keys",
          [&] {
              juce::String many;
              for (int i = 0; i < 20000; ++i)
                  many << "<VALUE name=\"k" << i << "\" val=\"" << i << "\"/>";
              writeRaw(validWith(many + "<VALUE name=\"Vol12\" val=\"1536\"/>"));
          },
          true },
        { "larger than the cap",
          [&] { writeRaw(validWith("<!--" + juce::String::repeatedString("x", int(MixerSettings::maxFileBytes)) + "-->")); },
          false },
        { "a FIFO", [&] {
             ASSERT_TRUE(file().getParentDirectory().createDirectory());
             ASSERT_EQ(mkfifo(file().getFullPathName().toRawUTF8(), 0600), 0);
         },
          false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        dir.deleteRecursively();
        ASSERT_TRUE(dir.createDirectory());
        c.make();
        auto m = markedRecord();
        {
            auto store = open();
            store->restoreMixerProperties(&m);
            if (c.readable)
            {
                EXPECT_TRUE(loginCalls.empty());
                EXPECT_TRUE(m.vol12 == 768 || m.vol12 == 1536);
            }
            else
                expectDefaults(m);
            loginCalls.clear();
            m.vol34 = 0xFF00;
            store->saveMixerProperties(m);
        }
        EXPECT_EQ(valueOf(readFile(), "Vol34"), "65280");
        EXPECT_EQ(broken().exists(), !c.readable);
        if (juce::String(c.what) == "20,000 keys")
        {
            // A later duplicate stands for the key; the others stay.
            VELTRIX_MIXER back;
            open()->restoreMixerProperties(&back);
            EXPECT_EQ(back.vol12, 1536);
            EXPECT_EQ(readFile().size(), 20000u + kSavedKeyOrder.size());
        }
    }
}

// A file at and around the reader's limit, its many keys not ours, with LF
// line ends and values that take more room when written (quotes, line ends):
// however often it is saved and read again, it stays readable and no setting
// of ours is lost; keys not ours are left out from where the limit is reached.
TEST_F(SettingsStore, FileNearTheSizeLimitKeepsEverySettingOverSavesAndRestarts)
{
    for (int64_t slack : { int64_t(0), int64_t(1), int64_t(40), int64_t(5000) })
    {
        SCOPED_TRACE("bytes below the limit: " + juce::String(slack));
        dir.deleteRecursively();
        ASSERT_TRUE(dir.createDirectory());
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                           "  <VALUE name=\"CurrentVersion\" val=\"1.3.0.0\"/>\n  <VALUE name=\"WindowPosition\" val=\"1 2 3 4\"/>\n"
                           "  <VALUE name=\"Vol12\" val=\"32512\"/>\n";
        const std::string tail = "</PROPERTIES>\n";
        const auto target = size_t(MixerSettings::maxFileBytes - slack);
        for (int i = 0; text.size() + tail.size() + 80 < target; ++i)
            text += i % 2 == 0 ? "  <VALUE name=\"k" + std::to_string(i) + "\" val=\"" + std::to_string(i) + "\"/>\n"
                               : "  <VALUE name='q" + std::to_string(i) + "' val='\"a\nb\"'/>\n";
        const std::string comment = "<!--" + std::string(target - text.size() - tail.size() - 8, 'x') + "-->\n";
        text += comment + tail;
        ASSERT_EQ(text.size(), target);
        writeRaw(juce::String::fromUTF8(text.data(), int(text.size())));

        VELTRIX_MIXER m;
        open()->restoreMixerProperties(&m);
        ASSERT_EQ(m.vol12, 32512) << "the file as made is readable";
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE("round " + juce::String(round));
            m.vol34 = 0x1234 + round;
            m.muteHP = 200 + round;
            m.output = round;
            {
                auto store = open();
                store->saveMixerProperties(m);
                store->savedWindowPosition("10 20 610 " + juce::String(508 + round));
                ASSERT_TRUE(store->flush());
            }
            ASSERT_LE(file().getSize(), MixerSettings::maxFileBytes);
            ASSERT_FALSE(broken().exists()) << "the file written was refused when read";
            VELTRIX_MIXER back;
            auto store = open();
            store->restoreMixerProperties(&back);
            EXPECT_TRUE(loginCalls.empty()) << "read as another version's file";
            for (const auto& key : mixerKeys)
                EXPECT_EQ(int32_t(back.*key.field), int32_t(m.*key.field)) << key.name;
            EXPECT_EQ(store->windowPosition(), "10 20 610 " + juce::String(508 + round));
            EXPECT_EQ(store->value("k0"), "0") << "the first keys not ours stay";
            EXPECT_EQ(store->value("q1"), "\"a\nb\"");
        }
    }
}

// Temporary files of saves cut short (this version's and earlier ones'
// shorter names) are removed at the first access; nothing else is.
TEST_F(SettingsStore, TemporaryFilesOfInterruptedSavesAreRemovedAtTheNextStart)
{
    writeFile({ { "CurrentVersion", kVersion }, { "Vol12", "768" } });
    const auto folder = file().getParentDirectory();
    const char* temporary[] = { ".Q480 Control Panel.settings.0a1b2c3d", ".Q480 Control Panel.settings.7f",
                                ".Q480 Control Panel.settings.FFFFFFFF" };
    const char* others[] = { ".Q480 Control Panel.settings.keep", ".Q480 Control Panel.settings.123456789",
                             "Q480 Control Panel.settings.0a1b2c3d", ".Other.settings.0a1b2c3d" };
    for (auto* name : temporary)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("<PROPERTIES>"));
    for (auto* name : others)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("mine"));
    ASSERT_TRUE(folder.getChildFile(".Q480 Control Panel.settings.deadbeef").createDirectory());

    VELTRIX_MIXER m;
    open()->restoreMixerProperties(&m);
    EXPECT_EQ(m.vol12, 768);
    for (auto* name : temporary)
        EXPECT_FALSE(folder.getChildFile(name).exists()) << name;
    for (auto* name : others)
        EXPECT_TRUE(folder.getChildFile(name).exists()) << name;
    EXPECT_TRUE(folder.getChildFile(".Q480 Control Panel.settings.deadbeef").isDirectory()) << "not a file of ours";
}

// A broken file is kept aside once, however often the save that replaces it
// fails (a full disk), and a later broken file replaces the copy: one copy,
// the newest.
TEST_F(SettingsStore, OneCopyOfABrokenFileIsKeptTheNewest)
{
    const auto folder = file().getParentDirectory();
    writeRaw("first broken file");
    VELTRIX_MIXER m;
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    {
        auto store = open();
        store->restoreMixerProperties(&m);
        store->saveMixerProperties(m);
        {
            FileSizeLimit limit(10); // every write fails part-way
            for (int i = 0; i < 5; ++i)
                EXPECT_FALSE(store->flush());
        }
        EXPECT_EQ(file().loadFileAsString(), "first broken file");
        EXPECT_TRUE(store->flush());
    }
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(broken().loadFileAsString(), "first broken file");
    EXPECT_EQ(keysOf(readFile()), kSavedKeyOrder);

    writeRaw("second broken file");
    {
        auto store = open();
        store->restoreMixerProperties(&m);
        store->saveMixerProperties(m);
    }
    EXPECT_EQ(broken().loadFileAsString(), "second broken file");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 2)
        << "the settings and one broken copy, nothing else";
}

using q480test::dropFilePermissionOverride;

// How the file is written: through a symbolic link to its target, with the
// file's own permission bits, and an unreadable file kept aside first.
TEST_F(SettingsStore, WritesKeepLinksModesAndUnreadableFiles)
{
    VELTRIX_MIXER m;
    m.vol12 = 0xFF80;

    // A dotfile manager's link: the target is updated, the link stays.
    const auto dotfiles = dir.getChildFile("dotfiles");
    ASSERT_TRUE(dotfiles.createDirectory());
    const auto target = dotfiles.getChildFile("q480.settings");
    ASSERT_TRUE(target.replaceWithText("<PROPERTIES><VALUE name=\"Mine\" val=\"1\"/></PROPERTIES>"));
    ASSERT_TRUE(file().getParentDirectory().createDirectory());
    ASSERT_EQ(symlink("../dotfiles/q480.settings", file().getFullPathName().toRawUTF8()), 0);
    chmod(target.getFullPathName().toRawUTF8(), 0640);
    open()->saveMixerProperties(m);
    struct stat st
    {};
    ASSERT_EQ(lstat(file().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const auto linked = juce::parseXMLIfTagMatches(target, "PROPERTIES");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->getNumChildElements(), int(kSavedKeyOrder.size()) + 1);
    ASSERT_EQ(stat(target.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dotfiles.getNumberOfChildFiles(juce::File::findFiles), 1) << "no temporary file left behind";
    EXPECT_EQ(file().getParentDirectory().getNumberOfChildFiles(juce::File::findFiles), 1);
    ASSERT_TRUE(file().deleteFile());

    // A read-only file stays read-only.
    writeFile({ { "CurrentVersion", kVersion } });
    chmod(file().getFullPathName().toRawUTF8(), 0444);
    open()->saveMixerProperties(m);
    EXPECT_EQ(valueOf(readFile(), "Vol12"), "65408");
    ASSERT_EQ(stat(file().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);

    // A file this user may not read: defaults, then the file is kept aside
    // whole before the first save, and the new one is readable again. In a
    // child, which can give up root's override of permissions.
    writeFile({ { "CurrentVersion", kVersion }, { "Vol12", "768" }, { "Other", "x" } });
    const auto before = bytes();
    chmod(file().getFullPathName().toRawUTF8(), 0200);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (geteuid() == 0 && !dropFilePermissionOverride())
            _exit(2);
        VELTRIX_MIXER got;
        auto store = open();
        store->restoreMixerProperties(&got);
        store->saveMixerProperties(got);
        _exit(got.vol12 == 39936 && store->flush() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    juce::MemoryBlock kept;
    ASSERT_TRUE(broken().loadFileAsData(kept));
    EXPECT_EQ(kept, before);
    ASSERT_EQ(stat(file().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(valueOf(readFile(), "Vol12"), "39936");
}
} // namespace
