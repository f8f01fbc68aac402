// PNG, GIF and BMP pictures through the image handler against netpbm's
// readers (pngtopam, giftopnm, bmptopnm) and, for 16-bit bitmaps, the
// 16-bit rule computed apart by the picture maker.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageHandler.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/ImageType.h"
#include "lib/hmi/picserver/io/PictureFILEReader.h"
#include "lib/hmi/picserver/transform/ImageLoadScaledSimple.h"
#include "tests/lib/hmi/picserver/PictureFiles.h"

using namespace qrn::hmi::picserver;
using qrn::test::Pixels;

namespace {

// Fixture that holds the directories of generated pictures, one for each format. The strings are
// static, so the tests share one set of files and must not change the pictures in it.
class FormatDecodeTest : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the first test of the suite. An ASSERT here would not
    // stop the tests, so the ones that walk a table check that their directory name is not empty.
    static void SetUpTestSuite()
    {
        s_Png = qrn::test::makePictures("png");
        s_Gif = qrn::test::makePictures("gif");
        s_Bmp = qrn::test::makePictures("bmp");
    }
    static std::string s_Png;
    static std::string s_Gif;
    static std::string s_Bmp;
};

std::string FormatDecodeTest::s_Png;
std::string FormatDecodeTest::s_Gif;
std::string FormatDecodeTest::s_Bmp;

// One row of a test table: the file name inside the format's directory and what both the header
// and the decoded image must report.
struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t channels;  // after the decoder's transformations
};

// Decodes path through the image handler, checks the header against the
// picture and the case, and compares the pixels with the reference.
void expectDecodes(const std::string& path, uint32_t type, const Case& c, const Pixels& reference)
{
    // Names the picture in each failure below. An ASSERT that fails here returns from this helper
    // alone, so the caller's loop goes on with the next picture.
    SCOPED_TRACE(c.name);
    // Declared before the handler, which is given a pointer to it, so that the reader is destroyed
    // after the handler.
    io::PictureFILEReader reader;
    ImageHandler handler;
    ASSERT_TRUE(handler.init(path.c_str(), &reader));
    ImageHeader header;
    // Header and picture are asked of the same handler after a single init, so the load has to
    // work after a header request has already used the reader.
    ASSERT_TRUE(handler.getImageHeader(&header));
    EXPECT_EQ(type, header.imageType);
    EXPECT_EQ(c.width, header.width);
    EXPECT_EQ(c.height, header.height);
    EXPECT_EQ(c.channels, header.channels);
    EXPECT_EQ(0, header.hasExif);
    Image image;
    ASSERT_TRUE(handler.loadImage(&image));
    EXPECT_EQ(c.width, image.getWidth());
    EXPECT_EQ(c.height, image.getHeight());
    EXPECT_EQ(c.channels, image.getChannels());
    // The reference is checked against the case before the pixels are compared, so a reference
    // tool that failed or wrote another size shows up as a size error and not as wrong pixels.
    ASSERT_EQ(c.width, reference.width);
    ASSERT_EQ(c.height, reference.height);
    // Both sides are widened to RGBA because their channel counts may differ: a grey picture has 1
    // channel here, while the reference tool may write another number.
    EXPECT_TRUE(qrn::test::toRgba(qrn::test::toPixels(image)) == qrn::test::toRgba(reference));
}

}

