// Sequences, the buffered window reader and cover offers, checked on small
// byte strings, against Python's base64 module's output and the locator
// language.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "lib/media/demux/Base64.h"
#include "lib/media/demux/BufferedReader.h"
#include "lib/media/demux/CoverLocator.h"
#include "lib/media/demux/DecodeBase64Sequence.h"
#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/LimitedSequence.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/UnsyncSequence.h"
#include "tests/lib/media/demux/MemoryReader.h"

using namespace qrn::media::demux;
using qrn::media::demux::test::MemoryReader;

namespace {

// Stacks sequences on a SequentialReader over a file in memory, drains them in small steps and
// compares the bytes with known results. Where a sequence can describe itself, the locator text is
// checked too, and it must name what is still unread at that moment, so the reads and skips before
// describe matter. BufferedReader is tested by position instead, with the file's read counter
// showing how well it buffers. The last tests cover the ranking of covers and how TrackMetadata
// chooses among offers.
std::vector<uint8_t> readAll(Sequence& s, uint32_t step = 3)
{
    std::vector<uint8_t> out;
    // The step must not exceed these 64 bytes, since it is passed on as the read length unchecked.
    uint8_t buf[64];
    for (;;) {
        uint32_t n = s.read(buf, step);
        if (n == 0)
            return out;
        out.insert(out.end(), buf, buf + n);
    }
}

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    return std::vector<uint8_t>(list.begin(), list.end());
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

} // namespace

TEST(UnsyncSequence, DropsOneZeroAfterEachFF)
{
    MemoryReader file(bytes({0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x01}), 2);
    SequentialReader raw(&file, 0, 7);
    UnsyncSequence unsync(&raw, false);
    // The first FF swallows one zero, so the second zero stays; the next FF swallows its zero, and
    // the last one is followed by 01, which is kept.
    EXPECT_EQ(readAll(unsync), bytes({0xFF, 0x00, 0xFF, 0xFF, 0x01}));

    MemoryReader file2(bytes({0x00, 0x41}));
    SequentialReader raw2(&file2, 0, 2);
    // With true the sequence starts as if an FF had just gone by, so the leading zero is dropped.
    UnsyncSequence afterFF(&raw2, true);
    EXPECT_EQ(readAll(afterFF), bytes({0x41}));
}

TEST(UnsyncSequence, DescribeGivesTheBlockBackToTheRange)
{
    // 300 bytes from offset 0x100: the first read takes a block of 256, 10 of
    // them are handed out, so 246 go back to the range before the "u" token.
    std::vector<uint8_t> data(0x400, 0x11);
    // The tenth byte, the last one handed out below, is an FF, so the description has to carry
    // that state on.
    data[0x100 + 9] = 0xFF;
    MemoryReader file(data);
    SequentialReader raw(&file, 0x100, 300);
    UnsyncSequence unsync(&raw, false);
    uint8_t buf[10];
    ASSERT_EQ(unsync.read(buf, 10), 10u);
    LocatorBuilder b;
    ASSERT_TRUE(unsync.describe(b));
    // The range starts at 0x100 + 10 = 0x10A and has 300 - 10 = 290 = 0x122 bytes left. The empty
    // field means no buffered bytes, the 1 that the last byte was an FF.
    EXPECT_EQ(b.getText(), "r:10A:122:u::1:");
}

TEST(LimitedSequence, CutsReadsSkipsAndDescribes)
{
    std::vector<uint8_t> data(100);
    std::iota(data.begin(), data.end(), 0);
    MemoryReader file(data);
    SequentialReader raw(&file, 10, 90);
    LimitedSequence frame(&raw, 20);
    EXPECT_EQ(frame.skip(5), 5);
    LocatorBuilder b;
    ASSERT_TRUE(frame.describe(b));
    b.addType(pf_Jpeg);
    // The frame covers 10 to 30 of the file; after skipping 5 it starts at 15 and has 15 bytes
    // left, both F in hex.
    EXPECT_EQ(b.getText(), "r:F:F:T:3:");
    EXPECT_EQ(readAll(frame).size(), 15u);
    // The frame is already drained, so this must not move the reader below it, whose next byte is
    // the one at 30.
    frame.skipRest();
    uint8_t next;
    ASSERT_EQ(raw.read(&next, 1), 1u);
    EXPECT_EQ(next, 30);

    // A limit of 0 must keep reads and skips away from the shared reader: its position stays at
    // 31, just after the byte read above.
    LimitedSequence empty(&raw, 0);
    EXPECT_EQ(empty.read(&next, 1), 0u);
    EXPECT_EQ(empty.skip(10), 0);
    empty.skipRest();
    EXPECT_EQ(raw.getPosition(), 31);
}

