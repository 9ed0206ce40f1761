// SPDX-License-Identifier: GPL-3.0-or-later
// The preset file: what is written reads back the same, and every kind of
// bad file is refused whole with a message that says what is wrong.
#include "FileLimits.h"
#include "VolumeScale.h"
#include "MixerPreset.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Takes one sample mixer state through MixerPreset's text form and files, then damages the text,
// the path or the disk conditions and checks the refusal. Loading and parsing give a result
// holding either a preset or an error, while save() returns its error, empty on success. The tests
// share no state beyond this sample, and those that write files work in a temporary folder they
// delete at the end. The key table's ranges, which decide what a value may be, are tested directly
// as well.
MixerPreset samplePreset()
{
    VELTRIX_MIXER m;
    m.vol12 = 0xEC00; // step 40
    m.vol34 = 0x0300; // step 296
    m.volHP = 0;      // step 0
    m.mute34 = 1;
    m.output = 2;
    m.outputMonitor = 1;
    m.directMonoStereo = 1;
    m.pad2 = 1;
    m.hpf1 = 1;
    m.sampleRate = 48000;
    m.firmwareMajor = 1;
    m.firmwareMinor = 3;
    m.levelIn1 = 5; // not part of a preset
    return MixerPreset::fromMixer(m);
}

TEST(PresetFormat, RoundTripThroughTextAndFile)
{
    const auto preset = samplePreset();
    const auto text = preset.toText();
    EXPECT_TRUE(text.contains("FormatVersion=1\n"));
    EXPECT_TRUE(text.contains("Firmware=1.3\n"));
    // Volumes are written in decimal as the whole 16-bit word: 0xEC00 is 236 * 256 = 60416.
    EXPECT_TRUE(text.contains("Vol12=60416\n"));
    EXPECT_TRUE(text.contains("SR=48000\n"));

    const auto parsed = MixerPreset::fromText(text);
    ASSERT_TRUE(parsed.preset) << parsed.error;
    EXPECT_EQ(*parsed.preset, preset);

    const auto folder = q480test::makeTempFolder("q480-preset");
    const auto file = folder.getChildFile("live set.q480preset");
    EXPECT_EQ(preset.save(file), "");
    const auto loaded = MixerPreset::load(file);
    ASSERT_TRUE(loaded.preset) << loaded.error;
    EXPECT_EQ(*loaded.preset, preset);

    VELTRIX_MIXER target;
    // Differs from the 5 in the sample's source, so both a copied level and one reset to zero
    // would show.
    target.levelIn1 = 9;
    loaded.preset->applyTo(target);
    EXPECT_EQ(target.vol12, 0xEC00);
    EXPECT_EQ(target.output, 2);
    EXPECT_EQ(target.sampleRate, 48000);
    EXPECT_EQ(target.levelIn1, 9) << "a preset touched a field it does not hold";
    EXPECT_EQ(target.firmwareMajor, 0) << "a preset set the firmware version";
    folder.deleteRecursively();
}

TEST(PresetFormat, CommentsBlankLinesSpacesAndKeyOrderAreFree)
{
    auto lines = juce::StringArray::fromLines(samplePreset().toText());
    lines.removeEmptyStrings();
    // Puts the keys in the opposite order to the one toText() writes, so parsing cannot lean on
    // that order.
    std::reverse(lines.begin(), lines.end());
    lines.insert(0, "");
    lines.insert(1, "  # mine  ");
    // After the two inserts, index 2 is the first key line and index 3 the second; this one gets
    // spaces at both ends and around its equals sign.
    lines.set(3, "  " + lines[3].replace("=", " = ") + "  ");
    // Joined with CRLF, so the carriage returns must not end up in the values either.
    const auto parsed = MixerPreset::fromText(lines.joinIntoString("\r\n"));
    ASSERT_TRUE(parsed.preset) << parsed.error;
    EXPECT_EQ(*parsed.preset, samplePreset());
}

