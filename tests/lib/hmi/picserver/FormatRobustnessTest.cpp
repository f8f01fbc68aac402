// Broken, extreme and cut PNG, GIF and BMP pictures: each ends with a
// defined answer, the reader closed, and the next picture decoding normally.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageHandler.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/ImageType.h"
#include "lib/hmi/picserver/codec/BMPDecoder.h"
#include "lib/hmi/picserver/codec/GIFDecoder.h"
#include "lib/hmi/picserver/codec/PNGDecoder.h"
#include "lib/hmi/picserver/codec/PNGHandler.h"
#include "lib/hmi/picserver/io/PictureFILEReader.h"
#include "tests/lib/hmi/picserver/MemoryPictureReader.h"
#include "tests/lib/hmi/picserver/PictureFiles.h"

using namespace qrn::hmi::picserver;
using qrn::test::MemoryPictureReader;
using qrn::test::Pixels;

namespace {

// Fixture with the damaged pictures and the three sets of good ones. The good files serve as
// sources for cuts and as references for what a decode after a failure must give.
class FormatRobustnessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Hostile = qrn::test::makePictures("hostile");
        s_Png = qrn::test::makePictures("png");
        s_Gif = qrn::test::makePictures("gif");
        s_Bmp = qrn::test::makePictures("bmp");
    }
    static std::string s_Hostile;
    static std::string s_Png;
    static std::string s_Gif;
    static std::string s_Bmp;
};

std::string FormatRobustnessTest::s_Hostile;
std::string FormatRobustnessTest::s_Png;
std::string FormatRobustnessTest::s_Gif;
std::string FormatRobustnessTest::s_Bmp;

// What one handler answered to the three calls of ask(). The flags start as false, and h keeps its
// initial values when the header is refused, which the tests expect to mean a size of 0 x 0.
struct Answers {
    bool init = false;
    bool header = false;
    bool load = false;
    ImageHeader h;
    Pixels pixels;
};

// Makes all three calls even when an earlier one fails, so a load after a refused header is tested
// as well. The init comes first because it ties the handler to this reader; tests pass one handler
// here with several readers in turn.
Answers ask(ImageHandler& handler, MemoryPictureReader& reader)
{
    Answers a;
    a.init = handler.init("mem", &reader);
    a.header = handler.getImageHeader(&a.h);
    Image image;
    a.load = handler.loadImage(&image);
    // The pixels are taken before the local image goes away, so the caller can compare them
    // freely.
    a.pixels = qrn::test::toPixels(image);
    return a;
}

// Records the rows an Image is given.
class RowRecorder : public Image {
public:
    using Image::setData;
    // The row number is noted before the data is passed on, so a refused row is recorded too.
    // Passing it on keeps the picture itself complete.
    bool setData(uint32_t x, uint32_t y, const uint8_t* data, uint32_t size) override
    {
        rows.push_back(y);
        return Image::setData(x, y, data, size);
    }
    // Row numbers in the order of the calls, with repeats kept.
    std::vector<uint32_t> rows;
};

}