TEST(SequentialReader, ReadExactThrowsWhenTheFileEndsEarly)
{
    MemoryReader file(bytes({1, 2, 3, 4, 5}), 1);
    SequentialReader raw(&file, 0, 10); // claims more than the file holds
    uint8_t buf[8];
    EXPECT_EQ(raw.readExact(buf, 3), 3u);
    EXPECT_EQ(buf[2], 3);
    // The range still promises 7 bytes but the file has 2, and readExact must report that instead
    // of returning a short count.
    EXPECT_THROW(raw.readExact(buf, 4), FormatError);
}

TEST(DecodeBase64Sequence, InitialSkipSkipAndRead)
{
    const std::string encoded = base64Encode(bytes({1, 2, 3, 4, 5, 6}).data(), 6);
    ASSERT_EQ(encoded, "AQIDBAUG");
    {
        MemoryReader file(text(encoded), 3);
        SequentialReader raw(&file, 0, 8);
        // The 1 counts decoded bytes, not characters, so the first group is decoded and loses its
        // first byte.
        DecodeBase64Sequence b64(&raw, 1);
        EXPECT_EQ(readAll(b64, 5), bytes({2, 3, 4, 5, 6}));
    }
    {
        MemoryReader file(text(encoded));
        SequentialReader raw(&file, 0, 8);
        DecodeBase64Sequence b64(&raw, 1);
        // Comes on top of the initial skip: 1 and 2 are gone, and reading goes on with 3.
        EXPECT_EQ(b64.skip(1), 1);
        uint8_t buf[2];
        ASSERT_EQ(b64.read(buf, 2), 2u);
        EXPECT_EQ(bytes({buf[0], buf[1]}), bytes({3, 4}));
    }
}

TEST(DecodeBase64Sequence, MatchesTheWholeDecodeForEveryStepAndSkip)
{
    std::vector<uint8_t> data(5000);
    // The shifted term changes the pattern from one block of 256 to the next, so a position wrong
    // by a whole block shows up.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    std::string encoded = base64Encode(data.data(), static_cast<uint32_t>(data.size()));
    // The decoder refuses an unfinished group. 5000 bytes leave 2 after the last full group of
    // three, so the text needs one padding character.
    while (encoded.size() % 4 != 0)
        encoded += '=';
    // The small skips end at each place in a group of three, and 4097 reaches far into the data.
    // None of the steps is a multiple of three, so groups get split between reads.
    for (uint32_t skip : {0u, 1u, 2u, 3u, 4u, 4097u}) {
        for (uint32_t step : {1u, 2u, 7u, 64u}) {
            MemoryReader file(text(encoded), 1000);
            SequentialReader raw(&file, 0, static_cast<int64_t>(encoded.size()));
            DecodeBase64Sequence b64(&raw, skip);
            std::vector<uint8_t> expected(data.begin() + skip, data.end());
            EXPECT_EQ(readAll(b64, step), expected) << "skip " << skip << " step " << step;
        }
    }
}

TEST(DecodeBase64Sequence, UnfinishedGroupThrows)
{
    MemoryReader file(text("AQIDBA"));
    SequentialReader raw(&file, 0, 6);
    DecodeBase64Sequence b64(&raw, 0);
    uint8_t buf[4];
    try {
        // Six characters make one group of 3 bytes and two characters over; asking for 4 bytes
        // forces the decoder into that rest.
        b64.read(buf, 4);
        FAIL() << "no exception";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "base64: unfinished group");
    }
}

TEST(BufferedReader, SmallRangeClampsTheBufferAndReadsOnce)
{
    std::vector<uint8_t> data(3000);
    std::iota(data.begin(), data.end(), 0);
    MemoryReader file(data);
    std::vector<uint8_t> buffer(4096);
    // The range of 1000 bytes is smaller than the buffer, so one load can hold it whole.
    BufferedReader reader(&file, {buffer.data(), 4096}, 500, 1000);
    EXPECT_EQ(reader.getSize(), 1000);
    uint8_t b[16];
    // Positions count from the start of the range: 999 is byte 1499 of the file, with the value
    // 1499 - 5 * 256 = 219.
    for (int64_t pos : {999, 0, 500, 17}) {
        ASSERT_EQ(reader.read(pos, b, 1), 1u);
        EXPECT_EQ(b[0], static_cast<uint8_t>(500 + pos));
    }
    // Positions just outside the range return 0 without reading the file, as the counter below
    // shows.
    EXPECT_EQ(reader.read(1000, b, 1), 0u);
    EXPECT_EQ(reader.read(-1, b, 1), 0u);
    EXPECT_EQ(file.m_Reads, 1);
    LocatorBuilder lb;
    ASSERT_TRUE(reader.describe(lb));
    EXPECT_EQ(lb.getText(), "r:1F4:3E8:");
}