TEST(PresetFormat, BadFilesAreRefusedWithTheirReason)
{
    // Each replace() below looks for the exact text of a sample value and changes nothing if it is
    // absent. The case would then parse as a good preset and fail, so a change to samplePreset()
    // may need the same change here.
    const auto good = samplePreset().toText();
    struct Case
    {
        const char* what;
        juce::String text;
        // A fragment of the message, enough to show that the right check refused the text; the
        // words around it may change.
        const char* errorHas;
    };
    // Numbers sit just past their limits where they can: 65536 is 0xFFFF + 1 and 256 is 255 + 1.
    // 99999999999 does not fit in 32 bits, so it must be refused rather than wrapped into some
    // other rate.
    const Case cases[] = {
        { "empty", "", "FormatVersion" },
        { "not a preset", "hello\n", "not a \"key=value\" line" },
        { "other format version", good.replace("FormatVersion=1", "FormatVersion=2"), "format version \"2\"" },
        { "format version not a number", good.replace("FormatVersion=1", "FormatVersion=one"), "format version" },
        { "no format version", good.replace("FormatVersion=1\n", ""), "FormatVersion" },
        { "missing key", good.replace("HPF2=0\n", ""), "\"HPF2\" is missing" },
        { "repeated key", good + "PAD1=1\n", "\"PAD1\" appears twice" },
        { "unknown key", good + "Gain=3\n", "unknown key \"Gain\"" },
        { "volume past 16 bits", good.replace("Vol12=60416", "Vol12=65536"), "\"Vol12\" is \"65536\"" },
        { "volume negative", good.replace("Vol12=60416", "Vol12=-128"), "\"Vol12\"" },
        { "switch past a byte", good.replace("PAD2=1", "PAD2=256"), "\"PAD2\" is \"256\", not 0 to 255" },
        { "output negative", good.replace("Output=2", "Output=-1"), "\"Output\" is \"-1\"" },
        { "rate not offered", good.replace("SR=48000", "SR=12345"), "one of 44100" },
        { "trailing text", good.replace("Mute12=0", "Mute12=0x"), "\"Mute12\"" },
        { "empty value", good.replace("Mute12=0", "Mute12="), "\"Mute12\"" },
        { "beyond 32 bits", good.replace("SR=48000", "SR=99999999999"), "\"SR\"" },
        { "firmware not major.minor", good.replace("Firmware=1.3", "Firmware=13"), "firmware version" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = MixerPreset::fromText(c.text);
        EXPECT_FALSE(parsed.preset) << c.what;
        EXPECT_TRUE(parsed.error.contains(c.errorHas)) << c.what << ": " << parsed.error;
    }
}

TEST(PresetFormat, FilesThatAreNoPresetTextAreRefused)
{
    const auto folder = q480test::makeTempFolder("q480-preset");
    const auto binary = folder.getChildFile("binary.q480preset");
    // Starts like a real key, then has a zero byte and two bytes that never occur in UTF-8. The
    // length is passed along, so the zero does not cut the data short.
    const char bytes[] = { 'F', 'o', 'r', 'm', 0, '\xff', '\xfe' };
    binary.replaceWithData(bytes, sizeof bytes);
    const auto big = folder.getChildFile("big.q480preset");
    // 8000 comment lines of 10 characters add 80000 bytes to a valid preset, so size is the only
    // reason to refuse it.
    big.replaceWithText(samplePreset().toText() + juce::String::repeatedString("# padding\n", 8000));

    EXPECT_TRUE(MixerPreset::load(binary).error.contains("not a text file"));
    EXPECT_TRUE(MixerPreset::load(big).error.contains("too large"));
    EXPECT_TRUE(MixerPreset::load(folder.getChildFile("none.q480preset")).error.contains("no such file"));
    EXPECT_TRUE(MixerPreset::load(folder).error.contains("not a regular file"));
    // save() does not create missing parent folders; it reports an error.
    EXPECT_NE(samplePreset().save(folder.getChildFile("missing/x.q480preset")), "");
    folder.deleteRecursively();
}

// What is at the path decides before anything is read: only a regular file,
// never more than the bound, never a wait on a FIFO or a device; a folder is
// never replaced, a link is followed.
TEST(PresetFormat, OnlyRegularFilesAreReadAndFoldersAreNeverReplaced)
{
    const auto folder = q480test::makeTempFolder("q480-preset");
    const auto at = [&](const char* name) { return folder.getChildFile(name); };
    // Reading this link's target would never reach an end, and opening a FIFO with no writer would
    // block. If load() opened or read before checking the kind of file, this test could hang
    // rather than fail.
    ASSERT_EQ(symlink("/dev/zero", at("zero.q480preset").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(mkfifo(at("fifo.q480preset").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE(at("folder.q480preset").createDirectory());
    for (const char* name : { "zero.q480preset", "fifo.q480preset", "folder.q480preset" })
    {
        const auto loaded = MixerPreset::load(at(name));
        EXPECT_FALSE(loaded.preset) << name;
        EXPECT_TRUE(loaded.error.contains("not a regular file")) << name << ": " << loaded.error;
    }

    // Larger than the bound while claiming nothing (a sparse file counts its
    // size; the bound holds for what is read as well).
    const auto big = at("big.q480preset");
    ASSERT_TRUE(big.replaceWithText(samplePreset().toText()));
    // The cast comes before the shift because 3 << 30 (3221225472) does not fit in an int. That
    // size is also beyond a signed 32-bit count, and the file still begins with a valid preset.
    ASSERT_EQ(truncate(big.getFullPathName().toRawUTF8(), off_t(3) << 30), 0);
    EXPECT_TRUE(MixerPreset::load(big).error.contains("too large"));

    // A byte-order mark, as editors write one.
    const auto bom = at("bom.q480preset");
    // The mark is three bytes ahead of the first key; left in place, it would become part of that
    // key's name.
    const auto text = "\xEF\xBB\xBF" + samplePreset().toText().toStdString();
    ASSERT_TRUE(bom.replaceWithData(text.data(), text.size()));
    const auto withBom = MixerPreset::load(bom);
    ASSERT_TRUE(withBom.preset) << withBom.error;
    EXPECT_EQ(*withBom.preset, samplePreset());

    // Saving over a folder, empty or not, refuses and leaves it.
    const auto error = samplePreset().save(at("folder.q480preset"));
    EXPECT_TRUE(error.contains("is a folder")) << error;
    EXPECT_TRUE(at("folder.q480preset").isDirectory());

    // Through a link: the file it names is written, the link stays.
    ASSERT_TRUE(at("real").createDirectory());
    // The target is relative to the link's own folder and does not exist yet, so save() has to
    // follow a dangling link and create the file in "real". Renaming a new file onto the link's
    // path would replace the link itself.
    ASSERT_EQ(symlink("real/target.q480preset", at("link.q480preset").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ(samplePreset().save(at("link.q480preset")), "");
    EXPECT_TRUE(at("link.q480preset").isSymbolicLink());
    const auto viaLink = MixerPreset::load(at("real/target.q480preset"));
    ASSERT_TRUE(viaLink.preset) << viaLink.error;
    EXPECT_EQ(*viaLink.preset, samplePreset());
    // The count is taken in the target's folder and includes the target, so 1 means nothing else
    // stayed there.
    EXPECT_EQ(at("real").getNumberOfChildFiles(juce::File::findFiles), 1) << "no temporary file left behind";
    folder.deleteRecursively();
}

// The ranges are what a device can report: any 16-bit volume word, any byte.
TEST(MixerKeys, RangesAreWhatTheDeviceCanReport)
{
    // The lookups return null for an unknown name, so these dereferences rely on the key being in
    // the table.
    const auto& vol = *findMixerKeyByField("vol12");
    for (int32_t word : { 0, 1, 0x1234, 0x7F00, 0x9C00, 0xFFFF })
        EXPECT_TRUE(isMixerValueInRange(vol, word)) << word;
    // Cut to 16 bits, -1 would become 0xFFFF and 0x10000 would become 0, both valid words; the
    // check must see the full 32-bit value.
    for (int32_t word : { -1, 0x10000, std::numeric_limits<int32_t>::min() })
        EXPECT_FALSE(isMixerValueInRange(vol, word)) << word;
    for (const char* name : { "Mute12", "Output", "PAD1", "DirectMonoStereo" })
    {
        const auto& key = *findMixerKeyByName(name);
        // 7 is in range even for a mute or a pad: the limit is the byte, not on and off.
        EXPECT_TRUE(isMixerValueInRange(key, 0) && isMixerValueInRange(key, 7) && isMixerValueInRange(key, 255)) << name;
        EXPECT_FALSE(isMixerValueInRange(key, -1) || isMixerValueInRange(key, 256)) << name;
    }
    const auto& rate = *findMixerKeyByName("SR");
    EXPECT_TRUE(isMixerValueInRange(rate, 176400));
    // The rate is checked against a list, not an interval, so 44101 fails although it lies between
    // offered rates.
    EXPECT_FALSE(isMixerValueInRange(rate, 0) || isMixerValueInRange(rate, 44101));
    // Compares pointers: both lookups must give the same table entry, not merely equal ones.
    EXPECT_EQ(findMixerKeyByField("RATE"), findMixerKeyByName("SR"));
    EXPECT_EQ(findMixerKeyByField("MuteHP"), findMixerKeyByName("MuteHP"));
    EXPECT_EQ(findMixerKeyByName("vol12"), nullptr) << "settings keys are case-sensitive";
    EXPECT_EQ(findMixerKeyByField("volume"), nullptr);
}
} // namespace

// A save that fails (a write cut short by a full disk, a folder the user may
// not write to) says why and leaves the preset that was there as it was.
TEST(PresetFormat, FailedSaveLeavesTheOldPreset)
{
    const auto folder = q480test::makeTempFolder("q480-preset");
    const auto file = folder.getChildFile("live.q480preset");
    ASSERT_EQ(samplePreset().save(file), "");
    const auto before = file.loadFileAsString();
    auto changed = samplePreset();
    // Makes the new text differ from the stored one, so a save that got through would show in the
    // comparison with "before".
    changed.values[0] = 0x1234;

    juce::String error;
    {
        // The default action of SIGXFSZ ends the process; ignored, it lets the write fail with
        // EFBIG, which save() can report.
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // The line "FormatVersion=1" with its newline already takes 16 characters, so the preset
        // cannot fit.
        q480test::FileSizeLimit limit(16);
        error = changed.save(file);
        std::signal(SIGXFSZ, oldHandler);
    }
    // Checked outside the block, once the limit object is gone, so that a failure message is not
    // written under it.
    EXPECT_TRUE(error.contains("cannot write") && error.contains(std::strerror(EFBIG))) << error;
    EXPECT_EQ(file.loadFileAsString(), before);

    // Mode 0500 still lets the folder be entered and the preset read, but no file can be created
    // in it.
    ASSERT_EQ(::chmod(folder.getFullPathName().toRawUTF8(), 0500), 0);
    // The verdict comes back as an exit code: 0 only if the error names EACCES and the old text is
    // unchanged.
    const auto denied = q480test::inChild(
        [&] { return changed.save(file).contains(std::strerror(EACCES)) && file.loadFileAsString() == before ? 0 : 1; },
        true);
    // Write permission returns before the result is checked, so the folder can be deleted even
    // when that check fails.
    ASSERT_EQ(::chmod(folder.getFullPathName().toRawUTF8(), 0700), 0);
    EXPECT_EQ(denied.exitCode, 0);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1) << "no temporary file left";
    folder.deleteRecursively();
}
