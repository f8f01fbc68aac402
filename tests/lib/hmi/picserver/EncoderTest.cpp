// The JPEG encoder against cjpeg (same library settings, so the same bytes)
// and djpeg; the PNG encoder against pngcheck, pngtopam and our decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/codec/JPGEncoder.h"
#include "lib/hmi/picserver/codec/PNGEncoder.h"
#include "tests/lib/hmi/picserver/PictureFiles.h"
#include "tests/support/TempDirs.h"

using namespace qrn::hmi::picserver;
using qrn::test::Pixels;

namespace {

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = qrn::test::makeProcessTempDir("qrn-encoder-");
        ASSERT_FALSE(m_Dir.empty());
    }
    void TearDown() override { std::system(("rm -rf '" + m_Dir + "'").c_str()); }
    std::string m_Dir;
};

// A picture of w x h with `channels` samples per pixel: gradients and
// noise, alpha opaque unless alpha is given.
void fill(Image& image, uint32_t w, uint32_t h, uint8_t channels, int alpha = 255)
{
    image.init(w, h, channels);
    uint8_t* d = image.getData();
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            for (uint8_t c = 0; c < channels; ++c) {
                bool isAlpha = (channels == 2 && c == 1) || (channels == 4 && c == 3);
                *d++ = isAlpha ? static_cast<uint8_t>(alpha < 0 ? (x * 31 + y) & 0xFF : alpha)
                               : static_cast<uint8_t>((x * 7 + y * 3 + c * 85 + (x * y) % 11) & 0xFF);
            }
        }
    }
}

// The colour samples of image (alpha dropped) as a binary PGM or PPM.
std::string colourNetpbm(Image& image)
{
    unsigned colours = image.getChannels() < 3 ? 1 : 3;
    std::string out = std::string(colours == 1 ? "P5" : "P6") + "\n" + std::to_string(image.getWidth()) + " " +
                      std::to_string(image.getHeight()) + "\n255\n";
    for (uint32_t i = 0; i < image.getPixelCount(); ++i) {
        out.append(reinterpret_cast<const char*>(image.getData(i * image.getChannels())), colours);
    }
    return out;
}

std::string encodeJpeg(codec::JPGEncoder& encoder, Image& image)
{
    unsigned length = 12345;
    unsigned char* bytes = encoder.encode(&image, &length);
    if (bytes == nullptr) {
        EXPECT_EQ(0u, length);
        return std::string();
    }
    std::string out(reinterpret_cast<const char*>(bytes), length);
    std::free(bytes);
    return out;
}

}

TEST_F(EncoderTest, JpegEqualsCjpegWithAlphaDropped)
{
    // cjpeg sets up libjpeg as the encoder does: the same quality and DCT
    // method give the same bytes. Alpha, even partial, is dropped: the
    // colour samples are written unchanged.
    struct Case {
        uint8_t channels;
        int alpha;
        unsigned quality;
        int dct;
        const char* cjpegDct;
    };
    const Case cases[] = {
        {3, 255, 90, 0, "int"},  {4, 255, 85, 0, "int"},   {4, -1, 85, 2, "float"},
        {1, 255, 75, 1, "fast"}, {2, -1, 100, -1, "int"},  {4, 128, 10, 1, "fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, quality " + std::to_string(c.quality));
        Image image;
        fill(image, 67, 43, c.channels, c.alpha);
        codec::JPGEncoder encoder;
        ASSERT_TRUE(encoder.setQuality(c.quality));
        ASSERT_TRUE(encoder.setDctMethod(c.dct));
        std::string jpeg = encodeJpeg(encoder, image);
        ASSERT_FALSE(jpeg.empty());
        std::string source = m_Dir + "/source.pnm";
        qrn::test::writeFile(source, colourNetpbm(image));
        std::string reference = qrn::test::captureCommand("cjpeg -quality " + std::to_string(c.quality) + " -dct " +
                                                          c.cjpegDct + " '" + source + "'");
        EXPECT_TRUE(jpeg == reference);
        qrn::test::writeFile(m_Dir + "/out.jpg", jpeg);
        Pixels decoded = qrn::test::djpeg(m_Dir + "/out.jpg");
        EXPECT_EQ(67u, decoded.width);
        EXPECT_EQ(c.channels < 3 ? 1u : 3u, decoded.channels);
    }
}

