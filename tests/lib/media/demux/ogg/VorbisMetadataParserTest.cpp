// The Vorbis comment reader on files made by oggenc and tagged by
// vorbiscomment: texts, long fields, covers in METADATA_BLOCK_PICTURE and
// COVERART whose locators reopen to the exact picture bytes, the jump over
// very long fields, and headers that are not Vorbis.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "lib/media/demux/CoverLocator.h"
#include "lib/media/demux/Sequence.h"
#include "lib/media/demux/SequenceChain.h"
#include "lib/media/demux/ogg/VorbisMetadataParser.h"
#include "tests/lib/media/demux/MemoryReader.h"
#include "tests/lib/media/demux/ogg/VorbisFiles.h"

using qrn::common::types::BufferDescriptor;
using namespace qrn::media::demux;
using namespace qrn::media::demux::ogg;
using qrn::media::demux::ogg::test::makeVorbis;
using qrn::media::demux::ogg::test::readFile;
using qrn::media::demux::ogg::test::runCommand;

namespace {

// A picture of n bytes that no two offsets confuse.
std::vector<uint8_t> pictureBytes(size_t n)
{
    // The seed is fixed, so each run gives the same bytes, and a shorter picture is the beginning
    // of a longer one.
    std::vector<uint8_t> bytes(n);
    uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low byte of such a generator repeats after 256 steps,
        // which would hide a cover read from a wrong offset. The unsigned product wraps by
        // definition.
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// Most significant byte first, as FLAC picture blocks need: 0x01020304 gives 1, 2, 3, 4. The
// lengths of the Vorbis comment fields around them are little-endian. `shift` must be signed,
// since the loop ends when it reaches -8.
void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// A FLAC picture block.
std::vector<uint8_t> pictureBlock(uint32_t type, const std::string& mime,
                                  const std::vector<uint8_t>& data)
{
    // The order of the fields is fixed by the FLAC format, and each text or data part follows its
    // own length. With "image/png" the picture starts 4 + 4 + 9 + 4 + 5 + 16 + 4 = 46 bytes into
    // the block.
    std::vector<uint8_t> block;
    putBe32(block, type);
    putBe32(block, static_cast<uint32_t>(mime.size()));
    block.insert(block.end(), mime.begin(), mime.end());
    const std::string description = "cover";
    putBe32(block, static_cast<uint32_t>(description.size()));
    block.insert(block.end(), description.begin(), description.end());
    // Width, height, colour depth and palette size, all left 0.
    for (int i = 0; i < 4; ++i)
        putBe32(block, 0);
    putBe32(block, static_cast<uint32_t>(data.size()));
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

// One comment line "KEY=" + base64 of the bytes, encoded by coreutils.
std::string base64Field(const std::string& key, const std::vector<uint8_t>& bytes)
{
    // Each call overwrites the same two files, which works because the text is read back before
    // the return. `key` must bring its own "=".
    std::string base = qrn::media::demux::ogg::test::tempPath("field");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before base64 opens it.
    std::ofstream(base + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // -w0 turns line wrapping off. A line break inside the text would split the field, as
    // taggedFile() gives vorbiscomment one comment per line.
    runCommand("base64 -w0 " + base + ".bin > " + base + ".b64");
    std::vector<uint8_t> text = readFile(base + ".b64");
    return key + std::string(text.begin(), text.end());
}

// Writes the comment lines into a copy of a fresh oggenc file.
std::vector<uint8_t> taggedFile(const std::string& name, const std::vector<std::string>& lines,
                                int channels = 2, const std::string& options = "-q 0", int seconds = 1)
{
    std::string ogg = makeVorbis(name, options, channels, seconds);
    std::string comments = ogg + ".txt";
    std::ofstream out(comments, std::ios::binary);
    for (const std::string& line : lines)
        out << line << '\n';
    // Closing flushes the lines; otherwise vorbiscomment could read an incomplete file.
    out.close();
    // -w replaces the comments already there, -R takes the text as UTF-8 without conversion, and
    // -c names the file to read them from. With no output name given, the Ogg file is rewritten in
    // place.
    runCommand("vorbiscomment -w -R -c " + comments + " " + ogg);
    return readFile(ogg);
}

// Parses the bytes on construction and keeps the file, so that a cover locator can be opened on it
// afterwards. The parser holds the address of `file` and a view of `text`, so both are declared
// before it and a Parsed must not be copied.
struct Parsed {
    explicit Parsed(std::vector<uint8_t> bytes)
        : file(std::move(bytes)), parser(&file, BufferDescriptor<char>(text, sizeof text))
    {
        valid = parser.parse();
    }
    // The bytes that the cover locator leads to.
    std::vector<uint8_t> coverBytes(int32_t& format)
    {
        // After the "F/" prefix comes the chain that SequenceChain opens on the same file. The
        // check doesn't stop the method: with an empty locator, substr(2) throws
        // std::out_of_range, which fails the test as well.
        const std::string& locator = parser.getMetadata().getCoverLocator();
        EXPECT_EQ(locator.substr(0, 2), "F/");
        // The chain must outlive the reading, so the picture is copied out before the method
        // returns.
        SequenceChain chain;
        Sequence* picture = chain.open(locator.substr(2), &file);
        std::vector<uint8_t> out;
        uint8_t buffer[65536];
        while (uint32_t n = picture->read(buffer, sizeof buffer))
            out.insert(out.end(), buffer, buffer + n);
        format = chain.getFormat();
        return out;
    }
    qrn::media::demux::test::MemoryReader file;
    // Limits how much of a field is kept: the tests expect 579 bytes, one less than the size.
    char text[580];
    VorbisMetadataParser parser;
    bool valid;
};

} // namespace

TEST(VorbisMetadataParser, ReadsStreamValuesAndTexts)
{
    std::string longComment(1000, 'c');
    // Far larger than the 580-byte text buffer. The ALBUM after it shows that the parser finds the
    // next field again.
    std::string bigField = "DESCRIPTION=" + std::string(5000, 'd');
    // The lower-case key must match and the longer key TITLES must not. It stands after the title
    // because a later value replaces an earlier one, so a match by prefix would show.
    Parsed parsed(taggedFile("texts", {"title=Lower Key", "TITLES=not a title", "ARTIST=First",
                                       "ARTIST=Second", bigField, "ALBUM=After Big",
                                       "DATE=2019-05-01", "TRACKNUMBER=7/12",
                                       "COMMENT=" + longComment, "GENRE=Jazz"},
                              1));
    ASSERT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.parser.getChannels(), 1);
    EXPECT_EQ(parsed.parser.getSampleRate(), 44100u);
    EXPECT_EQ(parsed.parser.getVersion(), 0u);
    // Vorbis allows no block below 64 samples, and the first size may not exceed the second.
    EXPECT_GE(parsed.parser.getBlockSize0(), 64);
    EXPECT_GE(parsed.parser.getBlockSize1(), parsed.parser.getBlockSize0());
    const TrackMetadata& tags = parsed.parser.getMetadata();
    EXPECT_EQ(tags.getTitle(), "Lower Key");
    EXPECT_EQ(tags.getArtist(), "Second"); // the last value holds
    EXPECT_EQ(tags.getAlbum(), "After Big");
    EXPECT_EQ(tags.getYear(), "2019");
    EXPECT_EQ(tags.getTrackNumber(), 7);
    // 579 bytes of the field, key included, reach the record.
    EXPECT_EQ(tags.getComment(), std::string(579 - 8, 'c'));
    EXPECT_EQ(tags.getGenre(), "Jazz");
    EXPECT_EQ(tags.getTagState(), TrackMetadata::TAGS_PRESENT);
    EXPECT_TRUE(tags.getCoverLocator().empty());
}

TEST(VorbisMetadataParser, NoCommentsGiveTagStateNone)
{
    // With an empty comment file only the vendor text remains: the headers are valid, but there
    // are no tags.
    Parsed parsed(taggedFile("empty", {}));
    ASSERT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.parser.getMetadata().getTagState(), TrackMetadata::TAGS_NONE);
}

TEST(VorbisMetadataParser, CoverLocatorsReopenToThePictureBytes)
{
    struct Case {
        const char* name;
        size_t size;
        bool pictureBlock; // METADATA_BLOCK_PICTURE, else the bare COVERART picture
        bool laterFieldApplied; // fields after a jumped-over one are not read
    };
    // Base64 turns 3 bytes into 4 characters, so the 2 MiB picture with its 46 bytes in front
    // becomes 2796264 characters and the 4 MiB one 5592468. The first is passed by reading on and
    // the second by a jump, after which ALBUM is not read.
    for (const Case& c : {Case{"cover2mb", 2u << 20, true, true}, Case{"cover4mb", 4u << 20, true, false},
                          Case{"coverart4mb", 4u << 20, false, false}}) {
        std::vector<uint8_t> picture = pictureBytes(c.size);
        std::string field = c.pictureBlock
                                ? base64Field("METADATA_BLOCK_PICTURE=", pictureBlock(3, "image/png", picture))
                                : base64Field("COVERART=", picture);
        Parsed parsed(taggedFile(c.name, {"TITLE=Before", field, "ALBUM=After"}));
        ASSERT_TRUE(parsed.valid) << c.name;
        const TrackMetadata& tags = parsed.parser.getMetadata();
        EXPECT_EQ(tags.getTitle(), "Before");
        EXPECT_EQ(tags.getAlbum().empty(), !c.laterFieldApplied) << c.name;
        EXPECT_EQ(tags.getCoverKind(), c.pictureBlock ? TrackMetadata::ck_FrontCover : TrackMetadata::ck_Other);
        // Starts at a value that neither case expects, so a format that was not set would show.
        int32_t format = -1;
        // A plain comparison, because EXPECT_EQ would print the contents of megabyte vectors on
        // failure.
        EXPECT_TRUE(parsed.coverBytes(format) == picture) << c.name;
        // A COVERART field holds the bare picture without a MIME type, so its format stays 0.
        EXPECT_EQ(format, c.pictureBlock ? pf_Png : 0) << c.name;
    }
}

TEST(VorbisMetadataParser, CoverArtCountsOnlyWithoutABetterCover)
{
    std::vector<uint8_t> front = pictureBytes(3000), other = pictureBytes(70000);
    // Both pictures come from the same seed, so `front` equals the first 3000 bytes of `other`.
    // The flipped bit makes them differ from the first byte on.
    other[0] ^= 1;
    {
        Parsed parsed(taggedFile("coverart", {base64Field("COVERART=", other)}));
        ASSERT_TRUE(parsed.valid);
        EXPECT_EQ(parsed.parser.getMetadata().getCoverKind(), TrackMetadata::ck_Other);
        int32_t format = -1;
        EXPECT_TRUE(parsed.coverBytes(format) == other);
        EXPECT_EQ(format, 0);
    }
    {
        // COVERART comes second here. If the last cover won, as the last value does for texts,
        // this case would return `other`.
        Parsed parsed(taggedFile("coverart2",
                                 {base64Field("METADATA_BLOCK_PICTURE=",
                                              pictureBlock(3, "image/jpeg", front)),
                                  base64Field("COVERART=", other)}));
        ASSERT_TRUE(parsed.valid);
        int32_t format = -1;
        EXPECT_TRUE(parsed.coverBytes(format) == front);
        EXPECT_EQ(format, pf_Jpeg);
    }
}

TEST(VorbisMetadataParser, ReferencedCoversMustNameAPlainFile)
{
    struct Case {
        const char* reference;
        const char* locator;
    };
    // The MIME type "-->" means that the block's data is a reference and not a picture. A plain
    // name gives a "D/" locator; a name with a slash, a backslash or a control character, or the
    // name "..", gives none, while the file itself still parses.
    for (const Case& c : {Case{"folder.jpg", "D/folder.jpg"}, Case{"../secret.jpg", ""},
                          Case{"..", ""}, Case{"a\\b.jpg", ""}, Case{"x\ty.jpg", ""}}) {
        std::string reference = c.reference;
        Parsed parsed(taggedFile(
            "reference", {base64Field("METADATA_BLOCK_PICTURE=",
                                      pictureBlock(4, "-->", std::vector<uint8_t>(
                                                                 reference.begin(), reference.end())))}));
        ASSERT_TRUE(parsed.valid);
        EXPECT_EQ(parsed.parser.getMetadata().getCoverLocator(), c.locator) << c.reference;
    }
}

TEST(VorbisMetadataParser, RefusesHeadersThatAreNotVorbis)
{
    std::vector<uint8_t> good = readFile(makeVorbis("headers", "-q 0", 2, 1));
    // The identification header follows the 28-byte page header (1 segment)
    // and the 7 common bytes: version at 35, block sizes at 56.
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    // Byte 56 holds two exponents, the first block size in the low half. 0xE8 gives 256 and 2^14 =
    // 16384, above the limit of 8192; 0xB5 gives 2^5 = 32, below the minimum of 64. Byte 28 is the
    // packet type, 1 for this header, and byte 30 is the "o" of "vorbis".
    for (const Case& c : {Case{"version 1", 35, 1}, Case{"no channels", 39, 0},
                          Case{"block size 16384", 56, 0xE8}, Case{"small block 0", 56, 0xB5},
                          Case{"no framing bit", 57, 0}, Case{"packet type", 28, 3},
                          Case{"not vorbis", 30, 'X'}}) {
        std::vector<uint8_t> bytes = good;
        bytes[c.offset] = c.value;
        Parsed parsed(bytes);
        EXPECT_FALSE(parsed.valid) << c.name;
        EXPECT_EQ(parsed.parser.getMetadata().getTagState(), TrackMetadata::TAGS_NONE) << c.name;
    }
    // The unchanged bytes parse, so each refusal above comes from its one changed byte.
    Parsed parsed(good);
    EXPECT_TRUE(parsed.valid);
}

TEST(VorbisMetadataParser, TruncatedAndLyingFilesEndCleanly)
{
    std::vector<uint8_t> picture = pictureBytes(100000);
    std::vector<uint8_t> tagged = taggedFile(
        "truncated", {"TITLE=T", base64Field("METADATA_BLOCK_PICTURE=",
                                            pictureBlock(3, "image/png", picture)),
                      "ALBUM=A"});
    // The first page ends at 58, so these cuts fall in its header, just after it, and then within
    // the comment header, whose picture field alone has over 133000 characters. No cut leaves that
    // header whole, so none may parse.
    for (size_t cut : {size_t(20), size_t(60), size_t(200), size_t(5000), size_t(100000)}) {
        Parsed parsed(std::vector<uint8_t>(tagged.begin(), tagged.begin() + cut));
        EXPECT_FALSE(parsed.valid) << cut;
    }
    // A field length far beyond the file: the field is not used, and the
    // stream stays usable.
    std::vector<uint8_t> lying = tagged;
    std::string key = "METADATA_BLOCK_PICTURE=";
    auto at = std::search(lying.begin(), lying.end(), key.begin(), key.end());
    ASSERT_NE(at, lying.end());
    // `at` points to the key, and the field's length is in the four bytes before it. With 0x7F on
    // top the length is at least 2130706432.
    at[-1] = 0x7F; // the top byte of the little-endian length
    Parsed parsed(lying);
    EXPECT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.parser.getMetadata().getTitle(), "T");
    EXPECT_TRUE(parsed.parser.getMetadata().getCoverLocator().empty());
}

