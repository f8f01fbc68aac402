// The direct picture request: the "H#" header text (only at the start of a
// name, incomplete without its fifth ':'), fitted loads into 240x80 (scaled
// with the aspect kept, small pictures unscaled, 64-bit pixel products),
// the 512-byte name limit, and a handler bound once per name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/hmi/picserver/IImageHandler.h"
#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/io/PictureDIRECTRequest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaCache.h"

namespace qrn { namespace hmi { namespace picserver { namespace io {

namespace {

// A handler that counts its initialisations and reports a fixed header.
class CountingHandler : public IImageHandler {
public:
    // Counts failed calls too, so inits tells how often the request tried to bind a name. The
    // reader is ignored, which lets tests use names of files that do not exist.
    bool init(const char* imgUrl, IPictureReader*) override
    {
        ++inits;
        lastName = imgUrl;
        return !failInit;
    }
    bool getExif(ExifData*, const ExifTagFilter*) override { return true; }
    bool loadImage(IImageLoad*) override { return true; }
    // Records the fraction as text and leaves the image untouched; "none" means no scaled load was
    // asked for.
    bool loadImageScaled(uint32_t num, uint32_t denom, IImageLoad*) override
    {
        scale = std::to_string(num) + "/" + std::to_string(denom);
        return true;
    }
    bool loadImageRegion(uint32_t, uint32_t, uint32_t, uint32_t) override { return true; }
    bool loadThumbnailImage(uint32_t, uint32_t) override { return true; }
    bool getImageHeader(ImageHeader* header) override
    {
        header->width = width;
        header->height = height;
        return true;
    }

    int inits = 0;
    bool failInit = false;
    std::string lastName;
    std::string scale = "none";
    // Larger than the 240x80 box in both directions, so a fitted load has to scale unless a test
    // changes the size.
    uint32_t width = 1000;
    uint32_t height = 500;
};

class PictureRequestTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the pictures are made a single time and
    // shared. wide.jpg exceeds the box, small.png lies inside it and box.png matches it exactly.
    static void SetUpTestSuite()
    {
        s_Dir = new test::TempDir();
        ASSERT_TRUE(qrn::test::makeCachedMedia(s_Dir->path(),
                                               "ffmpeg -v error -y -f lavfi -i testsrc=s=1000x500 -frames:v 1 wide.jpg"
                                               " && ffmpeg -v error -y -f lavfi -i testsrc=s=200x60 -frames:v 1 small.png"
                                               " && ffmpeg -v error -y -f lavfi -i testsrc=s=240x80 -frames:v 1 box.png"));
    }
    static void TearDownTestSuite() { delete s_Dir; }
    static std::string path(const std::string& name) { return s_Dir->path() + "/" + name; }

