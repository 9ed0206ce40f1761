// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual Q480's USB side without any attach layer: the image format, the
// DFU 1.1 download state machine, and the mode changes.
#include "DfuImage.h"
#include "DfuStateMachine.h"
#include "VirtualQ480Usb.h"

#include <gtest/gtest.h>

using namespace q480dev;
using Clock = DfuStateMachine::Clock;

// Starts from one good image, then damages copies in three ways that a weaker check could each
// miss.
TEST(DfuImage, GeneratedImageIsIntactAndAnyDamageIsFound)
{
    // 46336 bytes are exactly 724 blocks of 64, so sizes changed by 64 below stay on a block
    // boundary.
    const auto img = makeDfuImage(1, 3, 46336);
    ASSERT_EQ(img, makeDfuImage(1, 3, 46336)); // deterministic
    const auto ok = dfuCheckImage(img.data(), img.size());
    EXPECT_TRUE(ok.intact);
    EXPECT_EQ(ok.major, 1);
    EXPECT_EQ(ok.minor, 3);

    EXPECT_FALSE(dfuCheckImage(img.data(), img.size() - 64).intact); // cut short
    auto flipped = img;
    // One changed bit leaves the size and both ends of the image as they were, so only a check
    // over the contents can find it.
    flipped[30000] ^= 0x01;
    EXPECT_FALSE(dfuCheckImage(flipped.data(), flipped.size()).intact);
    auto longer = img;
    // The original bytes stay untouched in front of the 64 zeros, so an image followed by extra
    // data must be refused too.
    longer.resize(img.size() + 64, 0);
    EXPECT_FALSE(dfuCheckImage(longer.data(), longer.size()).intact);
}

namespace
{
// One request to the state machine, whether it must be stalled, and the state it must leave
// behind.
struct Step
{
    std::uint8_t request;
    std::uint16_t wValue;
    std::uint16_t wLength;
    bool stall;
    dfu::State after;
};

// The default time is taken once per call, so all steps of a sequence happen at the same instant
// and no poll timeout can run out between them.
void runSteps(DfuStateMachine& m, const std::vector<Step>& steps, Clock::time_point now = Clock::now())
{
    // The step with a wLength of 65 passes this 64-byte buffer as well, so the length has to be
    // refused before the data is read.
    std::uint8_t data[64] = {};
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        const auto& s = steps[i];
        auto a = m.handle(s.request, s.wValue, s.wLength, data, now);
        EXPECT_EQ(a.stall, s.stall) << "step " << i;
        EXPECT_EQ(m.state(), s.after) << "step " << i;
    }
}
} // namespace

TEST(DfuStateMachine, FollowsTheDownloadStatesAndRejectsProtocolErrors)
{
    using namespace dfu;
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        // A stall looks the same for every error; this status tells which rule was broken.
        Status finalStatus;
    };
    // Block numbers start at 0 and rise by one: after block 0, both 0 and 2 give errADDRESS. A
    // DNLOAD of length 0 ends the download instead, so its wValue of 0 does not count as a
    // repeated block; before any block it gives errNOTDONE. Each block needs a GETSTATUS before
    // the next DNLOAD.
    const std::vector<Case> cases = {
        { "two blocks, end, manifest",
          { { DNLOAD, 0, 64, false, dfuDNLOAD_SYNC }, { GETSTATUS, 0, 6, false, dfuDNLOAD_IDLE }, { DNLOAD, 1, 64, false, dfuDNLOAD_SYNC }, { GETSTATUS, 0, 6, false, dfuDNLOAD_IDLE }, { DNLOAD, 0, 0, false, dfuMANIFEST_SYNC }, { GETSTATUS, 0, 6, false, dfuERROR } }, // not an image
          errVERIFY },
        { "block number skipped", { { DNLOAD, 0, 64, false, dfuDNLOAD_SYNC }, { GETSTATUS, 0, 6, false, dfuDNLOAD_IDLE }, { DNLOAD, 2, 64, true, dfuERROR } }, errADDRESS },
        { "block repeated", { { DNLOAD, 0, 64, false, dfuDNLOAD_SYNC }, { GETSTATUS, 0, 6, false, dfuDNLOAD_IDLE }, { DNLOAD, 0, 64, true, dfuERROR } }, errADDRESS },
        { "first block not 0", { { DNLOAD, 5, 64, true, dfuERROR } }, errADDRESS },
        { "end with nothing sent", { { DNLOAD, 0, 0, true, dfuERROR } }, errNOTDONE },
        { "block without status", { { DNLOAD, 0, 64, false, dfuDNLOAD_SYNC }, { DNLOAD, 1, 64, true, dfuERROR } }, errSTALLEDPKT },
        { "block too long", { { DNLOAD, 0, 65, true, dfuERROR } }, errSTALLEDPKT },
        { "upload not offered", { { UPLOAD, 0, 64, true, dfuERROR } }, errSTALLEDPKT },
        { "clear status recovers", { { DNLOAD, 0, 0, true, dfuERROR }, { GETSTATE, 0, 1, false, dfuERROR }, { CLRSTATUS, 0, 0, false, dfuIDLE } }, OK },
        { "abort from download idle", { { DNLOAD, 0, 64, false, dfuDNLOAD_SYNC }, { GETSTATUS, 0, 6, false, dfuDNLOAD_IDLE }, { ABORT, 0, 0, false, dfuIDLE } }, OK },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new machine for each case, because an error state stays until it is cleared.
        DfuStateMachine m;
        runSteps(m, c.steps);
        EXPECT_EQ(m.status(), c.finalStatus);
    }
}

