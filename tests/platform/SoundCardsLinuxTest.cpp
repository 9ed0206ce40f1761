// SPDX-License-Identifier: GPL-3.0-or-later
// Sound-card discovery of the Linux audio backend under a umockdev testbed:
// which cards become input and output devices, with which names. No PipeWire
// runs here (private, empty runtime folder), so every rate call fails.
#include "UmockdevBed.h"
#include "ScopedEnv.h"
#include "platform/AudioDevices.h"

#include <gtest/gtest.h>

using namespace q480::platform;

namespace
{
const char* const usbBus = "/devices/pci0000:00/0000:00:14.0/usb1";

juce::String usbDevice(const char* port, const char* manufacturer, const char* product)
{
    juce::String r;
    r << "P: " << usbBus << "/" << port << "\n"
      << "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
      << "A: idVendor=17c8\\n\nA: idProduct=700b\\n\n";
    if (manufacturer != nullptr)
        r << "A: manufacturer=" << manufacturer << "\\n\n";
    if (product != nullptr)
        r << "A: product=" << product << "\\n\n";
    return r;
}

juce::String usbInterface(const char* port, const char* name)
{
    juce::String r;
    r << "P: " << usbBus << "/" << port << "/" << port << ":1.0\n"
      << "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=01\\n\n";
    if (name != nullptr)
        r << "A: interface=" << name << "\\n\n";
    return r;
}

juce::String card(const juce::String& parent, int number, bool capture, bool playback)
{
    const auto cardPath = parent + "/sound/card" + juce::String(number);
    juce::String r;
    r << "P: " << cardPath << "\nE: SUBSYSTEM=sound\nA: number=" << number << "\\n\n\n";
    if (capture)
        r << "P: " << cardPath << "/pcmC" << number << "D0c\nN: snd/pcmC" << number << "D0c\nE: SUBSYSTEM=sound\n\n";
    if (playback)
        r << "P: " << cardPath << "/pcmC" << number << "D0p\nN: snd/pcmC" << number << "D0p\nE: SUBSYSTEM=sound\n\n";
    return r;
}

class SoundCardsLinux : public ::testing::Test
{
protected:
    juce::TemporaryFile runtime;
    const ScopedEnv runtimeDir { "XDG_RUNTIME_DIR", runtime.getFile().getFullPathName() };
    const ScopedEnv pipeWireRuntimeDir { "PIPEWIRE_RUNTIME_DIR", runtime.getFile().getFullPathName() };

    void SetUp() override
    {
        ASSERT_TRUE(UmockdevBed::preloaded()) << "run under the umockdev preload";
        runtime.getFile().createDirectory();
    }
    void TearDown() override { runtime.getFile().deleteRecursively(); }
};

const AudioDeviceInfo* find(const std::vector<AudioDeviceInfo>& list, const juce::String& name, bool input)
{
    for (auto& d : list)
        if (d.name == name && (input ? d.hasInput : d.hasOutput))
            return &d;
    return nullptr;
}
} // namespace

TEST_F(SoundCardsLinux, UsbCardsBecomeInputAndOutputDevices)
{
    UmockdevBed bed;
    // An on-board card: no USB parent, not listed.
    ASSERT_TRUE(bed.add("P: /devices/pci0000:00/0000:00:1f.3\nE: SUBSYSTEM=pci\n"));
    ASSERT_TRUE(bed.add(card("/devices/pci0000:00/0000:00:1f.3", 0, true, true).toRawUTF8()));
    // The interface: named by its audio control interface.
    ASSERT_TRUE(bed.add(usbDevice("1-3", "Maravell", "Q480 MIDI").toRawUTF8()));
    ASSERT_TRUE(bed.add(usbInterface("1-3", "Veltrix Q480").toRawUTF8()));
    ASSERT_TRUE(bed.add(card(juce::String(usbBus) + "/1-3/1-3:1.0", 1, true, true).toRawUTF8()));
    // A playback-only USB card without interface string: named by its product.
    ASSERT_TRUE(bed.add(usbDevice("1-4", "Acme", "USB Headset").toRawUTF8()));
    ASSERT_TRUE(bed.add(usbInterface("1-4", nullptr).toRawUTF8()));
    ASSERT_TRUE(bed.add(card(juce::String(usbBus) + "/1-4/1-4:1.0", 2, false, true).toRawUTF8()));

    auto audio = createAudioDevices();
    auto list = audio->listDevices();
    ASSERT_EQ(list.size(), 3u);

    auto* in = find(list, "Veltrix Q480", true);
    auto* out = find(list, "Veltrix Q480", false);
    auto* headset = find(list, "USB Headset", false);
    ASSERT_TRUE(in && out && headset);
    EXPECT_FALSE(in->hasOutput);
    EXPECT_FALSE(out->hasInput);
    EXPECT_EQ(in->manufacturer, "Maravell");
    EXPECT_EQ(out->manufacturer, "Maravell");
    EXPECT_EQ(headset->manufacturer, "Acme");
    EXPECT_EQ(find(list, "USB Headset", true), nullptr);

    // Ids: none is 0, all differ, and they stay the same on the next listing.
    EXPECT_NE(in->id, 0u);
    EXPECT_NE(in->id, out->id);
    EXPECT_NE(out->id, headset->id);
    auto again = audio->listDevices();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(find(again, "Veltrix Q480", true)->id, in->id);
    EXPECT_EQ(find(again, "Veltrix Q480", false)->id, out->id);

    // No PipeWire: rates fail like a failed platform call; watching still works.
    double hz = 0;
    EXPECT_FALSE(audio->getNominalSampleRate(in->id, hz));
    EXPECT_FALSE(audio->setNominalSampleRate(out->id, 48000));
    EXPECT_FALSE(audio->setPhysicalFormat32k(out->id));
    EXPECT_TRUE(audio->addPropertyListener(in->id, this, [](AudioDeviceId, AudioProperty) {}));
    EXPECT_FALSE(audio->addPropertyListener(9999, this, [](AudioDeviceId, AudioProperty) {}));
    audio->removePropertyListeners(this);

    // Unplugged: gone from the list.
    bed.remove((juce::String("/sys") + usbBus + "/1-4/1-4:1.0/sound/card2/pcmC2D0p").toRawUTF8());
    bed.remove((juce::String("/sys") + usbBus + "/1-4/1-4:1.0/sound/card2").toRawUTF8());
    EXPECT_EQ(audio->listDevices().size(), 2u);
}
