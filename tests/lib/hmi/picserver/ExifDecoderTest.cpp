/*
 * Feeds hand-built EXIF payloads through ExifDecoder and reads the results back through the
 * getters of ExifData. The decoding tests describe directories as lists of entries, let
 * ExifPayload turn them into bytes in Motorola or Intel order, and pass those to the local decode
 * helper. Its return value and the stored tags are checked separately, because a payload that
 * fails part way still keeps what was read before the fault. The last test needs no decoder: it
 * creates tags directly to pin down the defaults of the getters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lib/hmi/picserver/ExifData.h"
#include "lib/hmi/picserver/ExifDecoder.h"
#include "tests/lib/hmi/picserver/ExifPayload.h"

using namespace qrn::hmi::picserver;
using qrn::test::ExifDir;
using qrn::test::ExifEntry;
using qrn::test::ExifPayload;

namespace {

// Each call uses a fresh decoder, but callers reuse data from one payload to the next. Their
// checks hold only if decoding drops the earlier tags, as when the GPS-only pass expects the
// camera make to be gone.
bool decode(const std::string& payload, ExifData& data, const ExifTagFilter* filter = nullptr)
{
    ExifDecoder decoder;
    return decoder.decode(reinterpret_cast<const unsigned char*>(payload.data()),
                          static_cast<unsigned>(payload.size()), data, filter);
}

const uint16_t BYTE = ExifTag::FORMAT_BYTE, ASCII = ExifTag::FORMAT_ASCII, SHORT = ExifTag::FORMAT_SHORT,
               LONG = ExifTag::FORMAT_LONG, RATIONAL = ExifTag::FORMAT_RATIONAL;

}

TEST(ExifDecoderTest, ValuesReadInEitherByteOrder)
{
    for (bool mm : {false, true}) {
        ExifPayload p(mm);
        // The directory starts at TIFF offset 8 and takes 2 + 6 * 12 + 4 = 78 bytes, so values of
        // more than four bytes begin at 86. The three longs fill 86 to 97 and the model name 98 to
        // 106, which puts the signed rational at the odd offset 107: the decoder cannot count on
        // aligned values.
        std::string payload = p.build({{{
            {0x0112, SHORT, 2, p.u16(1) + p.u16(2)},
            {0x0200, LONG, 3, p.u32(7) + p.u32(8) + p.u32(0xFFFFFFF0u)},
            {0x010F, ASCII, 4, std::string("Abc\0", 4)},
            {0x0110, ASCII, 9, std::string("Model-10\0", 9)},
            {0x0300, ExifTag::FORMAT_SSHORT, 1, p.u16(0xFFFE)},
            {0x0301, ExifTag::FORMAT_SRATIONAL, 1, p.u32(0xFFFFFFFFu) + p.u32(4)},
        }}});
        ExifData data;
        ASSERT_TRUE(decode(payload, data)) << mm;
        EXPECT_EQ(mm, data.getByteOrder());
        ExifTagShort* s = data.getTagAsShort(0x0112);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(2u, s->getCount());
        EXPECT_EQ(1, s->getValue(0));
        EXPECT_EQ(2, s->getValue(1));
        // An index past the count reads as 0, and the orientation below takes the first of the two
        // values.
        EXPECT_EQ(0, s->getValue(5));
        EXPECT_EQ(1, data.getOrientation());
        ExifTagLong* l = data.getTagAsLong(0x0200);
        ASSERT_NE(nullptr, l);
        EXPECT_EQ((std::vector<uint32_t>{7, 8, 0xFFFFFFF0u}), l->getValues());
        EXPECT_STREQ("Abc", data.getCameraMake());
        EXPECT_STREQ("Model-10", data.getCameraModel());
        EXPECT_EQ(-2, data.getTagAsSShort(0x0300)->getValue());
        // The numerator 0xFFFFFFFF is -1 when read as signed, and -1 / 4 gives -0.25.
        EXPECT_FLOAT_EQ(-0.25f, data.getTagAsSRational(0x0301)->getFloat());
    }
}

TEST(ExifDecoderTest, HeaderChecks)
{
    ExifPayload p(true);
    std::vector<ExifDir> one = {{{{0x010F, ASCII, 2, std::string("A\0", 2)}}}};
    ExifData data;
    EXPECT_TRUE(decode(p.build(one, 8), data));
    // IFD0 is read at offset 8 whatever the field says, up to 16.
    EXPECT_TRUE(decode(p.build(one, 12), data));
    EXPECT_STREQ("A", data.getCameraMake());
    // 32 lies above the accepted range, and 7 would fall inside the eight-byte TIFF header.
    EXPECT_FALSE(decode(p.build(one, 32), data));
    EXPECT_FALSE(decode(p.build(one, 7), data));
    std::string bad = p.build(one);
    // Index 6 is the first byte-order letter, right behind the six-byte prefix.
    bad[6] = 'X';
    EXPECT_FALSE(decode(bad, data));
    bad = p.build(one);
    // In Motorola order the TIFF number 42 is stored as 0 and 42 at indexes 8 and 9, so this
    // spoils its low byte.
    bad[9] = 43;
    EXPECT_FALSE(decode(bad, data));
    // Payloads shorter than the header: refused, whatever isExif says.
    std::string whole = p.build(one);
    // The header is 14 bytes long: the six-byte prefix and eight bytes of TIFF header.
    for (size_t n = 0; n < 14; ++n) {
        EXPECT_FALSE(decode(whole.substr(0, n), data)) << n;
    }
    // The bare prefix satisfies isExif, but when byte-order letters follow they are checked too,
    // as the XX case below shows.
    EXPECT_TRUE(ExifDecoder::isExif(reinterpret_cast<const unsigned char*>("Exif\0\0"), 6));
    EXPECT_TRUE(ExifDecoder::isExif(reinterpret_cast<const unsigned char*>(whole.data()), 8));
    EXPECT_FALSE(ExifDecoder::isExif(reinterpret_cast<const unsigned char*>("http://ns.adobe.com/xap/1.0/"), 28));
    EXPECT_FALSE(ExifDecoder::isExif(reinterpret_cast<const unsigned char*>("Exif\0\0XX"), 8));
}

TEST(ExifDecoderTest, FormatsAndBadOffsetsEndOnlyTheirDirectory)
{
    ExifPayload p(false);
    ExifData data;
    // 7 stores nothing, 11 is unsupported and skipped, 13 ends the directory.
    EXPECT_FALSE(decode(p.build({{{
                            {0x9000, ExifTag::FORMAT_UNDEFINED, 4, "0230"},
                            {0x0500, ExifTag::FORMAT_FLOAT, 1, p.u32(0)},
                            {0x0112, SHORT, 1, p.u16(6)},
                            {0x0501, 13, 1, p.u32(0)},
                            {0x0110, ASCII, 2, std::string("M\0", 2)},
                        }}}),
                        data));
    EXPECT_FALSE(data.hasTag(0x9000, ExifTag::FORMAT_UNDEFINED));
    EXPECT_EQ(nullptr, data.getExifVersion());
    EXPECT_FALSE(data.hasTag(0x0500, ExifTag::FORMAT_FLOAT));
    // A false return does not undo earlier entries: the orientation, placed before format 13,
    // stays, while the model name behind it is never reached.
    EXPECT_EQ(6, data.getOrientation());
    EXPECT_FALSE(data.hasCameraModel());

    // A value offset past the end; and a count whose byte size would wrap
    // 32 bits.
    for (ExifEntry bad : {ExifEntry{0x0200, LONG, 3, "", -1, 4000}, ExifEntry{0x0200, RATIONAL, 0x20000001u, "", -1, 8}}) {
        // A rational takes 8 bytes, so 0x20000001 of them need 0x100000008 bytes. Cut to 32 bits
        // that is 8, which would seem to fit at offset 8, so the size check has to work in a wider
        // type or divide.
        EXPECT_FALSE(decode(p.build({{{{0x0112, SHORT, 1, p.u16(3)}, bad, {0x0110, ASCII, 2, std::string("M\0", 2)}}}}),
                            data));
        EXPECT_EQ(3, data.getOrientation());
        EXPECT_FALSE(data.hasCameraModel());
    }
    // A directory whose entries run past the end.
    std::string cut = p.build({{{{0x0112, SHORT, 1, p.u16(3)}, {0x0110, SHORT, 1, p.u16(3)}}}});
    // The payload has 6 + 8 + 2 + 24 + 4 = 44 bytes. Keeping 28 leaves the first entry whole and
    // drops the second, although the count still says two.
    EXPECT_FALSE(decode(cut.substr(0, cut.size() - 16), data));
}

TEST(ExifDecoderTest, LoopsAndDeepChainsEnd)
{
    ExifPayload p(true);
    ExifData data;
    // IFD0 chains to itself; its Exif link points back at IFD0.
    std::vector<ExifDir> loop = {{{{0x0112, SHORT, 1, p.u16(1)}, {0x8769, LONG, 1, "", 0}}, 0}};
    // A loop is not an error: decoding stops following it and still returns true.
    EXPECT_TRUE(decode(p.build(loop), data));
    EXPECT_EQ(1, data.getOrientation());
    // Two directories that link to each other, and a chain of 60.
    std::vector<ExifDir> pair = {{{{0x8769, LONG, 1, "", 1}}}, {{{0x8825, LONG, 1, "", 0}}}};
    EXPECT_TRUE(decode(p.build(pair), data));
    std::vector<ExifDir> chain;
    for (int i = 0; i < 60; ++i) {
        // Each directory holds one tag of its own, 0x1000 + i, so the stored tags show how far the
        // chain was followed.
        chain.push_back({{{static_cast<uint16_t>(0x1000 + i), SHORT, 1, p.u16(static_cast<uint16_t>(i))}}, i + 1 < 60 ? i + 1 : -1});
    }
    // The chain is cut off somewhere before its last directory, yet the result is still true;
    // callers get no sign that tags were left out.
    EXPECT_TRUE(decode(p.build(chain), data));
    EXPECT_TRUE(data.hasTag(0x1000, SHORT));
    EXPECT_FALSE(data.hasTag(0x1000 + 59, SHORT));
    // A link past the end ends IFD0.
    EXPECT_FALSE(decode(p.build({{{{0x8769, LONG, 1, p.u32(100000)}}}}), data));
}

TEST(ExifDecoderTest, ValuesStoredPerPayloadAreBounded)
{
    ExifPayload p(false);
    std::vector<ExifEntry> entries;
    std::string big(60000, 'x');
    for (int i = 0; i < 40; ++i) {
        // Every entry points at the same 60000 bytes.
        entries.push_back({static_cast<uint16_t>(0x2000 + i), BYTE, 60000, "", -1, 8 + 2 + 12 * 40 + 4});
    }
    // The entries carry no values of their own, so build ends with the directory and the block
    // lands at TIFF offset 8 + 2 + 480 + 4 = 494, where they all point. A payload of 60500 bytes
    // thus asks for 40 * 60000 = 2400000 bytes of values, and decoding fails before the last entry
    // is stored.
    std::string payload = p.build({{entries}}) + big;
    ExifData data;
    EXPECT_FALSE(decode(payload, data));
    EXPECT_TRUE(data.hasTag(0x2000, BYTE));
    EXPECT_FALSE(data.hasTag(0x2000 + 39, BYTE));
}

TEST(ExifDecoderTest, GpsTagsStayApartFromTheInteroperabilityIndex)
{
    for (bool mm : {false, true}) {
        ExifPayload p(mm);
        // IFD0 links Exif (0x8769) before GPS (0x8825); Exif links the
        // interoperability directory, whose tag 1 is "R98".
        std::vector<ExifDir> dirs = {
            {{{0x010F, ASCII, 6, std::string("Maker\0", 6)}, {0x8769, LONG, 1, "", 1}, {0x8825, LONG, 1, "", 3}}},
            {{{0xA005, LONG, 1, "", 2}, {0x9209, SHORT, 1, p.u16(16)}}},
            {{{0x0001, ASCII, 4, std::string("R98\0", 4)}, {0x0002, ExifTag::FORMAT_UNDEFINED, 4, "0100"}}},
            {{{0x0000, BYTE, 4, std::string("\2\2\0\0", 4)},
              {0x0001, ASCII, 2, std::string("S\0", 2)},
              {0x0002, RATIONAL, 3, p.rationals({{48, 1}, {30, 1}, {36, 1}})},
              {0x0003, ASCII, 2, std::string("W\0", 2)},
              {0x0004, RATIONAL, 3, p.rationals({{11, 1}, {34, 1}, {12, 1}})}}},
        };
        ExifData data;
        ASSERT_TRUE(decode(p.build(dirs), data));
        // Tag 1 is ASCII in both the interoperability and the GPS directory. A lookup without a
        // directory has to find "R98", not the latitude reference "S".
        EXPECT_STREQ("R98", data.getTagAsASCII(1)->getValue());
        EXPECT_EQ(16, data.getFlashUsed());
        EXPECT_TRUE(data.hasGPSData());
        EXPECT_EQ("2.2.0.0", data.getGPSVersion());
        // 48 + 30 / 60 + 36 / 3600 = 48.51 degrees, negated because the reference is "S"; "W" does
        // the same for the longitude.
        EXPECT_NEAR(-48.51f, data.getLatitude(), 1e-5);
        EXPECT_NEAR(-(11 + 34 / 60.0 + 12 / 3600.0), data.getLongitude(), 1e-5);

        // Only the GPS directory: IFD0's own entries are not stored and the
        // Exif link is not followed.
        ExifTagFilter gps;
        gps.directory = 0x8825;
        ASSERT_TRUE(decode(p.build(dirs), data, &gps));
        EXPECT_FALSE(data.hasCameraMake());
        // The GPS directory does hold an ASCII tag 1, but it is found only when its directory is
        // named.
        EXPECT_FALSE(data.hasTag(1, ASCII));
        EXPECT_FALSE(data.hasFlashUsed());
        EXPECT_TRUE(data.hasGPSData());
        // A tag list.
        const uint32_t wanted[] = {0x9209};
        ExifTagFilter tags;
        tags.tags = wanted;
        tags.tagCount = 1;
        // The link 0x8769 is not in the list, yet the flash tag behind it is found: a tag list
        // limits what is stored, not which links are followed.
        ASSERT_TRUE(decode(p.build(dirs), data, &tags));
        EXPECT_TRUE(data.hasFlashUsed());
        EXPECT_FALSE(data.hasCameraMake());
    }
}

TEST(ExifDataTest, GettersAndTheirDefaults)
{
    ExifData data;
    // The second argument files the tag under the GPS directory, where the latitude getter looks
    // for it.
    ExifTagRational* lat = data.createRationalTag(2, 0x8825);
    lat->addValue({48, 1});
    lat->addValue({30, 1});
    lat->addValue({36, 1});
    // Only the latitude: no GPS data, and a missing reference reads as 0.
    EXPECT_FALSE(data.hasGPSData());
    EXPECT_EQ(0.0f, data.getLatitude());
    data.createASCIITag(1, 0x8825)->setValue("N", 2);
    EXPECT_NEAR(48.51f, data.getLatitude(), 1e-5);

    ExifTagRational* zero = data.createRationalTag(0x920A);
    zero->addValue({0, 0});
    // A zero denominator reads as 0, so 0 / 0 does not reach the caller as NaN.
    EXPECT_EQ(0.0f, data.getFocalLength());
    EXPECT_EQ(0.0f, zero->getFloat(3));

    // The first tag of an id stays.
    data.createShortTag(0x0112)->setValue(6);
    // The second call still has to return a usable tag, since its result is dereferenced at once;
    // only the lookup ignores it.
    data.createShortTag(0x0112)->setValue(8);
    EXPECT_EQ(6, data.getOrientation());
    // A tag of another format counts as missing.
    data.createLongTag(0x9207)->setValue(2);
    EXPECT_FALSE(data.hasMeteringMode());
    EXPECT_EQ(0, data.getMeteringMode());
    EXPECT_EQ(nullptr, data.getTag(0x9207, SHORT));
    // The conversion checks the format too: a LONG tag gives null instead of a wrongly typed
    // pointer.
    EXPECT_EQ(nullptr, data.getTag(0x9207, LONG)->getAsShort());

    // Text without a terminator within its count; copying stops at a zero.
    ExifTagASCII* text = data.createASCIITag(0x010F);
    text->setValue("Canon", 3);
    // The count of 3 leaves no room for a terminator, so the tag has to add one beyond its count
    // for the text to end.
    EXPECT_STREQ("Can", text->getValue());
    EXPECT_EQ(3u, text->getCount());
    EXPECT_EQ('n', text->getValue(2u));
    EXPECT_EQ(0, text->getValue(3u));
    text->setValue(std::string("A\0B", 3).c_str(), 3);
    EXPECT_STREQ("A", text->getValue());

    EXPECT_EQ(std::string(), data.getGPSVersion());
    EXPECT_EQ(0u, data.getImageWidth());
    EXPECT_EQ(nullptr, data.getDateTime());
    data.clear();
    EXPECT_FALSE(data.hasTags());
    EXPECT_FALSE(data.getByteOrder());
}
