/*
 * Compares JPEG loads with djpeg's output, at full size and scaled down. The generated corpus is
 * listed from its directory, so a new .jpg file is tested without a change here. Scaled loads are
 * checked against a model in two steps: a reduction that libjpeg does itself, then sampling for
 * whatever size difference is left. Files with four components are kept out of the djpeg
 * comparisons. The last test makes its own large pictures to find the size limit for progressive
 * files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <string>
#include <vector>

#include "lib/hmi/picserver/ExifData.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "tests/lib/hmi/picserver/PictureFiles.h"

using namespace qrn::hmi::picserver;
using qrn::test::Pixels;

namespace {

class JpegCorpusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Dir = qrn::test::makePictures("corpus"); }

    // Lists the corpus in the order of the directory, which is not sorted. A directory that cannot
    // be opened gives an empty list, so the tests need a check of their own that pictures were
    // found.
    static std::vector<std::string> files()
    {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(s_Dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                // The length test keeps the start position from wrapping below 0 and skips a file
                // named just ".jpg".
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) {
                    out.push_back(s_Dir + "/" + name);
                }
            }
            ::closedir(d);
        }
        return out;
    }

    static std::string s_Dir;
};

std::string JpegCorpusTest::s_Dir;

// The whole path is searched, so the directory's name must not contain the word either.
bool isCmyk(const std::string& path)
{
    return path.find("cmyk") != std::string::npos;
}

// What a load scaled by num/den must give, computed from djpeg's output at
// the reduced size that libjpeg takes (the largest of 1/8, 1/4, 1/2 that is
// not below the factor) and the sampling rule of the down-scaling sink:
// source column 0 for target column 0 and floor(t * f) + 1 after it, the
// first source row y with floor(y / f) = r, all in single precision.
Pixels expectedScaled(const std::string& path, uint32_t fullW, uint32_t fullH, uint32_t num, uint32_t den)
{
    uint32_t d = 1;
    for (uint32_t c : {8u, 4u, 2u}) {
        // The first divisor that fits wins. For 300/1600, 300 x 8 = 2400 is too much but 300 x 4 =
        // 1200 fits, so d is 4. For 2/3 none fits and d stays 1.
        if (num * c <= den) {
            d = c;
            break;
        }
    }
    Pixels reduced = qrn::test::djpeg(path, d);
    // Rounds to the nearest pixel, with the product in 64 bits. 1600 x 1200 at 300/1600 gives 300
    // x 225.
    uint32_t wantW = static_cast<uint32_t>((static_cast<uint64_t>(fullW) * num + den / 2) / den);
    uint32_t wantH = static_cast<uint32_t>((static_cast<uint64_t>(fullH) * num + den / 2) / den);
    // The factor from the width when that differs, else from the height;
    // a factor with 1 (or 0) on either side leaves libjpeg's rows as they
    // are.
    uint32_t rNum = 1;
    uint32_t rDen = 1;
    if (wantW != reduced.width) {
        rNum = wantW;
        rDen = reduced.width;
    } else if (wantH != reduced.height) {
        rNum = wantH;
        rDen = reduced.height;
    }
    if (rNum <= 1 || rDen <= 1) {
        return reduced;
    }
    // Source pixels for one target pixel, used for both axes. With 400 columns reduced to 300 it
    // is 4/3, and the 300 rows become 225.
    float f = static_cast<float>(rDen) / static_cast<float>(rNum);
    Pixels out;
    out.width = static_cast<uint32_t>(std::floor(static_cast<float>(reduced.width) / f));
    out.height = static_cast<uint32_t>(std::floor(static_cast<float>(reduced.height) / f));
    out.channels = reduced.channels;
    std::vector<int> rowOf(out.height, -1);
    for (uint32_t y = 0; y < reduced.height; ++y) {
        uint32_t r = static_cast<uint32_t>(std::floor(static_cast<float>(y) / f));
        // The first source row that falls on a target row is kept. With f = 4/3, rows 0 and 1 both
        // fall on target row 0 and row 0 stays; row 2 goes to 1 and row 3 to 2.
        if (r < out.height && rowOf[r] < 0) {
            rowOf[r] = static_cast<int>(y);
        }
    }
    for (uint32_t r = 0; r < out.height; ++r) {
        for (uint32_t t = 0; t < out.width; ++t) {
            // With f = 4/3 the target columns 0, 1 and 2 take the source columns 0, 2 and 3. The
            // last one, 299, takes 398 + 1 = 399, still inside the 400.
            uint32_t x = t == 0 ? 0 : static_cast<uint32_t>(std::floor(static_cast<float>(t) * f)) + 1;
            const uint8_t* p = reduced.at(x, static_cast<uint32_t>(rowOf[r]));
            out.data.insert(out.data.end(), p, p + out.channels);
        }
    }
    return out;
}

// The sizes are compared first, so a wrong size is reported as such. A failed ASSERT leaves this
// helper but not the test that called it.
void expectSamePixels(const Pixels& want, const Pixels& got, const std::string& what)
{
    ASSERT_EQ(want.width, got.width) << what;
    ASSERT_EQ(want.height, got.height) << what;
    ASSERT_EQ(want.channels, got.channels) << what;
    ASSERT_TRUE(want.data == got.data) << what;
}

}

TEST_F(JpegCorpusTest, FullSizeEqualsDjpeg)
{
    std::vector<std::string> all = files();
    // Without this check an empty or half-made corpus would let the loop pass with little or
    // nothing tested.
    ASSERT_GE(all.size(), 15u) << "corpus not made in " << s_Dir;
    for (const std::string& path : all) {
        Pixels ours;
        ASSERT_TRUE(qrn::test::loadPicture(path, ours)) << path;
        if (isCmyk(path)) {
            // djpeg writes no four-component netpbm: the four components
            // arrive as the library gives them.
            EXPECT_EQ(4u, ours.channels);
            EXPECT_EQ(40u, ours.width);
            continue;
        }
        expectSamePixels(qrn::test::djpeg(path), ours, path);
        // loadImageScaled(1, 1) is loadImage.
        Pixels same;
        // 7/7 has the value 1 without being written as 1/1, so the load must compare the two
        // numbers, not look for ones.
        ASSERT_TRUE(qrn::test::loadPicture(path, same, 7, 7)) << path;
        EXPECT_TRUE(same.data == ours.data) << path;
    }
}

TEST_F(JpegCorpusTest, ScaledLoadsFollowLibjpegAndTheResidualSampling)
{
    int residual = 0;
    for (const std::string& path : files()) {
        if (isCmyk(path)) {
            continue;
        }
        Pixels full = qrn::test::djpeg(path);
        for (auto factor : {std::make_pair(1u, 2u), std::make_pair(1u, 4u), std::make_pair(1u, 8u),
                            std::make_pair(3u, 8u), std::make_pair(2u, 3u)}) {
            Pixels ours;
            std::string what = path + " at " + std::to_string(factor.first) + "/" + std::to_string(factor.second);
            ASSERT_TRUE(qrn::test::loadPicture(path, ours, factor.first, factor.second)) << what;
            Pixels want = expectedScaled(path, full.width, full.height, factor.first, factor.second);
            expectSamePixels(want, ours, what);
            uint32_t d = factor.first == 1 ? factor.second : 0;
            // libjpeg rounds a reduced width up, while the wanted width is rounded to the nearest.
            // A width of 61 at 1/4 is reduced to 16 but wanted as 15, so the sampler has to run.
            // At 1/2 the two roundings agree.
            if (d != 0 && (ours.width != (full.width + d - 1) / d)) {
                ++residual;
            }
        }
    }
    // Odd widths at 1/4 and 1/8 take the residual path.
    EXPECT_GT(residual, 4);
}

TEST_F(JpegCorpusTest, SixteenHundredToThreeHundredGoesThroughAQuarterAndTheSampler)
{
    std::string path = s_Dir + "/rgb_1600x1200.jpg";
    Pixels ours;
    ASSERT_TRUE(qrn::test::loadPicture(path, ours, 300, 1600));
    EXPECT_EQ(300u, ours.width);
    // A quarter gives 400 x 300, which the sampler then brings to 300 x 225.
    EXPECT_EQ(225u, ours.height);
    expectSamePixels(expectedScaled(path, 1600, 1200, 300, 1600), ours, path);
    // Half: libjpeg's 800 x 600 is the size asked for, no residual step.
    ASSERT_TRUE(qrn::test::loadPicture(path, ours, 800, 1600));
    expectSamePixels(qrn::test::djpeg(path, 2), ours, path);
}

TEST_F(JpegCorpusTest, EnlargingAndZeroFactorsAreRefused)
{
    std::string path = s_Dir + "/rgb_64x48.jpg";
    Pixels ours;
    // The first two factors enlarge, 9/8 only slightly; the others have a zero on one side.
    for (auto factor : {std::make_pair(2u, 1u), std::make_pair(9u, 8u), std::make_pair(0u, 8u), std::make_pair(1u, 0u)}) {
        EXPECT_FALSE(qrn::test::loadPicture(path, ours, factor.first, factor.second)) << factor.first << "/" << factor.second;
    }
}

TEST(JpegLimitTest, ProgressivePicturesAboveFourMegapixelsAreRefused)
{
    std::string dir = qrn::test::makePictures("big", "2500 2000 progressive");
    std::string dir2 = qrn::test::makePictures("big", "2500 2000");
    std::string dir3 = qrn::test::makePictures("big", "2048 2048 progressive");
    ASSERT_FALSE(dir.empty() || dir2.empty() || dir3.empty());
    struct Case {
        std::string path;
        bool accepted;
    };
    // 2500 x 2000 is 5,000,000 pixels, refused as progressive and accepted otherwise. 2048 x 2048
    // is 4,194,304, exactly 4 x 2^20, and is still accepted.
    for (const Case& c : {Case{dir + "/big_2500x2000_prog.jpg", false}, Case{dir2 + "/big_2500x2000.jpg", true},
                          Case{dir3 + "/big_2048x2048_prog.jpg", true}}) {
        io::PictureFILEReader reader;
        ImageHandler handler;
        ASSERT_TRUE(handler.init(c.path.c_str(), &reader)) << c.path;
        ImageHeader header;
        EXPECT_EQ(c.accepted, handler.getImageHeader(&header)) << c.path;
        ExifData exif;
        EXPECT_EQ(c.accepted, handler.getExif(&exif, nullptr)) << c.path;
        Image image;
        // The limit applies to the stored size: even a load at 1/8 is refused for the progressive
        // picture.
        EXPECT_EQ(c.accepted, handler.loadImageScaled(1, 8, &image)) << c.path;
        if (c.accepted) {
            // At 1/8 both accepted sizes need no sampling: 2500 x 2000 becomes 313 x 250 by either
            // rounding, and 2048 divides evenly. So djpeg's output is the whole reference.
            Pixels want = qrn::test::djpeg(c.path, 8);
            expectSamePixels(want, qrn::test::toPixels(image), c.path);
        }
    }
    std::system(("rm -rf " + dir + " " + dir2 + " " + dir3).c_str());
}
