// The WMA player's open over ASF headers built byte by byte (refusals by
// content, options and codec; bit rate), the WMA decoder kit's mapping of a
// stream's format to libavcodec's codec data and its set-up for WMA
// standard and WMA professional, and the kit's trace limiter.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/decoder/wma/WMAFilePlayer.h"
#include "lib/media/decoder/wma/WMAKitGlue.h"
#include "lib/media/demux/IOError.h"
#include "platform/codec/wma/WmaDecoderKit.h"
#include "tests/lib/media/demux/MemoryReader.h"
#include "tests/lib/media/demux/asf/ASFBuilder.h"

using namespace qrn::media::decoder;
using namespace qrn::media::decoder::wma;
using namespace qrn::media::demux::asf;
using namespace qrn::media::demux::asf::test;
using qrn::media::demux::test::MemoryReader;
namespace kit = qrn::platform::codec::wma;

namespace {

// The 18 bytes of WMA professional codec data: 16 valid bits, channel mask 3, a reserved field,
// advanced options 2, encode options 0x00E0 and advanced options. The six-channel cases reuse it
// unchanged, so there the channel count alone differs from a stream that opens.
const Bytes PRO_EXTRA = Bytes().u16(16).u32(3).u32(0).u32(0).u16(0x00E0).u16(0);

// Puts a header with the given streams in front of a data object of zeros. The packets are not
// real ones, which is enough for open, since these tests never decode the file.
Bytes wmaFile(const std::vector<Bytes>& streams, size_t dataBytes = 400, uint64_t playMs = 10000,
              uint32_t prerollMs = 0)
{
    // The play duration in the header includes the preroll and counts units of 100 ns, so
    // milliseconds are multiplied by 10000: 200000 ms with a preroll of 3100 ms gives
    // 2,031,000,000. The demuxer takes the preroll off again.
    std::vector<Bytes> objects = {fileProperties((playMs + prerollMs) * 10000, prerollMs, 100, 100)};
    objects.insert(objects.end(), streams.begin(), streams.end());
    return Bytes().add(header(objects)).add(dataObject(Bytes().zeros(dataBytes)));
}

// Still reports the size of its bytes, but fails on the first read, so a file that would open
// meets an I/O error instead.
class ThrowingReader : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    uint32_t read(int64_t, void*, uint32_t) override { throw qrn::media::demux::IOError("medium gone"); }
};

struct Opened {
    int32_t result;
    DecoderInfo info;
};

// Opens the file with a player that lives only for this call and hands back copies of the result
// and the info. The info is fetched after a refusal too, so a test must look at the result before
// it relies on the other fields.
Opened openFile(const Bytes& file, uint32_t options = 3, bool throwing = false)
{
    std::unique_ptr<MemoryReader> reader(throwing ? new ThrowingReader(file) : new MemoryReader(file));
    std::vector<uint8_t> work(263680);
    char text[580];
    WMAFilePlayer player(reader.get(), {work.data(), static_cast<uint32_t>(work.size())}, false, ResumeInfo(),
                         {text, sizeof text}, WMAFilePlayer::LOGGER_NAME, options);
    Opened o;
    o.result = player.open();
    player.getInfo(&o.info);
    return o;
}

} // namespace

