// Damaged input: streams cut in the middle of a frame, garbage between frames, bytes
// flipped at random and inputs that are no MPEG audio at all. What is intact decodes
// as before, the rest is reported, and nothing crashes (these also run under ASan and
// UBSan).
#include "MpegTestSupport.h"

#include "lib/media/codec/mpegaudio/MpegAudioDriver.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {
namespace test {
namespace {

// Byte offsets of the frames the driver finds in data.
std::vector<size_t> frameOffsets(const std::vector<uint8_t>& data)
{
    std::vector<size_t> offsets;
    MpegAudioDriver d;
    size_t pos = 0;
    while (pos < data.size()) {
        d.have_header = false;
        d.input_bit_stream.SetBuffer(data.data() + pos, static_cast<uint32_t>(data.size() - pos));
        if (d.ReadHeader() != MpegAudioDriver::kOk) {
            break;
        }
        pos += static_cast<size_t>(d.input_bit_stream.GetSyncBegin());
        offsets.push_back(pos);
        pos += d.fr_ps.frameBytes();
    }
    return offsets;
}

bool isPrefix(const std::vector<int16_t>& part, const std::vector<int16_t>& whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

const char* const kDamagedStreams[] = {"l1-fl1.bit", "l2-fl10.bit", "l2-test32.bit", "l3-compl.bit", "M2L3_compl24.bit",
                                "l3-si_block.bit"};

TEST(Robustness, StreamCutInsideAFrameKeepsTheCompleteFrames)
{
    for (const char* name : kDamagedStreams) {
        const std::vector<uint8_t> data = conformance(name);
        const Decoded clean = decode(data);
        const std::vector<size_t> offsets = frameOffsets(data);
        ASSERT_GT(offsets.size(), 10u) << name;
        const size_t frames = offsets.size() / 2;
        // Cut 10 bytes into frame number `frames`.
        const std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<long>(offsets[frames] + 10));
        const Decoded d = decode(cut);
        EXPECT_EQ(d.stats.frames + d.stats.withoutOutput, frames) << name;
        EXPECT_GT(d.stats.skippedBytes, 0u) << name;
        EXPECT_TRUE(isPrefix(d.pcm, clean.pcm)) << name;
        EXPECT_EQ(d.pcm.size(), clean.pcm.size() * d.stats.frames / clean.stats.frames) << name;
    }
}

// A frame directly followed by garbage cannot be confirmed by its successor's header
// and is given up with the garbage; every other frame decodes.
TEST(Robustness, GarbageBetweenFramesIsSkippedAndReported)
{
    std::mt19937 random(7);
    for (const char* name : kDamagedStreams) {
        const std::vector<uint8_t> data = conformance(name);
        const Decoded clean = decode(data);
        const std::vector<size_t> offsets = frameOffsets(data);
        std::vector<uint8_t> damaged;
        size_t garbage = 0;
        uint32_t insertions = 0;
        for (size_t i = 0; i < offsets.size(); ++i) {
            const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : data.size();
            damaged.insert(damaged.end(), data.begin() + static_cast<long>(offsets[i]), data.begin() + static_cast<long>(end));
            if (i % 5 == 2) {
                const size_t n = 3 + random() % 300;  // 1 or 2 bytes are within the header search's slack
                for (size_t k = 0; k < n; ++k) {
                    damaged.push_back(static_cast<uint8_t>(random() % 0xFF));  // never 0xFF: no sync in it
                }
                garbage += n;
                ++insertions;
            }
        }
        const Decoded d = decode(damaged);
        const bool layerThree = std::string(name).find("L3") != std::string::npos ||
                                std::string(name).find("l3") != std::string::npos;
        if (layerThree) {
            // The frame behind a lost one may find its main data gone from the reservoir.
            EXPECT_GE(d.stats.frames, clean.stats.frames - 2 * insertions) << name;
            EXPECT_LE(d.stats.damaged, insertions) << name;
        } else {
            EXPECT_EQ(d.stats.frames, clean.stats.frames - insertions) << name;
            EXPECT_EQ(d.stats.damaged, 0u) << name;
        }
        EXPECT_GE(d.stats.skippedBytes, garbage) << name;
        // Up to the first garbage the output is the clean one.
        const size_t intact = clean.pcm.size() / clean.stats.frames * 2;
        EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + static_cast<long>(intact), clean.pcm.begin())) << name;
    }
}

TEST(Robustness, FlippedBytesAreReportedAndNeverCrash)
{
    std::mt19937 random(11);
    for (const char* name : kDamagedStreams) {
        const std::vector<uint8_t> data = conformance(name);
        const Decoded clean = decode(data);
        uint64_t reported = 0;
        for (int round = 0; round < 4; ++round) {
            std::vector<uint8_t> damaged = data;
            for (size_t i = 0; i < damaged.size() / 400; ++i) {
                damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            }
            const Decoded d = decode(damaged);
            // A frame either decodes to its full length or is reported.
            EXPECT_EQ(d.stats.pairs % 192, 0u) << name;
            EXPECT_LE(d.stats.frames, clean.stats.frames + clean.stats.frames / 2 + 4) << name;
            EXPECT_GT(d.stats.frames, 0u) << name;
            reported += d.stats.damaged + d.stats.skippedBytes;
        }
        if (std::string(name) == "l1-fl1.bit" || std::string(name) == "l2-fl10.bit") {
            // Protected by CRC: damaged allocations are caught.
            EXPECT_GT(reported, 0u) << name;
        }
    }
}

TEST(Robustness, InputWithoutMpegAudio)
{
    std::mt19937 random(3);
    std::vector<uint8_t> noise(1 << 16);
    for (uint8_t& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, std::vector<uint8_t>(5000, 0xFF), std::vector<uint8_t>(5000, 0x00), noise,
    };
    for (const std::vector<uint8_t>& in : inputs) {
        const Decoded d = decode(in);
        EXPECT_LE(d.stats.frames, 16u);
    }
    EXPECT_EQ(decode(std::vector<uint8_t>(5000, 0xFF)).stats.frames, 0u);
}

TEST(Robustness, ReadsPastTheBlockAreCountedAndPrintedOnlyAFewTimes)
{
    // Layer I stereo frames whose allocation asks for far more bits than the block holds.
    MpegAudioDriver d;
    std::vector<uint8_t> block = {0xFF, 0xFF, 0x10, 0x00};
    block.resize(32, 0xEE);
    block.insert(block.end(), {0xFF, 0xFF, 0x10, 0x00});  // the successor's header
    block.resize(32 + 12, 0xEE);
    int decoded = 0;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 200; ++i) {
        d.have_header = false;
        d.input_bit_stream.SetBuffer(block.data(), static_cast<uint32_t>(block.size()));
        if (d.ReadHeader() == MpegAudioDriver::kOk) {
            decoded += d.DecodeFrame() == MpegAudioDriver::kOk ? 1 : 0;
        }
        d.output.TakeFrame();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    const uint32_t overruns = d.input_bit_stream.GetOverruns();
    EXPECT_EQ(decoded, 200);
    EXPECT_GT(overruns, 100000u);
    size_t lines = 0;
    for (char c : printed) {
        lines += c == '\n' ? 1 : 0;
    }
    EXPECT_LE(lines, 8u + overruns / 65536u);
    EXPECT_NE(printed.find("EOF in GetBit()"), std::string::npos);
}

}  // namespace
}  // namespace test
}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
