// Decodes the ISO/IEC 11172-3 and 13818-3 conformance bitstreams and compares the PCM
// with the reference decoder's output by the criteria of ISO/IEC 11172-4.
#include "MpegTestSupport.h"

#include "lib/media/codec/mpegaudio/LayerThreeDecoder.h"
#include "lib/media/codec/mpegaudio/SynthesisKernels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {
namespace test {
namespace {

struct Stream {
    const char* name;
    const char* reference;   // reference PCM file (without extension)
    long samples;            // samples we must produce (all frames of the file); -1 unchecked
    size_t compareCount;     // samples compared; 0 = all that both have
    size_t inputOffset;      // bytes of the bitstream skipped: decoding starts mid-stream
    Accuracy required;
};

// The reference files of layers I and II run on past the last frame (the filterbank's
// tail, then zeros up to a power of two), and some layer III references lack the
// file's last frame; the common samples are compared and the frame count is checked
// by the sample count of our own output.
const Stream kStreams[] = {
    {"l1-fl1", "l1-fl1", 37632, 0, 0, Accuracy::Full},
    {"l1-fl2", "l1-fl2", 37632, 0, 0, Accuracy::Full},
    {"l1-fl3", "l1-fl3", 37632, 0, 0, Accuracy::Full},
    {"l1-fl4", "l1-fl4", 18816, 0, 0, Accuracy::Full},
    {"l1-fl5", "l1-fl5", 37632, 0, 0, Accuracy::Full},
    {"l1-fl6", "l1-fl6", 37632, 0, 0, Accuracy::Full},
    {"l1-fl7", "l1-fl7", 48384, 0, 0, Accuracy::Full},
    {"l1-fl8", "l1-fl8", 37632, 0, 0, Accuracy::Full},
    {"l2-fl10", "l2-fl10", 112896, 0, 0, Accuracy::Full},
    {"l2-fl11", "l2-fl11", 112896, 0, 0, Accuracy::Full},
    {"l2-fl12", "l2-fl12", 112896, 0, 0, Accuracy::Full},
    {"l2-fl13", "l2-fl13", 56448, 0, 0, Accuracy::Full},
    {"l2-fl14", "l2-fl14", 36864, 0, 0, Accuracy::Full},
    {"l2-fl15", "l2-fl15", 36864, 0, 0, Accuracy::Full},
    {"l2-fl16", "l2-fl16", 145152, 0, 0, Accuracy::Full},
    {"l2-test32", "l2-test32", 145152, 0, 0, Accuracy::Full},
    {"l3-compl", "l3-compl", 248832, 0, 0, Accuracy::Full},
    {"l3-he_32khz", "l3-he_32khz", 172800, 0, 0, Accuracy::Full},
    {"l3-he_44khz", "l3-he_44khz", 472320, 0, 0, Accuracy::Full},
    {"l3-he_48khz", "l3-he_48khz", 172800, 0, 0, Accuracy::Full},
    {"l3-si", "l3-si", 135936, 0, 0, Accuracy::Full},
    {"l3-si_block", "l3-si_block", 73728, 0, 0, Accuracy::Full},
    {"l3-si_huff", "l3-si_huff", 86400, 0, 0, Accuracy::Full},
    {"l3-sin1k0db", "l3-sin1k0db", 725760, 0, 0, Accuracy::Full},
    // Decoding started at byte 633, inside a frame: the first frames whose main data
    // lies before the start give no output.
    {"l3-sin1k0db", "l3-sin1k0db_ofs633", 723456, 0, 633, Accuracy::Full},
    {"M2L3_bitrate_16_all", "M2L3_bitrate_16_all", 274176, 0, 0, Accuracy::Full},
    {"M2L3_bitrate_22_all", "M2L3_bitrate_22_all", 274176, 0, 0, Accuracy::Full},
    {"M2L3_bitrate_24_all", "M2L3_bitrate_24_all", 274176, 0, 0, Accuracy::Full},
    {"M2L3_compl24", "M2L3_compl24", 122112, 0, 0, Accuracy::Full},
    // Frames 10 and 11 carry the reserved emphasis value 2, which the header test
    // refuses; the nine frames before them are held to full accuracy.
    {"l3-hecommon", "l3-hecommon", -1, 9 * 1152 * 2, 0, Accuracy::Full},
};

void PrintTo(const Stream& s, std::ostream* os) { *os << s.reference; }

class Conformance : public ::testing::TestWithParam<Stream> {};

TEST_P(Conformance, MatchesReference)
{
    const Stream& s = GetParam();
    std::vector<uint8_t> bitstream = readFile(conformancePath(std::string(s.name) + ".bit"));
    bitstream.erase(bitstream.begin(), bitstream.begin() + static_cast<long>(s.inputOffset));
    const Decoded d = decode(bitstream);
    const std::vector<int16_t> reference = readPcm(conformancePath(std::string(s.reference) + ".pcm"));
    if (s.samples >= 0) {
        EXPECT_EQ(static_cast<long>(d.pcm.size()), s.samples);
    }
    EXPECT_EQ(d.stats.damaged, 0u);
    const Comparison c = compare(d.pcm, reference, s.compareCount);
    if (s.compareCount != 0) {
        EXPECT_EQ(c.compared, s.compareCount);
    }
    std::printf("%-22s %-20s compared %8zu  rms %.4f LSB  max %d  -> %s (required %s)\n", s.name, s.reference,
                c.compared, c.rmsLsb, c.maxDiff, toString(c.accuracy), toString(s.required));
    RecordProperty("rms_lsb", std::to_string(c.rmsLsb));
    RecordProperty("accuracy", toString(c.accuracy));
    EXPECT_GT(c.compared, 0u);
    if (s.required == Accuracy::Full) {
        EXPECT_EQ(c.accuracy, Accuracy::Full) << "rms " << c.rmsLsb << " max " << c.maxDiff;
    } else {
        EXPECT_NE(c.accuracy, Accuracy::None) << "rms " << c.rmsLsb << " max " << c.maxDiff;
    }
}

std::string streamName(const ::testing::TestParamInfo<Stream>& info)
{
    std::string n = info.param.reference;
    for (char& ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(IsoStreams, Conformance, ::testing::ValuesIn(kStreams), streamName);

// The portable kernels (used where the processor lacks the vector instructions) meet
// the same criterion, and differ from the vector kernels by rounding only.
TEST(ConformancePortableKernels, MatchReferenceAndVectorOutput)
{
    for (const char* name : {"l1-fl7", "l2-fl16", "l3-compl", "l3-si_huff", "M2L3_compl24"}) {
        const std::vector<uint8_t> bitstream = readFile(conformancePath(std::string(name) + ".bit"));
        const Decoded vector = decode(bitstream);
        SynthesisFilter::ensureTables();
        selectSynthesisKernel(false);
        LayerThreeDecoder::selectKernels(false);
        const Decoded portable = decode(bitstream);
        selectSynthesisKernel(true);
        LayerThreeDecoder::selectKernels(true);
        const Comparison c = compare(portable.pcm, readPcm(conformancePath(std::string(name) + ".pcm")));
        EXPECT_EQ(c.accuracy, Accuracy::Full) << name << " rms " << c.rmsLsb << " max " << c.maxDiff;
        EXPECT_EQ(portable.pcm.size(), vector.pcm.size()) << name;
        EXPECT_LE(compare(portable.pcm, vector.pcm).maxDiff, 1) << name;
    }
}

// Free-format streams (bit-rate index 0) are outside what the decoder supports: the
// stream is refused as a whole, without output and without a crash.
TEST(ConformanceFreeFormat, IsRefusedWithoutOutput)
{
    const Decoded d = decode(readFile(conformancePath("l3-he_free.bit")));
    EXPECT_EQ(d.stats.frames, 0u);
    EXPECT_TRUE(d.pcm.empty());
}

}  // namespace
}  // namespace test
}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