TEST_F(FormatRobustnessTest, HostilePicturesGetDefinedAnswers)
{
    ASSERT_FALSE(s_Hostile.empty());
    // The header and load answers are separate because some damage is met only while the picture
    // data is decoded. The width and height are those of the header, and they are 0 in each case
    // that refuses it.
    struct Case {
        const char* name;
        bool header;
        bool load;
        uint32_t width;
        uint32_t height;
    };
    // Several cases stand on either side of a limit. A bitmap 20000 wide is accepted and one of
    // 20001 is not. 20000 x 3355 is 67,100,000 pixels, just under 2^26 = 67,108,864, and one more
    // row would exceed that. The interlaced picture of 1000 x 1000 needs 4,000,000 bytes and
    // loads, while 1100 x 1000 loads only without interlacing.
    const Case cases[] = {
        {"gif_index_beyond_map_12x6.gif", true, true, 12, 6},
        {"gif_no_map_8x4.gif", true, false, 8, 4},
        {"gif_terminate_only.gif", true, true, 0, 0},
        // 65535 x 65535 is above the header limit.
        {"gif_huge_desc.gif", false, false, 0, 0},
        // The whole picture is in the header's chunk, so its header request
        // meets the damage too.
        {"png_idat_corrupt_40x30.png", false, false, 0, 0},
        {"png_width0.png", false, false, 0, 0},
        {"png_rgba_i_1000x1000.png", true, true, 1000, 1000},
        // Interlaced rows of 4,400,000 bytes: above the interlace buffer's
        // limit; the header stops before the limit is looked at.
        {"png_rgba_i_1100x1000.png", true, false, 1100, 1000},
        {"png_rgba_1100x1000.png", true, true, 1100, 1000},
        {"bmp_width20000_1row.bmp", true, true, 20000, 1},
        {"bmp_width20001.bmp", false, false, 0, 0},
        {"bmp_width_negative.bmp", false, false, 0, 0},
        {"bmp_height_min.bmp", false, false, 0, 0},
        {"bmp_width0_height_min.bmp", false, false, 0, 0},
        {"bmp_pixels_over_limit.bmp", false, false, 0, 0},
        {"bmp_pixels_at_limit_nodata.bmp", true, false, 20000, 3355},
        {"bmp_colours300.bmp", true, false, 4, 2},
        {"bmp_index_beyond_used.bmp", true, false, 4, 2},
        {"bmp_bpp1_one_colour.bmp", true, false, 8, 1},
        // RLE bitmaps are refused, and so is a depth of 2 bits.
        {"bmp_rle8.bmp", false, false, 0, 0},
        {"bmp_bpp2.bmp", true, false, 4, 1},
        {"bmp_offset_inside_header.bmp", true, false, 4, 1},
        {"bmp_zero_height.bmp", true, true, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPictureReader reader(qrn::test::fileBytes(s_Hostile + "/" + c.name));
        ImageHandler handler;
        Answers a = ask(handler, reader);
        // Even the worst of these pictures passes init: the verdict comes from the header and load
        // calls.
        EXPECT_TRUE(a.init);
        EXPECT_EQ(c.header, a.header);
        EXPECT_EQ(c.load, a.load);
        EXPECT_EQ(c.width, a.h.width);
        EXPECT_EQ(c.height, a.h.height);
        // The reader must be closed after success and after refusal alike, otherwise each broken
        // picture would leave an open input behind.
        EXPECT_FALSE(reader.isOpen());
    }
}

TEST_F(FormatRobustnessTest, GifColourMapsAndTransparency)
{
    Pixels p;
    // Indexes beyond the 4-colour map are transparent black; the first
    // row's index 1 has the map's colour.
    ASSERT_TRUE(qrn::test::loadPicture(s_Hostile + "/gif_index_beyond_map_12x6.gif", p));
    // Alpha 255 in row 0 shows that the valid index is still drawn, so an entirely transparent
    // result cannot pass.
    EXPECT_EQ(255, p.at(0, 0)[3]);
    for (uint32_t y = 1; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            // All four bytes are compared, so the colour has to be 0 as well as the alpha.
            EXPECT_EQ(std::vector<uint8_t>(4, 0), std::vector<uint8_t>(p.at(x, y), p.at(x, y) + 4));
        }
    }
    struct Case {
        const char* name;
        uint8_t alphaTop;  // rows 0 and 1 hold index 5, rows 2 and 3 index 2
        uint8_t alphaBottom;
    };
    // In the first file index 5 is transparent, so the top rows have alpha 0 and the bottom rows
    // stay opaque. In the other two no index is transparent.
    const Case cases[] = {
        {"gif_gce_idx5_8x4.gif", 0, 255},
        {"gif_gce_flag0_8x4.gif", 255, 255},
        // The second extension, without transparency, decides.
        {"gif_two_gce_8x4.gif", 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qrn::test::loadPicture(s_Hostile + "/" + c.name, p));
        // The checks below read byte 3 of a pixel, which is its alpha only when there are 4
        // channels.
        ASSERT_EQ(4u, p.channels);
        EXPECT_EQ(c.alphaTop, p.at(3, 0)[3]);
        EXPECT_EQ(c.alphaTop, p.at(7, 1)[3]);
        EXPECT_EQ(c.alphaBottom, p.at(0, 2)[3]);
        EXPECT_EQ(c.alphaBottom, p.at(7, 3)[3]);
    }
}

