/*
 * Feeds the image handler picture bytes that are cut short, patched or spliced in memory and
 * checks which requests it answers and which it refuses. The pictures come from two sets made once
 * for the suite; small helpers insert segments or overwrite the frame size, and a
 * MemoryPictureReader serves the result. ask() binds a handler, then requests header, EXIF and
 * pixels in that order and collects the answers. Where a decode should match exactly, djpeg's
 * output is the reference. Several tests keep one handler through many pictures, so that state
 * left by a bad one would show in the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/hmi/picserver/ExifData.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/ImageType.h"
#include "lib/hmi/picserver/codec/JPGHandler.h"
#include "tests/lib/hmi/picserver/MemoryPictureReader.h"
#include "tests/lib/hmi/picserver/PictureFiles.h"

using namespace qrn::hmi::picserver;
using qrn::test::MemoryPictureReader;
using qrn::test::Pixels;

namespace {

class JpegRobustnessTest : public ::testing::Test {
protected:
    // Runs once before the first test. The paths are static because googletest builds a new
    // fixture object for each test, and the sets are too slow to prepare every time.
    static void SetUpTestSuite()
    {
        s_Corpus = qrn::test::makePictures("corpus");
        s_Exif = qrn::test::makePictures("exif");
    }
    static std::string corpusFile(const std::string& name) { return qrn::test::fileBytes(s_Corpus + "/" + name); }
    static std::string exifFile(const std::string& name) { return qrn::test::fileBytes(s_Exif + "/" + name); }

    static std::string s_Corpus;
    static std::string s_Exif;
};

std::string JpegRobustnessTest::s_Corpus;
std::string JpegRobustnessTest::s_Exif;

std::string segment(unsigned char marker, const std::string& payload)
{
    // The length field counts its own two bytes but not the marker, and is stored high byte first:
    // the 41-byte XMP payload used below gives 43, so FF E1 00 2B. A payload above 65533 bytes
    // would not fit the field.
    size_t length = payload.size() + 2;
    return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + payload;
}

std::string afterSoi(const std::string& jpeg, const std::string& inserted)
{
    // The insertion lands between the two-byte start marker and the first segment, ahead of an
    // APP0. At least two bytes are needed, since substr(2) throws std::out_of_range on less.
    return jpeg.substr(0, 2) + inserted + jpeg.substr(2);
}

// The frame header's size fields set to width x height.
std::string withFrameSize(std::string jpeg, unsigned width, unsigned height)
{
    // Searches byte by byte for the first baseline (C0) or progressive (C2) frame marker; the
    // bound keeps the last write, at i + 8, inside the string. Behind the marker come two length
    // bytes and one precision byte, so the height starts at i + 5 and the width at i + 7, high
    // byte first: 10000 becomes 27 10. Without a match the bytes come back unchanged.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
            (static_cast<unsigned char>(jpeg[i + 1]) == 0xC0 || static_cast<unsigned char>(jpeg[i + 1]) == 0xC2)) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width);
            break;
        }
    }
    return jpeg;
}

// Runs the three requests on bytes through one handler.
struct Answers {
    bool init = false;
    bool header = false;
    bool exif = false;
    bool load = false;
    ImageHeader h;
    Pixels pixels;
    size_t tags = 0;
};

// Each request is made even when an earlier one failed, so a refused init also shows what the
// later calls answer. The pixels are copied whether or not the load succeeded, so look at load
// before relying on them.
Answers ask(ImageHandler& handler, MemoryPictureReader& reader, uint32_t num = 1, uint32_t den = 1)
{
    Answers a;
    a.init = handler.init("mem.jpg", &reader);
    a.header = handler.getImageHeader(&a.h);
    ExifData exif;
    a.exif = handler.getExif(&exif, nullptr);
    a.tags = exif.getTags().size() + exif.getGpsTags().size();
    Image image;
    a.load = handler.loadImageScaled(num, den, &image);
    a.pixels = qrn::test::toPixels(image);
    return a;
}

// An Image that refuses the second batch of rows.
class RefusingImage : public Image {
public:
    using Image::setData;
    bool setData(uint32_t x, uint32_t y, const uint8_t* data, uint32_t size) override
    {
        // The counter rises before the comparison: call 1 stores its rows, call 2 and later ones
        // return false without storing. Nothing resets the count, so one object serves one decode.
        return ++m_Calls < 2 && Image::setData(x, y, data, size);
    }

private:
    int m_Calls = 0;
};

}

TEST_F(JpegRobustnessTest, FormatDetection)
{
    std::string jpeg = corpusFile("rgb_64x48.jpg");
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
    std::string gif = "GIF89a" + std::string(40, '\0');
    // The literal with zeros in it needs its length given, or the string would end at the first
    // zero. After BM and 12 bytes, offset 14 holds the info header's size, 0x28 or 40 in
    // little-endian order; the zeros behind it are the width and height.
    std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string(40, '\0');
    // JFIF segment removed: FF D8 FF DB is no known start, and JPEG is the
    // default.
    std::string noApp0 = jpeg.substr(0, 2) + jpeg.substr(2 + 2 + 16);
    // The cut drops 18 bytes at offset 2: a two-byte marker and a 16-byte APP0. Byte 3 is then
    // byte 21 of the file, and DB there shows that a quantization table follows; a corpus file
    // laid out differently stops the test here.
    ASSERT_EQ('\xDB', noApp0[3]);
    struct Case {
        std::string name;
        std::string bytes;
        // 0 leaves the format to be found from the bytes, 3 declares JPEG whatever the bytes are,
        // and 5 is a value that init refuses.
        int readerType;
        bool init;
        bool header;
        bool exif;
        uint32_t type;
    };
    const Case cases[] = {
        {"jpeg", jpeg, 0, true, true, true, ImageType::JPEG},
        {"jpeg without JFIF", noApp0, 0, true, true, true, ImageType::JPEG},
        // Signatures without a picture behind them: PNG and GIF fail in
        // their decoders; a BMP header of 0 x 0 pixels is a header.
        {"png", png, 0, true, false, true, 0},
        {"gif", gif, 0, true, false, true, 0},
        {"bmp", bmp, 0, true, true, true, ImageType::BMP},
        {"png the reader calls JPEG", png, 3, true, false, false, 0},
        {"17 bytes", jpeg.substr(0, 17), 0, false, false, false, 0},
        {"reader type 5", jpeg, 5, false, false, false, 0},
    };
    for (const Case& c : cases) {
        MemoryPictureReader reader(c.bytes, c.readerType);
        ImageHandler handler;
        Answers a = ask(handler, reader);
        EXPECT_EQ(c.init, a.init) << c.name;
        EXPECT_EQ(c.header, a.header) << c.name;
        EXPECT_EQ(c.exif, a.exif) << c.name;
        EXPECT_EQ(c.type, a.h.imageType) << c.name;
        EXPECT_FALSE(reader.isOpen()) << c.name;
    }
    // The reader's type is taken without reading.
    MemoryPictureReader typed(jpeg, 3);
    ImageHandler handler;
    EXPECT_TRUE(handler.init("x", &typed));
    EXPECT_EQ(0, typed.reads);

    MemoryPictureReader plain(noApp0);
    Answers a = ask(handler, plain);
    EXPECT_TRUE(a.load);
    // The removed segment holds no coded pixels, so the untouched file gives the expected picture.
    Pixels want = qrn::test::djpeg(s_Corpus + "/rgb_64x48.jpg");
    EXPECT_TRUE(want.data == a.pixels.data);
}

TEST_F(JpegRobustnessTest, UnboundHandlersAndFailingReadersRefuse)
{
    ImageHandler handler;
    Image image;
    ImageHeader header;
    ExifData exif;
    EXPECT_FALSE(handler.loadImage(&image));
    EXPECT_FALSE(handler.loadImageScaled(1, 2, &image));
    EXPECT_FALSE(handler.getImageHeader(&header));
    EXPECT_FALSE(handler.getExif(&exif, nullptr));
    EXPECT_FALSE(handler.loadImageRegion(0, 0, 1, 1));
    EXPECT_FALSE(handler.loadThumbnailImage(1, 1));
    MemoryPictureReader reader(corpusFile("rgb_64x48.jpg"));
    EXPECT_FALSE(handler.init(nullptr, &reader));
    EXPECT_FALSE(handler.init("x", nullptr));
    // This reader reports type 0, so init has to look at the bytes, and a reader that did not open
    // gives none.
    reader.setOpenFails(true);
    EXPECT_FALSE(handler.init("x", &reader));

    // Bound, then the picture disappears: every request fails cleanly.
    reader.setOpenFails(false);
    ASSERT_TRUE(handler.init("x", &reader));
    EXPECT_FALSE(handler.loadThumbnailImage(1, 1));
    EXPECT_FALSE(handler.loadImageRegion(0, 0, 1, 1));
    reader.setOpenFails(true);
    EXPECT_FALSE(handler.getImageHeader(&header));
    EXPECT_FALSE(handler.loadImage(&image));
    reader.setOpenFails(false);
    // There is no second init here: failed opens must leave the handler bound to its reader.
    EXPECT_TRUE(handler.loadImage(&image));
    EXPECT_EQ(64u, image.getWidth());
}

TEST_F(JpegRobustnessTest, HeaderPixelLimitAndHugeDeclaredSizes)
{
    std::string jpeg = corpusFile("rgb_64x48.jpg");
    struct Case {
        unsigned w, h;
        bool header;
    };
    // The products bracket the limit: 8192 x 8192 is 67,108,864 pixels and passes, 10000 x 8000 is
    // 80,000,000 and does not. 65535 is the largest value a size field holds; its square,
    // 4,294,836,225, still fits 32 bits, but three bytes for each pixel would not.
    for (const Case& c : {Case{10000, 8000, false}, Case{8192, 8192, true}, Case{65535, 65535, false}}) {
        MemoryPictureReader reader(withFrameSize(jpeg, c.w, c.h));
        ImageHandler handler;
        Answers a = ask(handler, reader);
        EXPECT_EQ(c.header, a.header) << c.w;
        if (!c.header) {
            EXPECT_EQ(0u, a.h.width);
            EXPECT_EQ(0u, a.h.imageType);
        }
        // A full-size load above the pixel limit is refused before any
        // allocation.
        EXPECT_EQ(c.header, a.load) << c.w;
    }
}

TEST_F(JpegRobustnessTest, App1SegmentsThatAreEmptyTooShortOrNotExif)
{
    std::string plain = corpusFile("rgb_64x48.jpg");
    std::string exif = exifFile("exif_II.jpg");
    std::string xmp = segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
    ImageHandler handler;  // one handler and decoder through all cases
    // Lengths below 2 are corrupt.
    for (unsigned length : {0u, 1u}) {
        std::string bad = afterSoi(plain, std::string{char(0xFF), char(0xE1), 0, char(length)} + plain.substr(2));
        MemoryPictureReader reader(bad);
        Answers a = ask(handler, reader);
        // The first bytes still look like a JPEG, so init succeeds; the bad length matters once
        // the segments are parsed.
        EXPECT_TRUE(a.init);
        EXPECT_FALSE(a.header) << length;
        EXPECT_FALSE(a.load) << length;
        EXPECT_FALSE(reader.isOpen());
    }
    // 2 is an empty segment: skipped, the picture decodes as djpeg decodes
    // it, and nothing marks EXIF data.
    std::string empty = afterSoi(plain, std::string{char(0xFF), char(0xE1), 0, 2});
    // djpeg takes a path, so the bytes given to the handler are also written to disk for it.
    qrn::test::writeFile(s_Corpus + "/empty_app1.jpg", empty);
    MemoryPictureReader emptyApp1(empty);
    Answers e = ask(handler, emptyApp1);
    EXPECT_TRUE(e.header);
    EXPECT_EQ(0, e.h.hasExif);
    EXPECT_TRUE(e.exif);
    EXPECT_EQ(0u, e.tags);
    ASSERT_TRUE(e.load);
    EXPECT_TRUE(qrn::test::djpeg(s_Corpus + "/empty_app1.jpg").data == e.pixels.data);
    EXPECT_FALSE(emptyApp1.isOpen());
    // XMP before the EXIF segment: skipped, the EXIF is read.
    MemoryPictureReader both(afterSoi(exif, xmp));
    Answers a = ask(handler, both);
    EXPECT_TRUE(a.header);
    EXPECT_EQ(1, a.h.hasExif);
    EXPECT_TRUE(a.exif);
    EXPECT_GT(a.tags, 10u);
    ExifData data;
    // ask() returns just the number of tags, so the EXIF is read again here; the handler is still
    // bound to this reader.
    ASSERT_TRUE(handler.getExif(&data, nullptr));
    EXPECT_STREQ("Maker II", data.getCameraMake());
    EXPECT_NEAR(-48.51f, data.getLatitude(), 1e-5);
    // XMP alone: the flag marks any APP1 payload; no EXIF tags.
    MemoryPictureReader xmpOnly(afterSoi(plain, xmp));
    a = ask(handler, xmpOnly);
    EXPECT_EQ(1, a.h.hasExif);
    EXPECT_TRUE(a.exif);
    EXPECT_EQ(0u, a.tags);
    EXPECT_TRUE(a.load);
    // A plain picture after all that decodes as djpeg does.
    MemoryPictureReader good(plain);
    // The picture before this one set the flag, so a 0 here shows that the flag does not carry
    // over.
    a = ask(handler, good);
    EXPECT_EQ(0, a.h.hasExif);
    EXPECT_TRUE(qrn::test::djpeg(s_Corpus + "/rgb_64x48.jpg").data == a.pixels.data);
}

TEST_F(JpegRobustnessTest, TruncatedPicturesEndCleanly)
{
    ImageHandler handler;
    for (const char* name : {"rgb_333x211.jpg", "rgb_101x67_prog.jpg", "rst_blocks_131x77_prog.jpg",
                             "grey_77x45.jpg"}) {
        std::string whole = corpusFile(name);
        // Cuts at 1 and 4 end before the 18 bytes of the detection, 20 ends just behind them, and
        // the later ones fall deeper in the file, down to the loss of its last three bytes.
        for (size_t cut : {size_t(1), size_t(4), size_t(20), size_t(150), whole.size() / 3, whole.size() / 2,
                           whole.size() - 3}) {
            MemoryPictureReader reader(whole.substr(0, cut));
            reader.setChunk(19);  // short reads, but the 18 bytes of the detection in one
            Answers a = ask(handler, reader, 1, 2);
            EXPECT_FALSE(reader.isOpen());
            // Half scale rounds up, which the formula undoes: a width of 333 loads as 167, and 167
            // * 2 - 1 is 333. A cut picture may also be refused, so the width is checked just for
            // a load that succeeded.
            if (a.load) {
                // libjpeg completes a picture cut inside its scans.
                EXPECT_EQ(a.h.width, a.pixels.width * 2 - (a.h.width % 2)) << name << " cut at " << cut;
            }
            if (cut < 20) {
                EXPECT_FALSE(a.header) << name << " cut at " << cut;
            }
        }
        MemoryPictureReader reader(whole);
        reader.setChunk(19);  // short reads, but the 18 bytes of the detection in one
        Answers a = ask(handler, reader);
        EXPECT_TRUE(qrn::test::djpeg(s_Corpus + "/" + name).data == a.pixels.data) << name;
    }
}

TEST_F(JpegRobustnessTest, ARefusingSinkEndsTheDecodeAndTheNextOneWorks)
{
    std::string jpeg = corpusFile("rgb_333x211.jpg");
    MemoryPictureReader reader(jpeg);
    codec::JPGHandler handler;
    handler.init("x", &reader);
    RefusingImage refusing;
    EXPECT_FALSE(handler.loadImage(&refusing));
    EXPECT_FALSE(reader.isOpen());
    // Equal counts also rule out a second close, which isOpen() alone would not show.
    EXPECT_EQ(reader.opens, reader.closes);
    // The first batch (16 rows of 999 bytes) stays; the rows the decode did
    // not write are zero.
    Pixels djpeg = qrn::test::djpeg(s_Corpus + "/rgb_333x211.jpg");
    ASSERT_EQ(djpeg.data.size(), refusing.getSize());
    // A row is 333 pixels of 3 bytes, so 15984 of the 210789 bytes were stored before the refusal.
    const uint32_t kept = 16 * 999;
    EXPECT_TRUE(std::equal(djpeg.data.begin(), djpeg.data.begin() + kept, refusing.getData()));
    // find_if returns the end of the range when it meets no byte other than zero.
    EXPECT_EQ(refusing.getData() + refusing.getSize(),
              std::find_if(refusing.getData() + kept, refusing.getData() + refusing.getSize(),
                           [](uint8_t b) { return b != 0; }));
    Image image;
    // The same handler must open the reader again and start a fresh decode, with no new init in
    // between.
    EXPECT_TRUE(handler.loadImage(&image));
    EXPECT_TRUE(qrn::test::djpeg(s_Corpus + "/rgb_333x211.jpg").data == qrn::test::toPixels(image).data);
    EXPECT_FALSE(handler.loadImage(nullptr));
    EXPECT_FALSE(handler.getImageHeader(nullptr));
    EXPECT_FALSE(handler.loadThumbnailImage(1, 1));
}
