// The simple codec factory with the PCM codec, and the bounded close of a
// job's file.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <unistd.h>

#include "app/media/decoder/BoundedClose.h"
#include "app/media/decoder/SimpleCodecFactoryHalden2.h"
#include "lib/media/codec/simple/PCMCodec.h"

using namespace qrn::media::codec::simple;
using qrn::halden2::media::codec::SimpleCodecFactoryHalden2;
using qrn::halden2::media::decoder::closeBounded;

namespace {

// Builds format descriptions, has the factory turn them into PCM codecs or refuse them, and checks
// the decoded samples byte for byte. The last test covers a close that runs under a time limit,
// first on a real descriptor and then with a close function that blocks until the test lets it go.
SimpleFormat format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    SimpleFormat f;
    f.m_FormatTag = tag;
    f.m_Channels = channels;
    f.m_SampleRate = rate;
    f.m_BitsPerSample = bits;
    // Bits are rounded up to whole bytes per sample: 8 channels of 12 bits give 8 * ((12 + 7) / 8)
    // = 16.
    f.m_BlockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    f.m_AvgBytesPerSecond = rate * f.m_BlockAlign;
    return f;
}

}

TEST(SimpleCodecFactory, AcceptsLinearPcmOnly)
{
    // The rows sit on the limits: 8 channels pass and 9 fail, 1 and 16 bits pass, 0 and 24 fail.
    // Tag 3 fails even with 16 bits. blockSize is not looked at for refused rows.
    struct Case {
        SimpleFormat format;
        bool accepted;
        uint32_t blockSize;
    } cases[] = {
        {format(1, 2, 44100, 16), true, 4}, {format(1, 1, 8000, 8), true, 1},  {format(1, 8, 48000, 12), true, 16},
        {format(1, 1, 22050, 1), true, 1},  {format(1, 2, 44100, 24), false, 0}, {format(1, 9, 44100, 16), false, 0},
        {format(1, 2, 44100, 0), false, 0}, {format(1, 0, 44100, 16), false, 0}, {format(3, 2, 44100, 32), false, 0},
        {format(3, 2, 44100, 16), false, 0},
    };
    SimpleCodecFactoryHalden2 factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format.m_FormatTag << "/" << c.format.m_Channels << "/"
                                          << c.format.m_BitsPerSample);
        // Starts with a codec already in place, so a refusal has to clear the pointer and an
        // acceptance has to replace it.
        std::unique_ptr<SimpleCodec> codec(new PCMCodec(format(1, 1, 1, 8)));
        std::string name;
        factory.createCodec(codec, c.format, name);
        EXPECT_EQ(c.accepted, codec != nullptr);
        EXPECT_EQ(c.accepted ? "PCM" : "unsupported", name);
        if (codec) {
            EXPECT_EQ(c.blockSize, codec->getBlockSize());
            EXPECT_EQ(1u, codec->getSamplesPerBlock());
            EXPECT_EQ(c.format.m_Channels, codec->getChannels());
            EXPECT_EQ(c.format.m_SampleRate, codec->getSampleRate());
        }
    }
}

TEST(PCMCodec, WidensEightBitAndCopiesSixteenBit)
{
    PCMCodec eight(format(1, 1, 8000, 8));
    const uint8_t in8[] = {0x80, 0x81, 0x7F, 0xFF, 0x00};
    int16_t out[5];
    EXPECT_EQ(5u, eight.decode(in8, 5, out));
    EXPECT_EQ(0, out[0]);
    // The input byte with its top bit flipped fills both halves of the sample: 0x81 becomes 0x0101
    // = 257, 0x7F becomes 0xFFFF = -1.
    EXPECT_EQ(257, out[1]);
    EXPECT_EQ(-1, out[2]);
    EXPECT_EQ(0x7F7F, out[3]);
    EXPECT_EQ(static_cast<int16_t>(0x8080), out[4]);

    PCMCodec sixteen(format(1, 2, 44100, 12));
    const uint8_t in16[] = {0x10, 0x00, 0xF0, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
    int16_t out16[4];
    // The result counts input bytes, not samples: 8 bytes make four. Samples of 12 bits are read
    // as little-endian 16-bit values without scaling, so 0x10 0x00 stays 16.
    EXPECT_EQ(8u, sixteen.decode(in16, 8, out16));
    EXPECT_EQ(16, out16[0]);
    EXPECT_EQ(-16, out16[1]);
    EXPECT_EQ(-32768, out16[2]);
    EXPECT_EQ(32767, out16[3]);
}

TEST(BoundedClose, ClosesAndGivesUpOnAHangingClose)
{
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closeBounded(fd, 2000));
    errno = 0;
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));
    EXPECT_EQ(EBADF, errno);

    // A medium that vanished: the close does not return until released.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto closed = std::make_shared<std::promise<int>>();
    std::future<int> closedFd = closed->get_future();
    // 42 is only a number handed to the function given here. The lambda holds its own copies
    // because it is still running when closeBounded gives up after 100 ms.
    EXPECT_FALSE(closeBounded(42, 100, [released, closed](int f) {
        released.wait();
        closed->set_value(f);
        return 0;
    }));
    release->set_value();
    // The abandoned close still finishes once released, and with the descriptor it was given.
    EXPECT_EQ(42, closedFd.get());
}
