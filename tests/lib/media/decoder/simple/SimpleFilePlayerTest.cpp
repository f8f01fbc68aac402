// The WAV player's open: what it refuses (no data, formats the codec does
// not take, rates the audio output cannot take) and which resume records it
// keeps (this player's magic, a position inside the data on a block
// boundary).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/media/codec/simple/PCMCodec.h"
#include "lib/media/codec/simple/SimpleCodecFactory.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/decoder/simple/SimpleFilePlayer.h"
#include "tests/lib/media/demux/MemoryReader.h"

using namespace qrn::media::decoder;
using qrn::media::codec::simple::PCMCodec;
using qrn::media::codec::simple::SimpleCodec;
using qrn::media::codec::simple::SimpleFormat;
using qrn::media::decoder::simple::SimpleFilePlayer;
using qrn::media::demux::test::MemoryReader;
using Bytes = std::vector<uint8_t>;

namespace {

// Knows a single codec, so a format that PCMCodec::accepts turns down leaves the player without
// one.
class PcmFactory : public qrn::media::codec::simple::SimpleCodecFactory {
public:
    void createCodec(std::unique_ptr<SimpleCodec>& codec, const SimpleFormat& format, std::string& name) override
    {
        // The name is taken from the result, so an empty pointer goes with an empty name.
        codec.reset(PCMCodec::accepts(format) ? new PCMCodec(format) : nullptr);
        name = codec ? "PCM" : "";
    }
};

// Appends the low n bytes of v, least significant first: le(b, 44100, 2) adds 0x44, then 0xAC. n
// must not exceed 4, because a shift by 32 or more is undefined for a uint32_t.
void le(Bytes& b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A canonical 44-byte-header WAV file.
Bytes wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataBytes)
{
    Bytes b = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8-byte chunk header: 44 - 8 = 36, plus the data, so 4036
    // for 4000 data bytes.
    le(b, 36 + dataBytes, 4);
    for (char c : std::string("WAVEfmt "))
        b.push_back(static_cast<uint8_t>(c));
    le(b, 16, 4);
    le(b, tag, 2);
    le(b, channels, 2);
    le(b, rate, 4);
    le(b, rate * channels * bits / 8, 4);
    // Bits are rounded up to whole bytes per sample: 24-bit stereo gives 2 * 3 = 6.
    le(b, channels * ((bits + 7) / 8), 2);
    le(b, bits, 2);
    for (char c : std::string("data"))
        b.push_back(static_cast<uint8_t>(c));
    le(b, dataBytes, 4);
    b.resize(b.size() + dataBytes, 0);
    return b;
}

// Opens a player on construction and keeps the result. reader, factory and text must stay declared
// before player, which is built with pointers to them and has to be destroyed first. The page
// buffer gets no pages, since the tests only open the player and query it.
struct Opened {
    Opened(const Bytes& file, bool replay, const ResumeInfo& resume)
        : reader(file), player(&reader, PageBufferDescription{8192, 0, nullptr, nullptr}, replay, resume, &factory,
                               {text, sizeof text})
    {
        result = player.open();
    }
    MemoryReader reader;
    PcmFactory factory;
    char text[580];
    SimpleFilePlayer player;
    int32_t result;
};

// The position goes into 64-bit slot 0, the one the test reads back with get64(0).
ResumeInfo resumeAt(uint32_t magic, uint64_t position)
{
    ResumeInfo r;
    r.setMagic(static_cast<int32_t>(magic));
    r.setWord(1, 1234);
    r.set64(0, position);
    return r;
}

} // namespace

TEST(SimpleFilePlayer, OpenRefuses)
{
    // The data sizes of the refused WAV files are whole numbers of blocks (600 / 6, 1800 / 18, 800
    // / 8, 400 / 4), so a refusal cannot come from a partial block.
    struct Case {
        const char* name;
        Bytes file;
        int32_t result;
    } cases[] = {
        {"16-bit stereo", wav(1, 2, 44100, 16, 4000), 0},
        {"8-bit mono", wav(1, 1, 8000, 8, 4001), 0},
        {"not a WAV file", Bytes(100, 7), 2},
        {"24 bits", wav(1, 2, 44100, 24, 600), 2},
        {"9 channels", wav(1, 9, 44100, 16, 1800), 2},
        {"not PCM", wav(3, 2, 44100, 32, 800), 2},
        {"0 Hz", wav(1, 2, 0, 16, 400), 2},
        {"999 Hz", wav(1, 2, 999, 16, 400), 2},
        {"500001 Hz", wav(1, 2, 500001, 16, 400), 2},
    };
    for (const Case& c : cases) {
        Opened o(c.file, false, ResumeInfo());
        EXPECT_EQ(c.result, o.result) << c.name;
    }
    // getInfo() must also answer after a failed open, with "NONE" as the codec.
    Opened noCodec(Bytes(10, 0), false, ResumeInfo());
    DecoderInfo info;
    noCodec.player.getInfo(&info);
    EXPECT_STREQ("NONE", info.getCodec());
    Opened pcm(wav(1, 2, 44100, 16, 4000), false, ResumeInfo());
    pcm.player.getInfo(&info);
    // 44100 blocks per second of 4 bytes each, in bits: 1411200.
    EXPECT_EQ(44100 * 4 * 8, info.m_BitRate);
    EXPECT_EQ(2, info.m_Channels);
}

TEST(SimpleFilePlayer, ResumeRecordsThatFitTheFile)
{
    const Bytes file = wav(1, 2, 44100, 16, 4000); // data at 44, blocks of 4 bytes
    // The data covers offsets 44 to 4044, and both ends are kept. 40 and 4048 also lie on the
    // 4-byte grid, so only the range check can drop them. The last two rows repeat a good
    // position, which leaves the magic and the replay flag as the sole reasons.
    struct Case {
        bool replay;
        uint32_t magic;
        uint64_t position;
        bool kept;
    } cases[] = {
        {true, SimpleFilePlayer::RESUME_MAGIC, 44 + 400, true},
        {true, SimpleFilePlayer::RESUME_MAGIC, 44, true},
        {true, SimpleFilePlayer::RESUME_MAGIC, 44 + 4000, true},
        {true, SimpleFilePlayer::RESUME_MAGIC, 44 + 403, false}, // 3 bytes past a block
        {true, SimpleFilePlayer::RESUME_MAGIC, 40, false},
        {true, SimpleFilePlayer::RESUME_MAGIC, 44 + 4004, false},
        {true, 0x3AAA41B8, 44 + 400, false},
        {false, SimpleFilePlayer::RESUME_MAGIC, 44 + 400, false},
    };
    for (const Case& c : cases) {
        Opened o(file, c.replay, resumeAt(c.magic, c.position));
        // A record that does not fit is dropped without failing the open.
        ASSERT_EQ(0, o.result);
        ResumeInfo out;
        EXPECT_EQ(c.kept, o.player.getResumeInfo(&out)) << c.position;
        if (c.kept) {
            EXPECT_EQ(c.position, out.get64(0));
        }
    }
}
