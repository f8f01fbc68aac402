/*
 * Checks ImageLoadScaledSimple, which takes decoded source pixels in runs and keeps a sample of
 * them in a smaller Image. A test constructs the scaler with a target and a fraction, calls init
 * with the source size, feeds rows through setData and ends with finish. The source pixels carry
 * their own column and row, so the value found in the target tells which source pixel was picked.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/transform/ImageLoadScaledSimple.h"

using qrn::hmi::picserver::Image;
using qrn::hmi::picserver::transform::ImageLoadScaledSimple;

namespace {

// A picture whose every pixel names its source position: channel 0 the
// column, channel 1 the row, channel 2 a constant.
std::vector<uint8_t> sourceRow(uint32_t width, uint32_t y)
{
    // Positions are cut to 8 bits, so they are unambiguous only below 256; the pictures here are
    // at most 100 wide.
    std::vector<uint8_t> row(width * 3);
    for (uint32_t x = 0; x < width; ++x) {
        row[3 * x] = static_cast<uint8_t>(x);
        row[3 * x + 1] = static_cast<uint8_t>(y);
        row[3 * x + 2] = 7;
    }
    return row;
}

struct Pixel {
    int x, y;
};

Pixel pixelAt(const Image& image, uint32_t t, uint32_t r)
{
    // Rows are packed without padding, three bytes a pixel. The first two bytes are the source
    // column and row.
    const uint8_t* p = image.getData(3 * (r * image.getWidth() + t));
    return {p[0], p[1]};
}

}

TEST(ScalerTest, HalfOfATopDownAndABottomUpPicture)
{
    for (bool bottomUp : {false, true}) {
        Image image;
        ImageLoadScaledSimple scaler(&image, 1, 2);
        EXPECT_EQ(&image, scaler.getImage());
        scaler.init(100, 75, 3);
        ASSERT_EQ(50u, image.getWidth());
        // 75 / 2 is rounded down to 37 rows.
        ASSERT_EQ(37u, image.getHeight());
        for (int i = 0; i < 75; ++i) {
            uint32_t y = bottomUp ? 74 - i : i;
            std::vector<uint8_t> row = sourceRow(100, y);
            // Source row 74 would belong to target row 37, which does not exist. It is accepted
            // all the same and changes nothing.
            EXPECT_TRUE(scaler.setData(0u, y, row.data(), static_cast<uint32_t>(row.size())));
        }
        EXPECT_TRUE(scaler.finish());
        for (uint32_t r = 0; r < 37; ++r) {
            for (uint32_t t = 0; t < 50; ++t) {
                Pixel p = pixelAt(image, t, r);
                // Column 0 takes source column 0; the others take 2t + 1, so 1 takes 3 and 49
                // takes 99.
                ASSERT_EQ(t == 0 ? 0 : static_cast<int>(2 * t + 1), p.x) << t << "," << r;
                // The first source row of the block that arrives wins.
                ASSERT_EQ(static_cast<int>(bottomUp ? 2 * r + 1 : 2 * r), p.y) << t << "," << r;
            }
        }
    }
}

TEST(ScalerTest, ThreeHalvesSamplesEveryOtherColumnPlusOne)
{
    Image image;
    ImageLoadScaledSimple scaler(&image, 2, 3);
    scaler.init(100, 3, 3);
    // 100 * 2 / 3 and 3 * 2 / 3, rounded down, give 66x2.
    ASSERT_EQ(66u, image.getWidth());
    ASSERT_EQ(2u, image.getHeight());
    for (uint32_t y = 0; y < 3; ++y) {
        std::vector<uint8_t> row = sourceRow(100, y);
        scaler.setData(0u, y, row.data(), 300);
    }
    scaler.finish();
    EXPECT_EQ(0, pixelAt(image, 0, 0).x);
    // floor(1 * 1.5) + 1 = 2, and for column 2 it is 3 + 1 = 4. Column 0 is again the exception
    // without the added one.
    EXPECT_EQ(2, pixelAt(image, 1, 0).x);
    EXPECT_EQ(4, pixelAt(image, 2, 0).x);
    EXPECT_EQ(98, pixelAt(image, 65, 1).x);  // floor(65 * 1.5) + 1
}

TEST(ScalerTest, EqualOrZeroFactorsPassEveryRunThrough)
{
    // A zero on either side of the fraction counts as no scaling, just like 3/3, so the target
    // keeps the source size of 10x4.
    for (auto f : {std::make_pair(3u, 3u), std::make_pair(0u, 5u), std::make_pair(5u, 0u)}) {
        Image image;
        ImageLoadScaledSimple scaler(&image, f.first, f.second);
        scaler.init(10, 4, 3);
        ASSERT_EQ(10u, image.getWidth());
        ASSERT_EQ(4u, image.getHeight());
        std::vector<uint8_t> rows;
        for (uint32_t y = 0; y < 4; ++y) {
            std::vector<uint8_t> row = sourceRow(10, y);
            rows.insert(rows.end(), row.begin(), row.end());
        }
        // One run over all rows, by position.
        EXPECT_TRUE(scaler.setData(0u, rows.data(), static_cast<uint32_t>(rows.size())));
        EXPECT_TRUE(scaler.finish());
        EXPECT_EQ(rows, std::vector<uint8_t>(image.getData(), image.getData() + image.getSize()));
    }
}

TEST(ScalerTest, RefusalsRepeatsAndEarlyEnds)
{
    Image image;
    ImageLoadScaledSimple scaler(&image, 1, 2);
    std::vector<uint8_t> row = sourceRow(8, 0);
    EXPECT_FALSE(scaler.setData(0u, 0u, row.data(), 24));  // before init
    scaler.init(8, 8, 3);
    EXPECT_FALSE(scaler.setData(0u, 0u, row.data(), 7));   // not whole pixels
    // Column 8 and, below, row 8 lie just outside the 8x8 source, whose positions run from 0 to 7.
    EXPECT_FALSE(scaler.setData(8u, 0u, row.data(), 3));
    EXPECT_FALSE(scaler.setData(0u, 8u, row.data(), 3));
    EXPECT_TRUE(scaler.setData(0u, 0u, row.data(), 24));
    EXPECT_EQ(0, pixelAt(image, 1, 0).y);
    std::vector<uint8_t> again = sourceRow(8, 1);
    // Byte 9 is channel 0 of source column 3, the very column that target column 1 samples, so an
    // overwrite would show as 99 instead of 3.
    again[9] = 99;  // a later row of the same block changes nothing
    EXPECT_TRUE(scaler.setData(0u, 1u, again.data(), 24));
    EXPECT_EQ(3, pixelAt(image, 1, 0).x);
    EXPECT_EQ(0, pixelAt(image, 1, 0).y);

    std::vector<uint8_t> two(48);
    EXPECT_TRUE(scaler.setDataAtMultiple(0, 2, two.data(), 48, 2, 24));
    // Two rows of 24 bytes make 48; a length of 49 does not match and is refused.
    EXPECT_FALSE(scaler.setDataAtMultiple(0, 4, two.data(), 49, 2, 24));
    // Rows 2 and 3 of the target never came: finish hands them on (zeroed).
    EXPECT_TRUE(scaler.finish());
    EXPECT_EQ(4u, image.getHeight());
    // A target row is 4 pixels of 3 bytes, so offset 36 is the start of row 3, which received no
    // data.
    EXPECT_EQ(0, image.getData(3 * 4 * 3)[0]);
}

TEST(ScalerTest, TargetsAboveThePixelLimitAreRefused)
{
    Image image;
    ImageLoadScaledSimple scaler(&image, 1, 2);
    // Even halved, each side is 2^31 - 1, about 2^62 pixels together. The image stays empty, and a
    // later setData at a valid position fails too.
    scaler.init(0xFFFFFFFFu, 0xFFFFFFFFu, 3);
    EXPECT_EQ(0u, image.getSize());
    uint8_t px[3] = {};
    EXPECT_FALSE(scaler.setData(0u, 0u, px, 3));
}
