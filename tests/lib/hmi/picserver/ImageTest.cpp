/*
 * Checks how Image guards and manages its pixel buffer. Writes must fit inside the size set by
 * init, which in turn refuses pictures with too many pixels or an impossible channel count. The
 * buffer survives a smaller init, but it passes to the caller on release.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/hmi/picserver/Image.h"

using qrn::hmi::picserver::Image;

TEST(ImageTest, SetDataWritesInsideThePictureOnly)
{
    Image image;
    image.init(4, 2, 3);
    EXPECT_EQ(24u, image.getSize());
    EXPECT_EQ(12u, image.getRowSize());
    EXPECT_EQ(8u, image.getPixelCount());
    std::vector<uint8_t> data(12);
    // The values start at 1, so a written byte differs from the zeros that init leaves.
    for (int i = 0; i < 12; ++i) {
        data[i] = static_cast<uint8_t>(i + 1);
    }
    EXPECT_TRUE(image.setData(0u, 1u, data.data(), 12));
    // Row 1 starts at byte 12, so byte 11, the last of row 0, must still be 0.
    EXPECT_EQ(0, image.getData()[11]);
    EXPECT_EQ(1, image.getData()[12]);
    EXPECT_EQ(12, image.getData()[23]);
    EXPECT_FALSE(image.setData(1u, 1u, data.data(), 12));  // 27 > 24
    // 20 + 5 is one byte past the end at 24; the next call ends exactly there and is accepted.
    EXPECT_FALSE(image.setData(20u, data.data(), 5));
    EXPECT_TRUE(image.setData(20u, data.data(), 4));
    // Offsets whose sum wraps 32 bits are refused, not wrapped.
    EXPECT_FALSE(image.setData(0xFFFFFFF0u, data.data(), 0x20));
    // Row 0x40000000 times 12 bytes is 0x300000000, whose low 32 bits are 0. Wrapped arithmetic
    // would write to the first byte.
    EXPECT_FALSE(image.setData(0u, 0x40000000u, data.data(), 1));
    EXPECT_TRUE(image.finish());
    EXPECT_EQ(&image, image.getImage());
}

TEST(ImageTest, BufferIsReusedZeroedAndCanBeReleased)
{
    Image image;
    image.init(10, 10, 4);
    uint8_t* first = image.getData();
    first[399] = 9;
    image.init(2, 2, 1);
    EXPECT_EQ(first, image.getData());
    EXPECT_EQ(0, first[399]);  // the whole capacity is cleared
    EXPECT_EQ(4u, image.getSize());

    // The caller now owns the memory and has to free it with delete[]; the image keeps its width.
    uint8_t* released = image.releaseData();
    EXPECT_EQ(first, released);
    EXPECT_EQ(2u, image.getWidth());
    image.init(2, 2, 1);
    // The released memory is still allocated at this point, so a new buffer cannot have the same
    // address. That is why the delete comes afterwards.
    EXPECT_NE(released, image.getData());
    delete[] released;

    image.reset();
    EXPECT_EQ(0u, image.getSize());
    EXPECT_EQ(0u, image.getWidth());
}

TEST(ImageTest, PicturesAboveThePixelLimitOrWithBadChannelsAreRefused)
{
    struct Case {
        uint32_t w, h;
        uint8_t channels;
        bool accepted;
    };
    const Case cases[] = {
        {8192, 8192, 1, true},          // exactly 2^26 pixels
        {8192, 8193, 1, false},
        {0x10000, 0x10000, 4, false},   // the byte size wraps 32 bits
        {0xFFFFFFFFu, 0xFFFFFFFFu, 3, false},
        {10, 10, 0, false},
        {10, 10, 5, false},
    };
    for (const Case& c : cases) {
        Image image;
        image.init(c.w, c.h, c.channels);
        if (c.accepted) {
            // The cast comes first, so the product is computed in 64 bits and cannot wrap as the
            // tested sizes might.
            EXPECT_EQ(static_cast<uint64_t>(c.w) * c.h * c.channels, image.getSize());
        } else {
            EXPECT_EQ(0u, image.getSize()) << c.w << "x" << c.h;
            uint8_t b = 1;
            // A refused picture has no room at all: even one byte at the origin is rejected.
            EXPECT_FALSE(image.setData(0u, 0u, &b, 1));
        }
    }
}