// Result 0 is an opened file, 1 encrypted content, 2 a file that cannot be played and 3 a failing
// reader. The option bits are refusals: bit 0x02 refuses more than two channels and bit 0x01
// refuses video, so six channels open with options 1 and a video stream is tolerated with options
// 2.
TEST(WMAFilePlayerTest, OpenRefusesWhatItCannotPlay)
{
    const Bytes std2 = audioStream(1, 0x161, 2, 44100, 2230, wmaStandardExtra());
    // Has the same type data as the audio stream and differs in its number and media type GUID, so
    // the GUID must be what marks it as video.
    const Bytes video = audioStream(2, 0x161, 2, 44100, 2230, wmaStandardExtra(), 0, ~0u, ASF_Video_Media);
    struct Case {
        const char* what;
        Bytes file;
        uint32_t options;
        int32_t result;
    } cases[] = {
        {"WMA standard", wmaFile({std2}), 3, 0},
        {"WMA professional", wmaFile({audioStream(1, 0x162, 2, 48000, 4096, PRO_EXTRA)}), 3, 0},
        {"content encryption", wmaFile({std2, object(ASF_Content_Encryption_Object, Bytes())}), 3, 1},
        {"encrypted stream", wmaFile({audioStream(1, 0x161, 2, 44100, 2230, wmaStandardExtra(), 0x8000)}), 3, 1},
        {"six channels", wmaFile({audioStream(1, 0x162, 6, 48000, 4096, PRO_EXTRA)}), 3, 2},
        {"six channels allowed", wmaFile({audioStream(1, 0x162, 6, 48000, 4096, PRO_EXTRA)}), 1, 0},
        {"video", wmaFile({std2, video}), 3, 2},
        {"video allowed", wmaFile({std2, video}), 2, 0},
        {"WMA lossless", wmaFile({audioStream(1, 0x163, 2, 48000, 4096, PRO_EXTRA)}), 3, 2},
        {"WMA version 1", wmaFile({audioStream(1, 0x160, 2, 44100, 2230, Bytes().zeros(4))}), 3, 2},
        {"MP3 in ASF", wmaFile({audioStream(1, 0x55, 2, 44100, 1, Bytes().zeros(12))}), 3, 2},
        {"incomplete standard stream", wmaFile({audioStream(1, 0x161, 2, 44100, 2230, Bytes().zeros(8))}), 3, 2},
        {"no data object", header({fileProperties(1, 0, 100, 100), std2}), 3, 2},
        {"no stream", wmaFile({}), 3, 2},
        {"not ASF", Bytes().zeros(100), 3, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, openFile(c.file, c.options).result) << c.what;
    // The same bytes opened with result 0 above. The exception of the reader must come back as
    // result 3 and not leave open().
    EXPECT_EQ(3, openFile(wmaFile({std2}), 3, true).result);
}

// The bit rate is worked out from data length and duration, not taken from a declared rate: the
// builder writes 128000 into the file properties and a different rate into the stream. If the
// preroll were left in the duration, the first file would give about 157558 instead of 160000.
TEST(WMAFilePlayerTest, InfoFromTheHeader)
{
    // 4,000,000 bytes of data over 200000 ms: 160000 bit/s.
    Opened o = openFile(wmaFile({audioStream(1, 0x161, 2, 44100, 2230, wmaStandardExtra())}, 4000000 - 26 + 26,
                                200000, 3100));
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(160000, o.info.m_BitRate);
    EXPECT_EQ(2, o.info.m_Channels);
    EXPECT_EQ(44100, o.info.m_SampleRate);
    EXPECT_STREQ("WMA Std", o.info.getCodec());
    // A play time of 0 must give bit rate 0 instead of a division by zero.
    o = openFile(wmaFile({audioStream(1, 0x162, 1, 48000, 4096, PRO_EXTRA)}, 400, 0));
    EXPECT_EQ(0, o.info.m_BitRate); // no duration
    EXPECT_STREQ("WMA Pro", o.info.getCodec());
}

TEST(WmaDecoderKitTest, FormatMapsToCodecDataAndOpensTheDecoder)
{
    ASFStreamInfo s;
    s.m_FormatTag = 0x162;
    s.m_Channels = 2;
    s.m_SampleRate = 48000;
    s.m_AvgBytesPerSecond = 24000;
    s.m_BlockAlign = 8192;
    s.m_BitsPerSample = 24;
    s.m_ChannelMask = 3;
    s.m_EncodeOptions = 0x00E0;
    s.m_AdvancedEncodeOptions = 0x1234;
    s.m_AdvancedEncodeOptions2 = 0x89ABCDEF;
    const kit::WmaFormat f = WMAFilePlayer::makeFormat(s);
    // The kit's format structure has a fixed size of 28 bytes; a field added or padded differently
    // fails here first.
    EXPECT_EQ(28u, sizeof f);
    uint8_t extra[18];
    ASSERT_EQ(18u, kit::buildCodecData(f, extra));
    // Valid bits, channel mask, reserved, advanced options 2, encode
    // options, advanced options: the layout of the stream's own codec data.
    const uint8_t pro[18] = {24, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0x89, 0xE0, 0x00, 0x34, 0x12};
    EXPECT_EQ(std::vector<uint8_t>(pro, pro + 18), std::vector<uint8_t>(extra, extra + 18));

    // The standard layout is 10 bytes with the encode options at offset 4. The four bytes before
    // them, where a stream keeps its samples per block, come out as 0.
    kit::WmaFormat standard = f;
    standard.m_FormatTag = 0x161;
    standard.m_EncodeOptions = 0x001F;
    ASSERT_EQ(10u, kit::buildCodecData(standard, extra));
    const uint8_t std2[10] = {0, 0, 0, 0, 0x1F, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(std2, std2 + 10), std::vector<uint8_t>(extra, extra + 10));
    // Lossless has no codec data layout here: a length of 0 is the refusal, and audecInit below
    // must fail for the same format.
    kit::WmaFormat lossless = f;
    lossless.m_FormatTag = 0x163;
    EXPECT_EQ(0u, kit::buildCodecData(lossless, extra));

    struct Case {
        const char* what;
        kit::WmaFormat format;
        kit::PcmFormat pcm;
        bool ok;
    } cases[] = {
        {"WMA professional", f, {48000, 2, 3, 16, 2, 0}, true},
        {"WMA standard", standard, {48000, 2, 3, 16, 2, 0}, true},
        {"lossless", lossless, {48000, 2, 3, 16, 2, 0}, false},
        {"other rate", f, {44100, 2, 3, 16, 2, 0}, false},
        {"mixing down", f, {48000, 1, 4, 16, 2, 0}, false},
        {"24-bit output", f, {48000, 2, 3, 24, 3, 0}, false},
    };
    // A format is accepted only with 16-bit output at the stream's own rate and channel count.
    // Each case gets a new decoder, which is deleted after a refused set-up as well.
    for (Case& c : cases) {
        kit::WmaDecoder* d = kit::audecNew(nullptr, 0);
        ASSERT_NE(nullptr, d);
        kit::WmaPlayerInfo info = {};
        kit::WmaInitOptions options = {};
        // Starts at a state that set-up must not leave behind, so audecStateInput below can only
        // have been written by audecInit.
        kit::AudecState state = kit::audecStateDone;
        const int32_t r = kit::audecInit(d, &c.format, &c.pcm, &info, &state, &options);
        EXPECT_EQ(c.ok, r >= 0) << c.what;
        if (c.ok) {
            EXPECT_EQ(kit::audecStateInput, state) << c.what;
            // The end of the input without any: the kit finishes.
            EXPECT_EQ(0, kit::audecInput(d, nullptr, 0, 0, 1, 0, 0, &state, nullptr));
            // The end of input alone does not finish the decoder: one more decode call is needed
            // to reach audecStateDone.
            EXPECT_EQ(kit::audecStateDecode, state);
            uint32_t samples = 0;
            kit::audecDecode(d, &samples, &state, nullptr);
            EXPECT_EQ(kit::audecStateDone, state) << c.what;
        }
        kit::audecDelete(d);
    }
}

TEST(WmaDecoderKitTest, TraceLimiterPrintsOneLineASecond)
{
    installWmaKitGlue();
    // Waits until the clock shows a new whole second, the unit in which the limiter counts.
    const auto nextSecond = [] {
        const time_t now = std::time(nullptr);
        while (std::time(nullptr) == now)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // Earlier kit messages may have left a count: it is printed first. The
    // burst starts just after a second begins, so that it stays inside it.
    nextSecond();
    wmaTraceAllowed();
    nextSecond();
    // Capturing starts only now, so that a count left by earlier messages is not part of the
    // compared text.
    testing::internal::CaptureStdout();
    // Eleven messages in one second: number 0 is printed, numbers 1 to 10 are counted. The count
    // of 10 appears only when the next message is let through, ahead of that message.
    for (int i = 0; i < 11; ++i)
        kit::g_WmaTrace.m_Trace(i, "trace %d", i);
    nextSecond();
    kit::g_WmaTrace.m_Info("kit.c", 7, "note %d", 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("trace 0\next.microsoft.wma10dec: *** INFO *** 10 messages suppressed\nkit.c(7) : *** INFO *** note 1\n",
              out);
    EXPECT_EQ(-5, wmaTrace(-5, "%s", "suppressed or not, the code comes back"));
}