TEST_F(FormatDecodeTest, PngEqualsPngtopam)
{
    ASSERT_FALSE(s_Png.empty());
    // The sample depth does not show in the channel count: grey gives 1 at 1 to 16 bits, grey with
    // alpha 2. A palette is expanded to 3 channels, or to 4 in the pictures named trns.
    const Case cases[] = {
        {"grey1_23x11.png", 23, 11, 1},         {"grey2_23x11.png", 23, 11, 1},
        {"grey4_23x11.png", 23, 11, 1},         {"grey8_23x11.png", 23, 11, 1},
        {"grey16_23x11.png", 23, 11, 1},        {"grey2_i_19x13.png", 19, 13, 1},
        {"greyalpha8_17x9.png", 17, 9, 2},      {"greyalpha16_17x9.png", 17, 9, 2},
        {"rgb8_31x17.png", 31, 17, 3},          {"rgb16_31x17.png", 31, 17, 3},
        {"rgba8_31x17.png", 31, 17, 4},         {"rgba16_31x17.png", 31, 17, 4},
        {"rgb8_i_33x21.png", 33, 21, 3},        {"rgba16_i_29x19.png", 29, 19, 4},
        {"rgb8_1x1.png", 1, 1, 3},              {"rgb8_i_3x2.png", 3, 2, 3},
        {"pal1_21x10.png", 21, 10, 3},          {"pal1_trns_21x10.png", 21, 10, 4},
        {"pal2_21x10.png", 21, 10, 3},          {"pal2_trns_21x10.png", 21, 10, 4},
        {"pal4_21x10.png", 21, 10, 3},          {"pal4_trns_21x10.png", 21, 10, 4},
        {"pal8_21x10.png", 21, 10, 3},          {"pal8_trns_21x10.png", 21, 10, 4},
        {"pal8_trns_i_27x15.png", 27, 15, 4},   {"rgb8_gamma45455_15x7.png", 15, 7, 3},
        {"pil_rgb_61x37.png", 61, 37, 3},       {"pil_rgba_61x37.png", 61, 37, 4},
        {"im_plasma_i_47x29.png", 47, 29, 3},
    };
    for (const Case& c : cases) {
        std::string path = s_Png + "/" + c.name;
        // The -alphapam option makes pngtopam put the transparency into the same output as the
        // colours, so one comparison covers both. The quotes keep the shell from splitting the
        // path.
        expectDecodes(path, ImageType::PNG, c, qrn::test::netpbm("pngtopam -alphapam '" + path + "'"));
    }
}

TEST_F(FormatDecodeTest, GammaChunksCorrectTowardsTheScreenGamma)
{
    // pngtopam applies the same correction to RGB samples when told the
    // screen gamma ...
    Case rgb = {"rgb8_gamma1_16x16.png", 16, 16, 3};
    // The string also serves the command line below, which has to name the same file that the
    // handler decodes.
    std::string path = s_Png + "/" + rgb.name;
    expectDecodes(path, ImageType::PNG, rgb, qrn::test::netpbm("pngtopam -gamma 2.2 '" + path + "'"));
    // ... but leaves palettes alone: there the rule itself is the
    // reference, v' = 255 (v / 255)^(1 / (1.0 x 2.2)), rounded.
    Pixels p;
    ASSERT_TRUE(qrn::test::loadPicture(s_Png + "/pal4_gamma1_16x1.png", p));
    // The loop reads 16 pixels of row 0, one for each palette entry, so a narrower picture must
    // stop the test here.
    ASSERT_EQ(16u, p.width);
    for (uint32_t i = 0; i < 16; ++i) {
        // The colour stored in palette entry i, as red, green and blue. Entry 0 is 0, 0, 255 and
        // entry 15 is 255, 120, 15. These values must match the ones the picture was made with.
        const unsigned stored[3] = {i * 17, i * 8, 255 - i * 16};
        for (int c = 0; c < 3; ++c) {
            // The values 0 and 255 map to themselves, so the entries between them show whether the
            // correction ran. Green of entry 15 is 120: 255 x (120 / 255)^(1 / 2.2) is about
            // 181.03, which rounds to 181.
            long want = std::lround(255.0 * std::pow(stored[c] / 255.0, 1.0 / 2.2));
            EXPECT_EQ(want, p.at(i, 0)[c]) << "entry " << i << " channel " << c;
        }
    }
}