TEST(DfuStateMachine, BusyDeviceReportsPollTimeoutAndStallsEarlyRequests)
{
    using namespace dfu;
    DfuStateMachine m;
    m.setPacing({ 25, -1 });
    // Time is passed in with each request, so the test moves it by hand and never sleeps.
    const auto t0 = Clock::now();
    std::uint8_t data[64] = {};
    m.handle(DNLOAD, 0, 64, data, t0);
    auto s = m.handle(GETSTATUS, 0, 6, nullptr, t0);
    // Stops the test here if the answer is short, since the lines below index into it.
    ASSERT_EQ(s.data.size(), 6u);
    EXPECT_EQ(s.data[0], OK);
    // The poll timeout is three bytes, lowest first: 25, 0, 0 reads as 25 ms.
    EXPECT_EQ(s.data[1] | s.data[2] << 8 | s.data[3] << 16, 25);
    EXPECT_EQ(s.data[4], dfuDNBUSY);

    // After the poll timeout the block is written.
    s = m.handle(GETSTATUS, 0, 6, nullptr, t0 + std::chrono::milliseconds(25));
    EXPECT_EQ(s.data[4], dfuDNLOAD_IDLE);

    // A request within the poll timeout is a protocol error.
    m.handle(DNLOAD, 1, 64, data, t0);
    // The time goes back to t0 and this status opens a new busy period of 25 ms, so the request at
    // 10 ms comes too early.
    m.handle(GETSTATUS, 0, 6, nullptr, t0);
    EXPECT_TRUE(m.handle(GETSTATUS, 0, 6, nullptr, t0 + std::chrono::milliseconds(10)).stall);
    EXPECT_EQ(m.state(), dfuERROR);
}