TEST_F(FormatRobustnessTest, InterlacedGifRowsArriveInPassOrder)
{
    io::PictureFILEReader reader;
    ImageHandler handler;
    // The handler keeps the id, not a copy.
    const std::string interlaced = s_Gif + "/interlaced_10x10.gif";
    // A named string, because init gets a bare pointer: the text of a temporary would be gone by
    // the time the handler opens the file.
    const std::string anim = s_Gif + "/anim_first100x50.gif";
    ASSERT_TRUE(handler.init(interlaced.c_str(), &reader));
    RowRecorder image;
    // The load is made without a header request before it, so it has to find the picture's size by
    // itself.
    ASSERT_TRUE(handler.loadImage(&image));
    // The GIF passes for 10 rows: every 8th row from 0 gives 0 and 8, every 8th from 4 gives 4,
    // every 4th from 2 gives 2 and 6, and every 2nd from 1 gives 1, 3, 5, 7 and 9. The rows are
    // passed on as they are decoded, not sorted first.
    EXPECT_EQ((std::vector<uint32_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}), image.rows);
    // The header of an animation is its first image's, inside a larger screen.
    ASSERT_TRUE(handler.init(anim.c_str(), &reader));
    ImageHeader h;
    ASSERT_TRUE(handler.getImageHeader(&h));
    EXPECT_EQ(100u, h.width);
    EXPECT_EQ(50u, h.height);
    EXPECT_EQ(4u, h.channels);
}

TEST_F(FormatRobustnessTest, CutPicturesFailAndTheNextOneDecodes)
{
    // The list mixes plain, interlaced and palette pictures with several bitmap depths, so that
    // the cuts fall into different decoding paths.
    const std::string files[] = {
        s_Png + "/rgb8_31x17.png",          s_Png + "/rgba16_i_29x19.png",   s_Png + "/pal4_trns_21x10.png",
        s_Gif + "/global_37x23.gif",        s_Gif + "/interlaced_33x27.gif", s_Bmp + "/bpp24_35x17.bmp",
        s_Bmp + "/bpp16_555_23x9.bmp",      s_Bmp + "/bpp8_31x13.bmp",       s_Bmp + "/bpp32_masks_19x11.bmp",
    };
    // A GIF's last byte is its trailer, which the decoder never reads: the
    // cuts end one byte earlier.
    for (const std::string& file : files) {
        std::string bytes = qrn::test::fileBytes(file);
        // Keeps the cut points meaningful: with more than 100 bytes, 20 and 40 lie inside the file
        // and size - 20 cannot wrap below 0.
        ASSERT_GT(bytes.size(), 100u) << file;
        Pixels whole;
        ASSERT_TRUE(qrn::test::loadPicture(file, whole));
        // Every decoder must cope with readers that deliver a few bytes at
        // a time (format detection needs its 18 bytes in one read: the
        // reader names the type).
        const std::string ext = file.substr(file.size() - 3);
        // The type follows from the last three letters of the file name; whatever is neither png
        // nor gif counts as a bitmap.
        MemoryPictureReader chunked(bytes, ext == "png" ? ImageType::PNG : ext == "gif" ? ImageType::GIF
                                                                                       : ImageType::BMP);
        // Seven bytes is less than most headers and rows need, so the decoders have to carry on
        // from a partly filled buffer again and again.
        chunked.setChunk(7);
        ImageHandler handler;
        Answers full = ask(handler, chunked);
        EXPECT_TRUE(full.load) << file;
        EXPECT_TRUE(full.pixels.data == whole.data) << file;
        // The cuts run from inside the headers to just before the end. The last one is the hardest
        // to notice: in a PNG that ends with its IEND chunk it removes only half of that chunk's
        // checksum, with all pixel data present, and the load must still fail.
        for (size_t cut : {size_t(20), size_t(40), bytes.size() / 3, bytes.size() / 2, bytes.size() - 20,
                           bytes.size() - 2}) {
            SCOPED_TRACE(file + " cut at " + std::to_string(cut));
            MemoryPictureReader reader(bytes.substr(0, cut));
            // The same handler is used for each cut, so anything a failed decode leaves behind
            // would disturb the ones after it.
            Answers a = ask(handler, reader);
            // The header's answer is left unchecked, because a late cut may leave the header
            // complete.
            EXPECT_FALSE(a.load);
            EXPECT_FALSE(reader.isOpen());
        }
        // After six failures the same handler gets the full bytes and has to give the same pixels
        // as at the start.
        MemoryPictureReader again(bytes);
        EXPECT_TRUE(ask(handler, again).pixels.data == whole.data) << file;
    }
}

