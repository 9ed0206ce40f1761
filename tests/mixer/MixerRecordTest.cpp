// SPDX-License-Identifier: GPL-3.0-or-later
#include "VeltrixMixer.h"
#include <gtest/gtest.h>
#include <thread>

// The record must copy whole and keep its field values under concurrent use;
// the reader thread stores while the message thread copies (shownMixer = mixer).
TEST(MixerRecord, CopiesFieldByFieldAndClears)
{
    VELTRIX_MIXER live;
    live.vol12 = 39936;
    live.output = 2;
    live.sampleRate = 44100;
    VELTRIX_MIXER shown = live;
    EXPECT_EQ(shown.vol12, 39936);
    EXPECT_EQ(shown.output, 2);
    EXPECT_EQ(shown.sampleRate, 44100);
    live = VELTRIX_MIXER {};
    EXPECT_EQ(live.vol12, 0);
    EXPECT_EQ(shown.vol12, 39936);
}

TEST(MixerRecord, ConcurrentStoreAndCopyIsRaceFree)
{
    VELTRIX_MIXER live, shown;
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
        {
            live.levelIn1 = i & 15;
            live.refreshCount = 2;
        }
    });
    for (int i = 0; i < 20000; ++i)
    {
        shown = live;
        ASSERT_GE(int(shown.levelIn1), 0);
        ASSERT_LE(int(shown.levelIn1), 15);
    }
    writer.join();
}