namespace
{
VirtualQ480Usb::ControlResult request(VirtualQ480Usb& d, std::uint8_t type, std::uint8_t req, std::uint16_t value, std::uint16_t index,
                                      std::uint16_t length, const std::uint8_t* data = nullptr)
{
    // USB sends 16-bit setup fields low byte first: block number 300 (0x012C) goes out as 0x2C,
    // 0x01.
    const std::uint8_t setup[8] = { type, req, std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(index), std::uint8_t(index >> 8),
                                    std::uint8_t(length), std::uint8_t(length >> 8) };
    return d.control(setup, data);
}

// Sends a whole image as a DFU host does. Only the blocks' acknowledgement is checked, not the
// outcome, so a caller can send a bad image and look at the device's state afterwards.
void download(VirtualQ480Usb& d, const std::vector<std::uint8_t>& img)
{
    for (std::size_t off = 0, n = 0; off < img.size(); off += 64, ++n)
    {
        // The last block may be shorter than 64 bytes. A failed assertion on the next line leaves
        // only this helper, not the test that called it.
        const auto len = std::uint16_t(std::min<std::size_t>(64, img.size() - off));
        ASSERT_EQ(request(d, 0x21, dfu::DNLOAD, std::uint16_t(n), 0, len, img.data() + off).kind, VirtualQ480Usb::ControlResult::Ack);
        // The answer is dropped, but the request is needed: without it the next block would be
        // stalled.
        request(d, 0xA1, dfu::GETSTATUS, 0, 0, 6);
    }
    // The empty block ends the download, and the status request after it brings on the check of
    // the image.
    request(d, 0x21, dfu::DNLOAD, 0, 0, 0);
    request(d, 0xA1, dfu::GETSTATUS, 0, 0, 6);
}

// The restart request after a download (0xF3), and the re-enumeration the
// device then goes through; what the request was answered.
VirtualQ480Usb::ControlResult restart(VirtualQ480Usb& d)
{
    auto r = request(d, 0x21, 0xF3, 0, 0, 0);
    d.reenumerated();
    return r;
}

// Options of a device that starts in DFU mode.
VirtualQ480Usb::Options inDfuMode()
{
    VirtualQ480Usb::Options o;
    o.startInDfuMode = true;
    return o;
}
} // namespace

TEST(VirtualQ480Usb, ChangesModeOnlyThroughTheResetRequestsAndBootsOnlyAnIntactImage)
{
    VirtualQ480Usb d;
    EXPECT_EQ(d.productId(), 0x700B);
    EXPECT_EQ(d.bcdDevice(), 0x0102);
    const auto desc = d.descriptors();
    // Vendor id and version sit in the device descriptor at bytes 8 and 12, low byte first.
    EXPECT_EQ(desc[8] | desc[9] << 8, 0x17C8);
    EXPECT_EQ(desc[12] | desc[13] << 8, 0x0102);

    // The reset request only counts at the DFU interface (index 3 by default).
    EXPECT_EQ(request(d, 0x21, 0xF2, 0, 0, 0).kind, VirtualQ480Usb::ControlResult::Stall);
    auto r = request(d, 0x21, 0xF2, 0, 3, 0);
    EXPECT_EQ(r.after, VirtualQ480Usb::BusAction::Reenumerate);
    // The answer only names the bus action; with no attach layer, the test carries it out itself
    // before it looks at the new product id.
    d.reenumerated();
    EXPECT_EQ(d.productId(), 0x700D);

    // A short image: the device stays in DFU mode after 0xF3.
    auto img = makeDfuImage(1, 3, 46336);
    // 300 of 724 blocks, all numbered correctly, so the error comes from the check at the end and
    // not from a block.
    download(d, std::vector<std::uint8_t>(img.begin(), img.begin() + 64 * 300));
    EXPECT_EQ(d.dfuState(), dfu::dfuERROR);
    EXPECT_EQ(restart(d).after, VirtualQ480Usb::BusAction::Reenumerate);
    EXPECT_TRUE(d.inDfuMode());
    // The restart has also cleared the error, so the next download can begin at block 0 without
    // CLRSTATUS.
    EXPECT_EQ(d.dfuState(), dfu::dfuIDLE);

    download(d, img);
    restart(d);
    EXPECT_FALSE(d.inDfuMode());
    EXPECT_EQ(d.bcdDevice(), 0x0103);
}

TEST(VirtualQ480Usb, FaultsAreInjectedAsConfigured)
{
    VirtualQ480Usb d(inDfuMode());
    VirtualQ480Usb::Faults f;
    // Blocks 0 and 1 still pass; the device is gone when block 2 arrives.
    f.unplugAtBlock = 2;
    f.stallRequest = dfu::GETSTATUS;
    f.stallCount = 1;
    d.setFaults(f);
    std::uint8_t block[64] = {};
    EXPECT_EQ(request(d, 0xA1, dfu::GETSTATUS, 0, 0, 6).kind, VirtualQ480Usb::ControlResult::Stall); // the one stall
    EXPECT_EQ(request(d, 0xA1, dfu::GETSTATUS, 0, 0, 6).kind, VirtualQ480Usb::ControlResult::Ack);
    request(d, 0x21, dfu::DNLOAD, 0, 0, 64, block);
    request(d, 0xA1, dfu::GETSTATUS, 0, 0, 6);
    request(d, 0x21, dfu::DNLOAD, 1, 0, 64, block);
    request(d, 0xA1, dfu::GETSTATUS, 0, 0, 6);
    auto r = request(d, 0x21, dfu::DNLOAD, 2, 0, 64, block);
    EXPECT_EQ(r.kind, VirtualQ480Usb::ControlResult::NoDevice);
    EXPECT_EQ(r.after, VirtualQ480Usb::BusAction::Disconnect);
}