    // A pointer, so that the directory is created when the suite starts and deleted when it ends,
    // not during static initialisation. path() may be used only in between.
    static test::TempDir* s_Dir;
};

test::TempDir* PictureRequestTest::s_Dir = nullptr;

}

TEST(PictureRequestHeader, ReadsTheHeaderTextOnlyAtTheStartOfAName)
{
    // A number is stored once the ':' behind it is found: "H#640:480#" gives the width 640 but
    // leaves the height 0. Text that is no number reads as 0, and type 7 becomes 0, yet both
    // headers still count as complete. Further text after the fifth ':' does no harm.
    const struct {
        const char* name;
        bool complete;
        uint32_t width, height, channels, type, exif;
    } cases[] = {
        {"H#640:480:3:3:0:#/p/x.jpg", true, 640, 480, 3, 3, 0},
        {"H#640:480:3:3:1:0#F#|/p/x.jpg", true, 640, 480, 3, 3, 1},
        {"H#640:480:3:7:0:#/p/x.jpg", true, 640, 480, 3, 0, 0},
        {"H#x:480:4:2:0:#/p", true, 0, 480, 4, 2, 0},
        {"H#640:480:3:3:0#/p/x.jpg", false, 640, 480, 3, 3, 0},
        {"H#640:480#/p/x.jpg", false, 640, 0, 0, 0, 0},
        {"/media/H#640:480:3:3:0:#x.jpg", false, 0, 0, 0, 0, 0},
        {"RANGE#1:2#/H#640:480:3:3:0:#", false, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh header for each case, so that an expected 0 cannot be hidden by a value from the
        // case before.
        ImageHeader header;
        EXPECT_EQ(c.complete, IPictureRequest::parseHeaderText(c.name, header));
        EXPECT_EQ(c.width, header.width);
        EXPECT_EQ(c.height, header.height);
        EXPECT_EQ(c.channels, header.channels);
        EXPECT_EQ(c.type, header.imageType);
        EXPECT_EQ(c.exif, header.hasExif);
    }
    // The header text is cut off up to and including its last '#'; where "H#" stands later in the
    // name, the name comes back whole.
    EXPECT_EQ("/p/x.jpg", IPictureRequest::pictureName("H#640:480:3:3:0:#/p/x.jpg"));
    EXPECT_EQ("/m/H#1:2:3:3:0:#x.jpg", IPictureRequest::pictureName("/m/H#1:2:3:3:0:#x.jpg"));
}

TEST_F(PictureRequestTest, FitsPicturesIntoTheBoxWithTheAspectKept)
{
    // 1000x500 would fit the width at 0.24 and the height at 0.16; the smaller factor wins and
    // gives 160x80. The last case takes the same size from the header text and must give the same
    // result.
    const struct {
        std::string name;
        uint32_t width, height;
    } cases[] = {
        {path("wide.jpg"), 160, 80},
        {path("small.png"), 200, 60},
        {path("box.png"), 240, 80},
        {"H#1000:500:3:3:0:#" + path("wide.jpg"), 160, 80},
    };
    // One request serves all the names, so it has to move on to the new picture each time.
    PictureDIRECTRequest request;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        ASSERT_TRUE(request.loadImageFit(c.name.c_str(), 240, 80, &image));
        EXPECT_EQ(c.width, image.getWidth());
        EXPECT_EQ(c.height, image.getHeight());
    }
    Image image;
    EXPECT_FALSE(request.loadImageFit(path("none.jpg").c_str(), 240, 80, &image));
    EXPECT_FALSE(request.loadImageFit("relative.jpg", 240, 80, &image));
    EXPECT_FALSE(request.loadImageFit(nullptr, 240, 80, &image));
}

TEST_F(PictureRequestTest, ScalesByTheLargerRatioAndRefusesHugePictures)
{
    PictureDIRECTRequest request;
    CountingHandler handler;
    request.setHandler(&handler);
    Image image;
    ASSERT_TRUE(request.loadImageFit("/p/a.jpg", 240, 80, &image));
    // 500/80 = 6.25 is a stronger reduction than 1000/240 = 4.17, so the height decides the
    // fraction. With 2000x100 below, 2000/240 = 8.3 exceeds 100/80 = 1.25 and the width decides.
    EXPECT_EQ("80/500", handler.scale);
    handler.width = 2000;
    handler.height = 100;
    ASSERT_TRUE(request.loadImageFit("/p/b.jpg", 240, 80, &image));
    EXPECT_EQ("240/2000", handler.scale);
    // 65536 x 65537 wraps to 65536 in 32 bits; it is four billion pixels.
    handler.width = 65536;
    handler.height = 65537;
    EXPECT_FALSE(request.loadImageFit("/p/c.jpg", 240, 80, &image));
    ImageHeader header;
    EXPECT_FALSE(request.getImageHeader("/p/c.jpg", &header));
    // The handler had reported 65536, so the refusal must also clear the caller's header.
    EXPECT_EQ(0u, header.width);
    EXPECT_FALSE(request.loadImageFit("H#65536:65537:3:3:0:#/p/d.jpg", 240, 80, &image));
}

TEST_F(PictureRequestTest, BindsTheHandlerOncePerNameAndNeverCachesAFailure)
{
    PictureDIRECTRequest request;
    CountingHandler handler;
    request.setHandler(&handler);
    ImageHeader header;
    EXPECT_TRUE(request.getImageHeader("/p/a.jpg", &header));
    EXPECT_TRUE(request.getImageHeader("/p/a.jpg", &header));
    // The second request for the same name reuses the binding.
    EXPECT_EQ(1, handler.inits);
    EXPECT_TRUE(request.getImageHeader("/p/b.jpg", &header));
    EXPECT_TRUE(request.getImageHeader("/p/a.jpg", &header));
    // Going back to a.jpg binds again: just the latest name is remembered, not a table of earlier
    // ones.
    EXPECT_EQ(3, handler.inits);
    handler.failInit = true;
    EXPECT_FALSE(request.getImageHeader("/p/c.jpg", &header));
    EXPECT_FALSE(request.getImageHeader("/p/c.jpg", &header));
    // Two more calls, although the name was the same: a failed init is not remembered as bound.
    EXPECT_EQ(5, handler.inits);
    handler.failInit = false;
    // The reader gets the name behind a header text.
    EXPECT_TRUE(request.getImageHeader("H#1:2:3:3:0:#/p/e.jpg", &header));
    EXPECT_EQ("/p/e.jpg", handler.lastName);

    // 511 characters and the terminating zero fill 512 bytes; one more character is refused.
    const std::string longest(511, 'a');
    EXPECT_TRUE(request.getImageHeader(longest.c_str(), &header));
    EXPECT_FALSE(request.getImageHeader((longest + "a").c_str(), &header));
    EXPECT_FALSE(request.getImageHeader(nullptr, &header));
    // The counting handler accepts names without a file behind them. Once it is taken out, a
    // missing picture fails again.
    request.setHandler(nullptr);
    request.resetHandler();
    EXPECT_FALSE(request.getImageHeader("/p/none.jpg", &header));
}

}}}}
