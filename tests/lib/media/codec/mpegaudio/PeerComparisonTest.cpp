// Streams made here with lame (MPEG-1, MPEG-2 and MPEG-2.5 rates, joint stereo, CBR and
// VBR), twolame (layer II with CRC) and ffmpeg (layer II) are decoded with our decoder
// and with libmpg123 (float output, rounded to 16 bits like our output) and must agree
// by the full-accuracy criterion.
#include "MpegTestSupport.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {
namespace test {
namespace {

struct PeerDecoded {
    std::vector<int16_t> pcm;
    int channels = 0;
    long rate = 0;
};

// Decodes a file with libmpg123 to float and rounds to 16 bits. Gapless trimming is
// off and an info frame is decoded as audio, so that every frame is output.
PeerDecoded decodeWithMpg123(const std::string& path)
{
    PeerDecoded out;
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh == nullptr) {
        ADD_FAILURE() << "mpg123_new: " << err;
        return out;
    }
    mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) {
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    if (mpg123_open(mh, path.c_str()) != MPG123_OK) {
        ADD_FAILURE() << "mpg123_open " << path;
        mpg123_delete(mh);
        return out;
    }
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        size_t done = 0;
        const int r = mpg123_read(mh, buffer.data(), buffer.size(), &done);
        if (r == MPG123_NEW_FORMAT) {
            int encoding = 0;
            mpg123_getformat(mh, &out.rate, &out.channels, &encoding);
        }
        const float* f = reinterpret_cast<const float*>(buffer.data());
        for (size_t i = 0; i < done / sizeof(float); ++i) {
            const double v = std::floor(double(f[i]) * 32768.0 + 0.5);
            out.pcm.push_back(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v))));
        }
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            break;
        }
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return out;
}

struct PeerCase {
    const char* name;
    int rate;
    int channels;
    const char* encode;  // shell command with IN and OUT in it
};

const PeerCase kCases[] = {
    {"lame_mpeg1_44100_joint_cbr128", 44100, 2, "lame --quiet -t -m j -b 128 IN OUT"},
    {"lame_mpeg1_48000_joint_vbr", 48000, 2, "lame --quiet -t -m j -V 2 IN OUT"},
    {"lame_mpeg1_32000_stereo_cbr320", 32000, 2, "lame --quiet -t -m s -b 320 IN OUT"},
    {"lame_mpeg1_44100_mono_vbr", 44100, 1, "lame --quiet -t -m m -V 5 IN OUT"},
    {"lame_mpeg2_22050_joint_cbr64", 22050, 2, "lame --quiet -t -m j -b 64 IN OUT"},
    {"lame_mpeg2_16000_joint_vbr", 16000, 2, "lame --quiet -t -m j -V 4 IN OUT"},
    {"lame_mpeg25_11025_joint_cbr32", 11025, 2, "lame --quiet -t -m j -b 32 IN OUT"},
    {"lame_mpeg25_8000_mono_vbr", 8000, 1, "lame --quiet -t -m m -V 6 IN OUT"},
    {"twolame_44100_joint_crc192", 44100, 2, "twolame --quiet -p -m j -b 192 IN OUT"},
    {"twolame_48000_stereo_crc64", 48000, 2, "twolame --quiet -p -m s -b 64 IN OUT"},
    {"twolame_32000_joint_crc64", 32000, 2, "twolame --quiet -p -m j -b 64 IN OUT"},
    {"twolame_22050_mpeg2_crc96", 22050, 2, "twolame --quiet -p -m j -b 96 IN OUT"},
    {"ffmpeg_mp2_44100_mono", 44100, 1, "ffmpeg -v error -y -i IN -c:a mp2 -b:a 96k OUT"},
};