// A device that loses the blocks it has: the status after the block says only
// dfuIDLE with OK; it goes on taking blocks as a new download and passes its
// manifestation, and only its boot check refuses the image.
TEST(VirtualQ480Usb, LostBlocksAreReportedOnlyAsDfuIdleAndTheImageIsRefusedAtTheRestart)
{
    VirtualQ480Usb d(inDfuMode());
    VirtualQ480Usb::Faults f;
    f.idleAtBlock = 100;
    d.setFaults(f);
    const auto img = makeDfuImage(1, 3, 46336);
    // Sent by hand instead of through download(), because the status after each of the 724 blocks
    // is checked.
    for (std::uint16_t n = 0; n < 724; ++n)
    {
        ASSERT_EQ(request(d, 0x21, dfu::DNLOAD, n, 0, 64, img.data() + 64 * n).kind, VirtualQ480Usb::ControlResult::Ack) << n;
        const auto s = request(d, 0xA1, dfu::GETSTATUS, 0, 0, 6);
        ASSERT_EQ(s.data.size(), 6u);
        EXPECT_EQ(s.data[0], dfu::OK) << n;
        EXPECT_EQ(s.data[4], n == 100 ? dfu::dfuIDLE : dfu::dfuDNLOAD_IDLE) << n;
    }
    // Block 100 is lost together with blocks 0 to 99; blocks 101 to 723 remain, which makes 623.
    EXPECT_EQ(d.receivedImage().size(), std::size_t(623 * 64));
    request(d, 0x21, dfu::DNLOAD, 0, 0, 0);
    EXPECT_EQ(request(d, 0xA1, dfu::GETSTATUS, 0, 0, 6).data[0], dfu::OK);
    restart(d);
    EXPECT_TRUE(d.inDfuMode());
    // Still the old version, as the incomplete image was not booted.
    EXPECT_EQ(d.bcdDevice(), 0x0102);
}

// A hung device answers nothing from the block on, until it is plugged in
// again; a device that reboots into DFU mode does so once, then boots the image.
TEST(VirtualQ480Usb, HungDeviceAnswersNothingUntilReplugAndRebootIntoDfuHappensAsOftenAsAsked)
{
    VirtualQ480Usb d(inDfuMode());
    VirtualQ480Usb::Faults f;
    f.silentFromBlock = 1;
    f.rebootsIntoDfu = 1;
    d.setFaults(f);
    const auto img = makeDfuImage(1, 3, 46336);
    EXPECT_EQ(request(d, 0x21, dfu::DNLOAD, 0, 0, 64, img.data()).kind, VirtualQ480Usb::ControlResult::Ack);
    EXPECT_EQ(request(d, 0xA1, dfu::GETSTATUS, 0, 0, 6).kind, VirtualQ480Usb::ControlResult::Ack);
    EXPECT_EQ(request(d, 0x21, dfu::DNLOAD, 1, 0, 64, img.data() + 64).kind, VirtualQ480Usb::ControlResult::NoAnswer);
    EXPECT_EQ(request(d, 0xA1, dfu::GETSTATUS, 0, 0, 6).kind, VirtualQ480Usb::ControlResult::NoAnswer);
    EXPECT_EQ(request(d, 0x21, dfu::ABORT, 0, 0, 0).kind, VirtualQ480Usb::ControlResult::NoAnswer);
    // After this the download starts again at block 0, and download() expects block 1 to be
    // acknowledged, so the hang must not come back.
    d.powerCycled();

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        download(d, img);
        restart(d);
        // The first restart uses up the one reboot into DFU mode; the second, with the same image,
        // boots it.
        EXPECT_EQ(d.inDfuMode(), attempt == 0) << "attempt " << attempt;
    }
    EXPECT_EQ(d.bcdDevice(), 0x0103);
}