TEST(BufferedReader, BackwardsReadingRefillsOnceEvery30Blocks)
{
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    MemoryReader file(data);
    std::vector<uint8_t> buffer(4096);
    BufferedReader reader(&file, {buffer.data(), 4096}, 0, 100000);
    uint8_t b[100];
    int reads = 0;
    for (int64_t pos = 100000 - 100; pos >= 0; pos -= 100) {
        ASSERT_EQ(reader.read(pos, b, 100), 100u);
        ASSERT_EQ(0, std::memcmp(b, data.data() + pos, 100)) << pos;
        ++reads;
    }
    // The first miss at the end loads the last 4096 bytes (40 blocks); each
    // later miss loads 2972 bytes before the block and 1024 after it, of
    // which only the 2972 are new: 30 blocks per source read.
    EXPECT_EQ(file.m_Reads, 1 + (reads - 40 + 29) / 30);
}

TEST(CoverRules, RanksFormatsAndFileNames)
{
    EXPECT_TRUE(isBetterCover(0, 1));
    EXPECT_FALSE(isBetterCover(2, 2));
    EXPECT_FALSE(isBetterCover(7, 6));
    EXPECT_TRUE(isBetterCover(6, 7));
    EXPECT_FALSE(isBetterCover(3, 8));
    EXPECT_EQ(pictureTypeToCoverKind(3), 2);
    EXPECT_EQ(pictureTypeToCoverKind(0), 7);
    EXPECT_EQ(pictureTypeToCoverKind(99), 1);
    EXPECT_EQ(mimeTypeToPictureFormat("image/pjpeg"), pf_Jpeg);
    EXPECT_EQ(mimeTypeToPictureFormat("IMAGE/PNG"), pf_Unknown);
    EXPECT_EQ(makeFileLocator("cover.jpg"), "D/cover.jpg");
    // Only a bare file name becomes a locator; path parts with either slash, dot names and a line
    // break give an empty text.
    for (const char* bad : {"", ".", "..", "a/b", "..\\x", "a\nb"})
        EXPECT_EQ(makeFileLocator(bad), "") << bad;
}

TEST(CoverOffers, BetterKindsDescribableSequencesAndKnownFormatsOnly)
{
    std::vector<uint8_t> data(64, 0);
    MemoryReader file(data);
    SequentialReader raw(&file, 0x10, 0x20);
    TrackMetadata md;
    // The MIME text matches no known format, so the offer is dropped although no cover has been
    // set yet.
    md.offerCoverMime(raw, TrackMetadata::ck_Other, "image/tiff");
    EXPECT_EQ(md.getCoverLocator(), "");
    md.offerCoverMime(raw, TrackMetadata::ck_Other, "image/png");
    EXPECT_EQ(md.getCoverLocator(), "F/r:10:20:T:2:");
    EXPECT_EQ(md.getCoverKind(), TrackMetadata::ck_Other);
    SequentialReader other(&file, 0x30, 4);
    md.offerCover(other, TrackMetadata::ck_Other, pf_Jpeg); // equal kind: first stays
    EXPECT_EQ(md.getCoverLocator(), "F/r:10:20:T:2:");
    // With no file behind it this sequence cannot be described, so even the better kind must leave
    // the stored cover alone.
    SequentialReader blind(nullptr, 0, 0);
    md.offerCover(blind, TrackMetadata::ck_FrontCover, pf_Jpeg);
    EXPECT_EQ(md.getCoverLocator(), "F/r:10:20:T:2:");
    // The same sequence that lost as an equal kind now wins as front cover, and replaces locator
    // and kind together.
    md.offerCover(other, TrackMetadata::ck_FrontCover, pf_Jpeg);
    EXPECT_EQ(md.getCoverLocator(), "F/r:30:4:T:3:");
    EXPECT_EQ(md.getCoverKind(), TrackMetadata::ck_FrontCover);
}