TEST_F(FormatRobustnessTest, PngHeaderReadsOneChunkAndTheWholeDecodeCheck)
{
    MemoryPictureReader reader(qrn::test::fileBytes(s_Hostile + "/png_rgba_1100x1000.png"));
    // The PNG handler is used directly, so no format detection adds reads to the count below.
    codec::PNGHandler handler;
    handler.init("mem", &reader);
    ImageHeader h;
    ASSERT_TRUE(handler.getImageHeader(&h));
    EXPECT_EQ(ImageType::PNG, h.imageType);
    EXPECT_EQ(4u, h.channels);
    unsigned asked = 0;
    // The reader records the sizes asked for, so the sum limits what the handler requests and not
    // merely what it receives.
    for (unsigned n : reader.requested) {
        asked += n;
    }
    // The bound is one chunk plus the bytes that are looked at ahead of decoding. A header request
    // that went on into the picture data would exceed it.
    EXPECT_LE(asked, codec::PNGDecoder::CHUNK_SIZE + codec::FormatHandler::LOOK_AHEAD_BYTES);
    EXPECT_FALSE(reader.isOpen());

    // The load into a caller buffer decodes everything and delivers nothing.
    char buffer[16];
    // The picture needs 1100 x 1000 x 4 = 4,400,000 bytes and the buffer has 16, so true here
    // means that the picture decoded, not that it was stored.
    EXPECT_TRUE(handler.loadImage(buffer, sizeof buffer));
    EXPECT_FALSE(handler.loadImage(nullptr, 0));
    std::string bytes = qrn::test::fileBytes(s_Png + "/rgb8_i_33x21.png");
    // The missing 30 bytes must make the same call fail, which proves that it reads the picture to
    // its end.
    MemoryPictureReader cut(bytes.substr(0, bytes.size() - 30));
    handler.init("mem", &cut);
    EXPECT_FALSE(handler.loadImage(buffer, sizeof buffer));
    EXPECT_FALSE(cut.isOpen());
}

TEST_F(FormatRobustnessTest, DecoderAnswersAndSignatureTests)
{
    // A bitmap's masks and their shifts, and the top-down flag.
    io::PictureFILEReader reader;
    codec::BMPDecoder bmp;
    codec::bmp_decode_in_t in;
    codec::bmp_decode_out_t out;
    // The input structure holds a bare pointer into this string. When path is assigned again
    // below, imgUrl has to be set again too, because the old pointer may no longer be valid.
    std::string path = s_Bmp + "/bpp16_444_h108_23x9.bmp";
    in.imgUrl = path.c_str();
    in.pReader = &reader;
    ASSERT_TRUE(bmp.decode(&in, &out));
    EXPECT_EQ(0x0F00u, out.redMask);
    EXPECT_EQ(0xF000u, out.alphaMask);
    // A shift is the position of the mask's top bit minus 7. The red mask 0x0F00 has its top bit
    // at 11, so its samples move right by 4. A top bit at 7 needs no move, and one at 3 gives -4,
    // a move to the left.
    EXPECT_EQ(4, out.redShift);
    EXPECT_EQ(0, out.greenShift);
    EXPECT_EQ(-4, out.blueShift);
    EXPECT_EQ(16, out.bitsPerPixel);
    EXPECT_TRUE(out.bottomUp);
    path = s_Bmp + "/bpp8_topdown_31x13.bmp";
    in.imgUrl = path.c_str();
    ASSERT_TRUE(bmp.decode(&in, &out));
    EXPECT_FALSE(out.bottomUp);
    // A top-down bitmap stores its height as a negative number; the decoder reports it as positive
    // and keeps the direction in bottomUp.
    EXPECT_EQ(13u, out.height);
    // The top bit of 0x1F is bit 4, so the shift is -3 and 0x1F moves left to 0xF8.
    EXPECT_EQ(0xF8, codec::BMPDecoder::maskedValue(0x1F, 0x1F, codec::BMPDecoder::maskShift(0x1F)));

    // Requests without reader or id are refused.
    in.pReader = nullptr;
    EXPECT_FALSE(bmp.decode(&in, &out));
    codec::PNGDecoder png;
    codec::png_decode_in_t pin;
    codec::png_decode_out_t pout;
    pin.pReader = &reader;
    // Here the reader is set and the id is missing; the GIF request below has it the other way
    // round.
    EXPECT_FALSE(png.decode(&pin, &pout));
    EXPECT_FALSE(png.decode(nullptr, &pout));
    codec::GIFDecoder gif;
    codec::gif_decode_in_t gin;
    codec::gif_decode_out_t gout;
    gin.imgUrl = "x";
    EXPECT_FALSE(gif.decode(&gin, &gout));

    // The bytes of a file's start and the answer expected from each of the three signature tests.
    struct Sig {
        std::string bytes;
        bool png, gif, bmp;
    };
    // The size of the information header stands at offset 14, after "BM" and 12 more bytes, which
    // makes 18 bytes in all. 0x28 is 40, an accepted size, and 0x40 is 64, a refused one. The
    // length 4 is given because the literal contains zero bytes.
    std::string bm40 = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
    std::string bm64 = "BM" + std::string(12, '\0') + std::string("\x40\0\0\0", 4);
    // True means "not ruled out". The PNG test needs 8 bytes, so it accepts the six of GIF87a as
    // well. The last entry has 12 bytes and ends before the header size, so its letters alone
    // decide. One wrong final byte is enough to refuse a PNG signature.
    const Sig sigs[] = {
        {"B", true, true, true},  // too short to refuse
        {"GIF8", true, true, false},
        {"GIF87a", true, true, false},
        {"GIF88a", true, false, false},
        {std::string("\x89PNG\r\n\x1a\n", 8), true, false, false},
        {std::string("\x89PNG\r\n\x1a\x0b", 8), false, false, false},
        {bm40, false, false, true},
        {bm64, false, false, false},
        {"BM" + std::string(10, '\0'), false, false, true},
    };
    for (const Sig& s : sigs) {
        const auto* d = reinterpret_cast<const unsigned char*>(s.bytes.data());
        // The length is passed along because the samples contain zero bytes and cannot be measured
        // as C strings.
        unsigned n = static_cast<unsigned>(s.bytes.size());
        EXPECT_EQ(s.png, codec::PNGDecoder::isPNG(d, n)) << s.bytes;
        EXPECT_EQ(s.gif, codec::GIFDecoder::isGIF(d, n)) << s.bytes;
        EXPECT_EQ(s.bmp, codec::BMPDecoder::isBMP(d, n)) << s.bytes;
    }
}