TEST_F(EncoderTest, JpegSettingsBufferGrowthAndRefusals)
{
    codec::JPGEncoder encoder;
    EXPECT_EQ(90u, encoder.getQuality());
    EXPECT_TRUE(encoder.setQuality(100));
    EXPECT_FALSE(encoder.setQuality(101));
    EXPECT_EQ(100u, encoder.getQuality());
    EXPECT_TRUE(encoder.setDctMethod(2));
    EXPECT_FALSE(encoder.setDctMethod(3));
    EXPECT_TRUE(encoder.setDctMethod(-1));

    // A picture far larger than the first 16 KB: the block grows and the
    // whole stream comes back.
    Image big;
    fill(big, 400, 300, 3);
    std::string jpeg = encodeJpeg(encoder, big);
    ASSERT_GT(jpeg.size(), static_cast<size_t>(codec::JPGEncoder::INITIAL_BYTES));
    EXPECT_EQ('\xFF', jpeg[0]);
    EXPECT_EQ("\xFF\xD9", jpeg.substr(jpeg.size() - 2));
    qrn::test::writeFile(m_Dir + "/big.jpg", jpeg);
    EXPECT_EQ(400u, qrn::test::djpeg(m_Dir + "/big.jpg").width);

    // Refused: no image, an empty one, one of five channels (which an
    // Image does not take).
    Image empty;
    Image five;
    five.init(4, 4, 5);
    unsigned length = 99;
    EXPECT_EQ(nullptr, encoder.encode(nullptr, &length));
    EXPECT_EQ(0u, length);
    EXPECT_TRUE(encodeJpeg(encoder, empty).empty());
    EXPECT_TRUE(encodeJpeg(encoder, five).empty());
    // libjpeg refuses more than 65500 columns: an error, not a crash.
    Image wide;
    fill(wide, 70000, 1, 1);
    EXPECT_TRUE(encodeJpeg(encoder, wide).empty());
}

TEST_F(EncoderTest, PngRoundTripsEveryChannelCount)
{
    codec::PNGEncoder encoder;
    for (uint8_t channels = 1; channels <= 4; ++channels) {
        SCOPED_TRACE(static_cast<int>(channels));
        Image image;
        fill(image, 53, 29, channels, -1);
        std::string path = m_Dir + "/out" + std::to_string(channels) + ".png";
        // One encoder, several stores.
        ASSERT_TRUE(encoder.store(&image, path.c_str()));
        std::string bytes = qrn::test::fileBytes(path);
        ASSERT_GT(bytes.size(), 26u);
        const char colourTypes[] = {0, 4, 2, 6};
        EXPECT_EQ(8, bytes[24]);  // bit depth
        EXPECT_EQ(colourTypes[channels - 1], bytes[25]);
        EXPECT_EQ(0, bytes[28]);  // not interlaced
        EXPECT_EQ(0, std::system(("pngcheck -v '" + path + "' >/dev/null 2>&1").c_str()));
        Pixels theirs = qrn::test::netpbm("pngtopam -alphapam '" + path + "'");
        EXPECT_TRUE(qrn::test::toRgba(theirs) == qrn::test::toRgba(qrn::test::toPixels(image)));
        Pixels ours;
        ASSERT_TRUE(qrn::test::loadPicture(path, ours));
        EXPECT_EQ(channels, ours.channels);
        EXPECT_TRUE(ours.data == qrn::test::toPixels(image).data);
    }
}

TEST_F(EncoderTest, PngRefusals)
{
    codec::PNGEncoder encoder;
    Image image;
    fill(image, 4, 4, 3);
    // A missing directory: nothing is written.
    std::string missing = m_Dir + "/no/such/dir.png";
    EXPECT_FALSE(encoder.store(&image, missing.c_str()));
    EXPECT_NE(0, ::access(missing.c_str(), F_OK));
    // An image without channels: the file is created and stays empty.
    Image empty;
    std::string path = m_Dir + "/empty.png";
    EXPECT_FALSE(encoder.store(&empty, path.c_str()));
    EXPECT_EQ(0, ::access(path.c_str(), F_OK));
    EXPECT_TRUE(qrn::test::fileBytes(path).empty());
    // libpng refuses a picture wider than its limit: an error, not a crash.
    Image wide;
    fill(wide, 1200000, 1, 1);
    EXPECT_FALSE(encoder.store(&wide, path.c_str()));
    EXPECT_FALSE(encoder.store(nullptr, path.c_str()));
    // The encoder works again after failures.
    EXPECT_TRUE(encoder.store(&image, path.c_str()));
    EXPECT_EQ(0, std::system(("pngcheck '" + path + "' >/dev/null 2>&1").c_str()));
}