TEST_F(FormatDecodeTest, GifEqualsGiftopnm)
{
    ASSERT_FALSE(s_Gif.empty());
    // The decoder is expected to give 4 channels for each GIF, with or without a transparent
    // index.
    const Case cases[] = {
        {"global_37x23.gif", 37, 23, 4},      {"local_37x23.gif", 37, 23, 4},
        {"nomapglobal_local_20x9.gif", 20, 9, 4},
        {"transparent_29x11.gif", 29, 11, 4}, {"interlaced_33x27.gif", 33, 27, 4},
        {"interlaced_10x10.gif", 10, 10, 4},  {"anim_first100x50.gif", 100, 50, 4},
        {"wide_codes_300x40.gif", 300, 40, 4}, {"pil_45x33.gif", 45, 33, 4},
        {"im_plasma_41x27.gif", 41, 27, 4},
    };
    for (const Case& c : cases) {
        std::string path = s_Gif + "/" + c.name;
        std::string alphaPath = path + ".alpha";
        // This has to run before the next line: giftopnm writes the mask file as a side effect,
        // and cat then reads it.
        Pixels rgb = qrn::test::netpbm("giftopnm -alphaout='" + alphaPath + "' '" + path + "'");
        // Passing the mask through cat lets the same netpbm parser read it from a command's
        // output.
        Pixels alpha = qrn::test::netpbm("cat '" + alphaPath + "'");
        // giftopnm writes the alpha mask beside the colours (all opaque
        // without a transparent index).
        Pixels reference = rgb;
        // The mask is merged if it has exactly one byte for each pixel; otherwise the reference
        // keeps the colours alone. The cast makes the product a size_t before it is compared.
        if (alpha.data.size() == static_cast<size_t>(rgb.width) * rgb.height) {
            reference.channels = 4;
            // The reference is a copy, so its bytes can be dropped while rgb still supplies the
            // colours for the loop.
            reference.data.clear();
            for (size_t i = 0; i < alpha.data.size(); ++i) {
                // Pixel i takes three colour bytes from offset i * 3 and then its mask byte: pixel
                // 2 takes bytes 6 to 8 and alpha.data[2]. This relies on rgb holding three bytes
                // for each pixel.
                reference.data.insert(reference.data.end(), rgb.data.begin() + i * 3, rgb.data.begin() + i * 3 + 3);
                reference.data.push_back(alpha.data[i]);
            }
        }
        expectDecodes(path, ImageType::GIF, c, reference);
    }
}

TEST_F(FormatDecodeTest, BmpEqualsBmptopnmAndTheSixteenBitRule)
{
    ASSERT_FALSE(s_Bmp.empty());
    // Each bitmap comes out with 3 channels whatever its depth, row order or header form, the
    // 32-bit ones included.
    const Case cases[] = {
        {"bpp1_33x9.bmp", 33, 9, 3},          {"bpp4_9x7.bmp", 9, 7, 3},
        {"bpp4_used10_13x5.bmp", 13, 5, 3},   {"bpp8_31x13.bmp", 31, 13, 3},
        {"bpp8_topdown_31x13.bmp", 31, 13, 3}, {"bpp8_gap_17x6.bmp", 17, 6, 3},
        {"bpp24_35x17.bmp", 35, 17, 3},       {"bpp24_topdown_35x17.bmp", 35, 17, 3},
        {"bpp24_v5_21x8.bmp", 21, 8, 3},      {"bpp32_19x11.bmp", 19, 11, 3},
        {"bpp32_masks_19x11.bmp", 19, 11, 3}, {"core_bpp8_15x6.bmp", 15, 6, 3},
        {"core_bpp24_15x6.bmp", 15, 6, 3},    {"pil_rgb_43x21.bmp", 43, 21, 3},
        {"im_palette_37x19.bmp", 37, 19, 3},
    };
    for (const Case& c : cases) {
        std::string path = s_Bmp + "/" + c.name;
        expectDecodes(path, ImageType::BMP, c, qrn::test::netpbm("bmptopnm '" + path + "'"));
    }
    // These are kept apart from the table above because their reference is a file stored beside
    // the bitmap, not the output of bmptopnm.
    const Case sixteen[] = {
        {"bpp16_555_23x9.bmp", 23, 9, 3},      {"bpp16_565_h40_23x9.bmp", 23, 9, 3},
        {"bpp16_565_h52_23x9.bmp", 23, 9, 3},  {"bpp16_444_h108_23x9.bmp", 23, 9, 3},
        {"bpp16_comp5_23x9.bmp", 23, 9, 3},
    };
    for (const Case& c : sixteen) {
        std::string path = s_Bmp + "/" + c.name;
        expectDecodes(path, ImageType::BMP, c, qrn::test::parsePnm(qrn::test::fileBytes(path + ".expect.ppm")));
    }
    // Masks narrower than 8 bits leave the low bits 0: 0x1F becomes 0xF8.
    Pixels p;
    ASSERT_TRUE(qrn::test::loadPicture(s_Bmp + "/bpp16_444_h108_23x9.bmp", p));
    // This picture has 4-bit masks, so a full sample 0xF becomes 0xF0 and not 0xFF. A decoder that
    // stretched the samples to the full range would fail here.
    for (uint8_t v : p.data) {
        EXPECT_EQ(0, v & 0x0F);
    }
}