// A METADATA_BLOCK_PICTURE whose length runs past the comment packet into
// the audio packets (but not past the end of the file) gives no cover: its
// locator would decode audio. Skipped fields are bounded where the packet
// ends; jumped-over ones by the end of the packet the jump lands in, which
// must be a header page.
TEST(VorbisMetadataParser, PicturesRunningPastTheCommentPacketGiveNoCover)
{
    // `lie` has to be small enough to end inside the file, so the options and seconds are chosen
    // to put enough audio after the headers.
    struct Case {
        const char* name;
        size_t pictureBytes;
        uint32_t lie; // bytes added to the field's length
        const char* options;
        int seconds;
    };
    for (const Case& c : {Case{"lie100k", 100000, 50000, "-q 0", 20}, Case{"lie4mb", 4u << 20, 100000, "-q 10", 25}}) {
        const std::string key = "METADATA_BLOCK_PICTURE=";
        const std::string field = base64Field(key, pictureBlock(3, "image/png", pictureBytes(c.pictureBytes)));
        std::vector<uint8_t> honest = taggedFile(c.name, {"TITLE=Before", field}, 2, c.options, c.seconds);
        {
            // The honest file must give a cover first; otherwise the missing one below could have
            // another cause.
            Parsed parsed(honest);
            ASSERT_TRUE(parsed.valid) << c.name;
            EXPECT_EQ(parsed.parser.getMetadata().getCoverKind(), TrackMetadata::ck_FrontCover) << c.name;
        }
        auto at = std::search(honest.begin(), honest.end(), key.begin(), key.end());
        ASSERT_NE(at, honest.end());
        uint32_t length = 0;
        // Goes from at[-1], the top byte, down to at[-4]. In the first case the bytes are 2B 09 02
        // 00 in file order, which is 133419: 23 for the key and 133396 of base64.
        for (int i = 1; i <= 4; ++i)
            length = length << 8 | at[-i];
        // Proves that these four bytes are the length, before they are overwritten.
        ASSERT_EQ(field.size(), length) << c.name;
        // The false end must lie within the file, so that a check against the file size alone
        // cannot find the lie.
        ASSERT_LT(static_cast<size_t>(at - honest.begin()) + length + c.lie, honest.size()) << c.name;
        length += c.lie;
        // Writes the length back with the low byte first. 133419 + 50000 = 183419 becomes 7B CC 02
        // 00.
        for (int i = 0; i < 4; ++i)
            at[i - 4] = static_cast<uint8_t>(length >> (8 * i));
        Parsed parsed(honest);
        EXPECT_TRUE(parsed.valid) << c.name;
        // The title stands before the false field and must survive it.
        EXPECT_EQ(parsed.parser.getMetadata().getTitle(), "Before") << c.name;
        EXPECT_EQ(parsed.parser.getMetadata().getCoverLocator(), "") << c.name;
    }
}