std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// Four seconds of different material per channel: a sweep, a chord with noise
// bursts for block switching, at the case's rate.
std::string makeSource(const TempDir& dir, int rate, int channels)
{
    const std::string wav = dir.path("source.wav");
    const std::string command = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                                wav +
                                " synth 4 sine 100-6000 pluck 440 synth 4 pinknoise amod 3 50 gain -3 fade 0 4 0.2";
    EXPECT_TRUE(run(command)) << command;
    return wav;
}

class PeerComparison : public ::testing::TestWithParam<PeerCase> {};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

void expectSameAsMpg123(const std::string& ourFile, const std::string& peerFile, const char* name, int channels)
{
    const Decoded ours = decode(readFile(ourFile));
    const PeerDecoded peer = decodeWithMpg123(peerFile);
    ASSERT_GT(ours.stats.frames, 10u) << name;
    EXPECT_EQ(ours.channels, channels) << name;
    EXPECT_EQ(peer.channels, channels) << name;
    EXPECT_EQ(static_cast<long>(ours.sampleRate), peer.rate) << name;
    EXPECT_EQ(ours.pcm.size(), peer.pcm.size()) << name;
    EXPECT_EQ(ours.stats.damaged, 0u) << name;
    const Comparison c = compare(ours.pcm, peer.pcm);
    std::printf("%-34s compared %8zu  rms %.4f LSB  max %d  -> %s\n", name, c.compared, c.rmsLsb, c.maxDiff,
                toString(c.accuracy));
    EXPECT_EQ(c.accuracy, Accuracy::Full) << name << ": rms " << c.rmsLsb << " max " << c.maxDiff;
}

TEST_P(PeerComparison, MatchesLibmpg123)
{
    const PeerCase& c = GetParam();
    TempDir dir;
    const std::string source = makeSource(dir, c.rate, c.channels);
    const std::string encoded = dir.path("encoded.mp2");  // ffmpeg picks its muxer by the name
    const std::string command = replaceAll(replaceAll(c.encode, "IN", source), "OUT", encoded);
    ASSERT_TRUE(run(command)) << command;
    if (std::string(c.encode).find(" -p ") != std::string::npos) {
        const std::vector<uint8_t> data = readFile(encoded);
        ASSERT_GE(data.size(), 2u);
        EXPECT_EQ(data[1] & 1, 0) << "stream without CRC";
    }
    expectSameAsMpg123(encoded, encoded, c.name, c.channels);
}

std::string caseName(const ::testing::TestParamInfo<PeerCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Encoders, PeerComparison, ::testing::ValuesIn(kCases), caseName);

// Layer II joint stereo with the 8-subband table (44.1 kHz, 32 kbit/s per channel):
// mode extension 3 names bound 16, above the table's limit, and such frames decode with
// the bound at the limit, that is exactly as the same frames coded as plain stereo.
TEST(PeerComparisonJointBound, ClampedBoundDecodesLikeStereo)
{
    TempDir dir;
    const std::string source = makeSource(dir, 44100, 2);
    const std::string stereo = dir.path("stereo.mp2");
    ASSERT_TRUE(run("twolame --quiet -m s -b 64 " + source + " " + stereo));
    std::vector<uint8_t> data = readFile(stereo);
    // Rewrite every header (no CRC covers it) to joint stereo with mode extension 3.
    size_t patched = 0;
    for (size_t i = 0; i + 4 <= data.size(); ++i) {
        if (data[i] == 0xFF && (data[i + 1] & 0xFE) == 0xFC && (data[i + 3] & 0xC0) == 0x00) {
            const uint32_t bitrate = data[i + 2] >> 4;
            if (bitrate == 4) {  // 64 kbit/s
                data[i + 3] = static_cast<uint8_t>((data[i + 3] & 0x0F) | 0x70);
                ++patched;
            }
        }
    }
    ASSERT_GT(patched, 100u);
    const std::string joint = dir.path("joint.mp2");
    FILE* f = std::fopen(joint.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    expectSameAsMpg123(joint, stereo, "twolame_44100_joint_bound_clamped", 2);
}

}  // namespace
}  // namespace test
}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