TEST_F(FormatDecodeTest, ScaledLoadsGoThroughTheScalingSink)
{
    Pixels p;
    ASSERT_TRUE(qrn::test::loadPicture(s_Png + "/pil_rgb_100x60.png", p, 1, 2));
    EXPECT_EQ(50u, p.width);
    EXPECT_EQ(30u, p.height);
    // Equal numbers make a factor of 1, which is accepted and keeps the size.
    ASSERT_TRUE(qrn::test::loadPicture(s_Png + "/pil_rgb_100x60.png", p, 3, 3));
    EXPECT_EQ(100u, p.width);
    // The sink only shrinks: larger and zero factors are refused.
    for (auto factor : {std::make_pair(2u, 1u), std::make_pair(0u, 1u), std::make_pair(1u, 0u)}) {
        EXPECT_FALSE(qrn::test::loadPicture(s_Bmp + "/bpp24_35x17.bmp", p, factor.first, factor.second));
        // Before the loop p still holds the picture 100 pixels wide, so the first pass also shows
        // that a refused load leaves no old result behind.
        EXPECT_EQ(0u, p.width);
    }
    // A scaled load equals the full picture fed through the scaling sink.
    for (const std::string& path : {s_Png + "/pil_rgba_61x37.png", s_Gif + "/interlaced_33x27.gif",
                                    s_Bmp + "/bpp24_topdown_35x17.bmp"}) {
        SCOPED_TRACE(path);
        Pixels half;
        // Each of the three pictures has an odd width and height, so halving also tests how the
        // sizes are rounded.
        ASSERT_TRUE(qrn::test::loadPicture(path, half, 1, 2));
        Pixels full;
        ASSERT_TRUE(qrn::test::loadPicture(path, full));
        Image expected;
        // The sink writes into the Image whose address it is given, so expected must outlive it.
        transform::ImageLoadScaledSimple scaler(&expected, 1, 2);
        // The sink is told the size of the source picture; it works out the target size from the
        // factor 1/2.
        scaler.init(full.width, full.height, static_cast<uint8_t>(full.channels));
        // The whole picture goes in as one block, whereas a decoder may deliver it in pieces. The
        // result must not depend on how the rows are divided.
        ASSERT_TRUE(scaler.setData(0u, 0u, full.data.data(), static_cast<uint32_t>(full.data.size())));
        scaler.finish();
        EXPECT_EQ(expected.getWidth(), half.width);
        EXPECT_EQ(expected.getHeight(), half.height);
        // The raw bytes are compared without widening to RGBA, because both sides come from the
        // same decoder and must agree in their channels too.
        EXPECT_TRUE(qrn::test::toPixels(expected).data == half.data);
    }
}