TEST_F(FormatRobustnessTest, ACutGifLeavesNoByteOfThePictureBeforeInItsImage)
{
    // The decoder writes every row without zero-filling the Image first; a
    // decode that stops early clears the rows it did not write.
    for (const char* name : {"global_37x23.gif", "interlaced_33x27.gif"}) {
        SCOPED_TRACE(name);
        const std::string file = s_Gif + "/" + name;
        const std::string bytes = qrn::test::fileBytes(file);
        Pixels whole;
        ASSERT_TRUE(qrn::test::loadPicture(file, whole));
        MemoryPictureReader reader(bytes.substr(0, bytes.size() - 40), ImageType::GIF);
        Image image;
        // 64 x 64 x 4 is 16,384 bytes, more than either picture needs (37 x 23 x 4 is 3,404), so
        // the decoder can reuse this memory. The 0xAB pattern then stands for the picture before.
        image.init(64, 64, 4);
        std::memset(image.getData(), 0xAB, image.getSize());
        codec::GIFDecoder gif;
        codec::gif_decode_in_t in;
        in.imgUrl = "mem";
        in.pReader = &reader;
        in.pImgLoad = &image;
        codec::gif_decode_out_t out;
        EXPECT_FALSE(gif.decode(&in, &out));
        // The image must have the cut picture's full size even though the decode failed. This also
        // makes its rows as long as those of whole, which the comparison below relies on.
        ASSERT_EQ(whole.width * whole.height * 4, image.getSize());
        const std::vector<uint8_t> zero(image.getRowSize(), 0);
        uint32_t decoded = 0;
        uint32_t cleared = 0;
        for (uint32_t y = 0; y < image.getHeight(); ++y) {
            const uint8_t* row = image.getData(y * image.getRowSize());
            const bool isZero = std::equal(zero.begin(), zero.end(), row);
            const bool isWhole = std::equal(row, row + image.getRowSize(), whole.at(0, y));
            // A row must be all zero or fully decoded. Left-over 0xAB bytes or a half-written row
            // would be neither, so the row in which the decode stopped has to be complete or
            // cleared.
            EXPECT_TRUE(isZero || isWhole) << "row " << y;
            cleared += isZero;
            decoded += isWhole;
        }
        // Both kinds of row must occur. Without them the cut would have come too late to leave
        // anything to clear, or too early to decode a row.
        EXPECT_GT(cleared, 0u);
        EXPECT_GT(decoded, 0u);
    }
}
