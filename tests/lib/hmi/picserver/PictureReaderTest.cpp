/*
 * Checks three ways of pulling picture bytes from a source: PictureFILEReader over real files,
 * PictureCachedReader as a buffering layer in front of another reader, and ReadCache, which is
 * handed its source with each call. The file tests share a fixture that writes a known 4096-byte
 * file, and they compare what comes back with those bytes or with dd. The other tests use a
 * MemoryPictureReader, whose log of requested sizes shows when a buffer was filled and when it was
 * bypassed. Positions carry over from one call to the next, so the statements inside a test depend
 * on their order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/hmi/picserver/io/PictureCachedReader.h"
#include "lib/hmi/picserver/io/PictureFILEReader.h"
#include "lib/hmi/picserver/io/ReadCache.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/lib/hmi/picserver/MemoryPictureReader.h"
#include "tests/support/ScopedMediaRoot.h"
#include "tests/support/TempDirs.h"

using qrn::hmi::picserver::io::PictureCachedReader;
using qrn::hmi::picserver::io::PictureFILEReader;
using qrn::hmi::picserver::io::ReadCache;
using qrn::test::MemoryPictureReader;

namespace {

// A file of 4096 bytes, each byte its position's low 8 bits mixed, in a
// fresh directory.
class PictureFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = qrn::test::makeProcessTempDir("qrn-picreader-");
        // A fatal failure here also skips the test body, so nothing runs with a path built on an
        // empty directory name.
        ASSERT_FALSE(m_Dir.empty());
        m_Path = m_Dir + "/x.jpg";
        std::ofstream out(m_Path, std::ios::binary);
        for (int i = 0; i < 4096; ++i) {
            // Multiplying by 7 alone would repeat after 256 bytes. Adding i / 256 shifts each
            // block by one (byte 0 is 0, byte 256 is 1), so a read that lands 256 bytes off does
            // not compare equal.
            m_Bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
        }
        out << m_Bytes;
    }
    void TearDown() override { std::system(("rm -rf '" + m_Dir + "'").c_str()); }

    // Reads until the reader returns 0, which is taken as the end. Only the n bytes just read are
    // appended, because after a short read the tail of buf still holds the previous chunk.
    std::string readAll(PictureFILEReader& reader, unsigned chunk)
    {
        std::string out;
        std::string buf(chunk, '\0');
        unsigned n;
        while ((n = reader.read(&buf[0], chunk)) > 0) {
            out.append(buf, 0, n);
        }
        return out;
    }

    std::string m_Dir;
    std::string m_Path;
    std::string m_Bytes;
};

}

TEST_F(PictureFileReaderTest, RangeReadsEqualDdOfTheSameRange)
{
    struct Case {
        const char* offset;
        const char* length;
        unsigned skipBytes;
        unsigned countBytes;
    };
    // Offsets and lengths in the name are hexadecimal, the dd columns the same values in decimal:
    // "64" and "32" mean skip 100, count 50. Both letter cases are accepted, FFF:1 is the last
    // byte, and a range of length 0 opens with size 0.
    const Case cases[] = {
        {"64", "32", 100, 50},  {"1A", "A", 26, 10},     {"1a", "a", 26, 10},
        {"0", "1000", 0, 4096}, {"FFF", "1", 4095, 1},   {"800", "0", 2048, 0},
    };
    for (const Case& c : cases) {
        PictureFILEReader reader;
        std::string id = std::string("RANGE#") + c.offset + ":" + c.length + "#" + m_Path;
        ASSERT_TRUE(reader.open(id)) << id;
        EXPECT_EQ(c.countBytes, reader.getSize()) << id;
        // With bs=1, skip and count are in bytes.
        std::string dd = qrn::test::captureCommand("dd if='" + m_Path + "' bs=1 skip=" + std::to_string(c.skipBytes) +
                                                   " count=" + std::to_string(c.countBytes) + " 2>/dev/null");
        // Chunks of 7 do not divide 50, so the first range ends with a read of a single byte (7 *
        // 7 + 1).
        EXPECT_EQ(dd, readAll(reader, 7)) << id;
    }
}

TEST_F(PictureFileReaderTest, RangeServesAtMostItsLength)
{
    PictureFILEReader reader;
    ASSERT_TRUE(reader.open("RANGE#64:32#" + m_Path));
    char buf[80];
    // 80 bytes are asked for and the file has them, but the range ends after 50. From then on both
    // read and skip report 0.
    EXPECT_EQ(50u, reader.read(buf, 80));
    EXPECT_EQ(m_Bytes.substr(100, 50), std::string(buf, 50));
    EXPECT_EQ(0u, reader.read(buf, 80));
    EXPECT_EQ(0u, reader.skip(10));

    // reset() drops the range: the whole file from byte 0.
    ASSERT_TRUE(reader.open("RANGE#64:32#" + m_Path));
    EXPECT_EQ(20u, reader.skip(20));
    // 20 of the 50 bytes are already gone, so a skip of 100 is cut to the remaining 30.
    EXPECT_EQ(30u, reader.skip(100));
    EXPECT_TRUE(reader.reset());
    EXPECT_EQ(4096u, reader.getSize());
    EXPECT_EQ(m_Bytes, readAll(reader, 1000));
}

TEST_F(PictureFileReaderTest, MalformedMissingAndOutsideRangesAreRefused)
{
    const std::string refused[] = {
        "RANGE#100#" + m_Path,          // no colon
        "RANGE#100:50",                 // no second hash
        "RANGE#1#/a:b",                 // the first colon after the second hash
        "RANGE#xy:10#" + m_Path,        // not hexadecimal
        "RANGE#:10#" + m_Path,          // empty offset
        "RANGE#100000000:1#" + m_Path,  // more than 32 bits
        "RANGE#F00:101#" + m_Path,      // ends one byte past the file
        "RANGE#1001:0#" + m_Path,       // starts past the end
        "RANGE#0:10#" + m_Dir + "/missing.jpg",
        m_Dir + "/missing.jpg",
        "",
    };
    for (const std::string& id : refused) {
        PictureFILEReader reader;
        EXPECT_FALSE(reader.open(id)) << id;
        char c;
        // A refused open leaves the reader closed: no bytes, no size, and nothing for close() to
        // close.
        EXPECT_EQ(0u, reader.read(&c, 1)) << id;
        EXPECT_EQ(0u, reader.getSize()) << id;
        EXPECT_FALSE(reader.close()) << id;
    }
    // The whole file as a range is fine.
    PictureFILEReader reader;
    // 3840 + 256 = 4096, so this range ends exactly at the file's end. One byte more, F00:101, is
    // refused above.
    EXPECT_TRUE(reader.open("RANGE#F00:100#" + m_Path));
}

TEST_F(PictureFileReaderTest, OtherPrefixesArePathsAndPlainFilesSkipPastTheEnd)
{
    std::string cover = m_Dir + "/COVER#x.jpg";
    // The temporary stream closes at the end of this statement, so the three bytes are on disk
    // before the open.
    std::ofstream(cover) << "abc";
    PictureFILEReader reader;
    ASSERT_TRUE(reader.open(cover));
    EXPECT_EQ(3u, reader.getSize());
    EXPECT_EQ(0, reader.getImageType());
    EXPECT_TRUE(reader.available());

    ASSERT_TRUE(reader.open(m_Path));
    EXPECT_EQ(4096u, reader.getSize());
    // Unlike a range, a plain file reports the full count even when the skip runs past its 4096
    // bytes; the end shows in the next read, which returns 0.
    EXPECT_EQ(10000u, reader.skip(10000));
    char c;
    EXPECT_EQ(0u, reader.read(&c, 1));
    EXPECT_TRUE(reader.close());
    EXPECT_FALSE(reader.close());
    EXPECT_FALSE(reader.reset());
    EXPECT_EQ(0u, reader.skip(1));
}

// A reader confined to a medium (the cover-art reader's, the picture store's
// import) opens a picture, or a range of a file, only where it lies within
// the medium when it is opened: a picture swapped for a link out of it is
// refused, a link within it is read. An unconfined reader reads any path.
TEST_F(PictureFileReaderTest, ConfinedReadersOpenOnlyWithinTheirMedium)
{
    const qrn::test::TempDir outside;
    std::ofstream(outside.path() + "/secret.jpg") << "secret";
    ASSERT_EQ(0, ::mkdir((m_Dir + "/medium").c_str(), 0755));
    // The file moves into the medium, so m_Path no longer names anything from here on. in.jpg is a
    // link that stays inside the medium, cover.jpg one that leads out of it.
    ASSERT_EQ(0, ::rename(m_Path.c_str(), (m_Dir + "/medium/x.jpg").c_str()));
    ASSERT_EQ(0, ::symlink("x.jpg", (m_Dir + "/medium/in.jpg").c_str()));
    ASSERT_EQ(0, ::symlink((outside.path() + "/secret.jpg").c_str(), (m_Dir + "/medium/cover.jpg").c_str()));
    const std::string medium = m_Dir + "/medium";
    const qrn::test::ScopedMediaRoot mounted(medium);

    PictureFILEReader partition;
    partition.confineTo(medium);
    PictureFILEReader media;
    media.confineToMountedMedia();
    PictureFILEReader anywhere;
    for (PictureFILEReader* reader : {&partition, &media}) {
        EXPECT_TRUE(reader->open(medium + "/x.jpg"));
        EXPECT_EQ(m_Bytes, readAll(*reader, 1000));
        EXPECT_TRUE(reader->open("RANGE#10:4#" + medium + "/in.jpg"));
        // Offset 10 is hexadecimal, so the four bytes start at position 16.
        EXPECT_EQ(m_Bytes.substr(16, 4), readAll(*reader, 1000));
        EXPECT_FALSE(reader->open(medium + "/cover.jpg"));
        EXPECT_FALSE(reader->open("RANGE#0:2#" + medium + "/cover.jpg"));
        EXPECT_FALSE(reader->open(outside.path() + "/secret.jpg"));
        // The size of the range opened earlier must not survive the refused opens.
        EXPECT_EQ(0u, reader->getSize());
    }
    // The same link opens without confinement, so the refusals above come from the confinement and
    // not from a broken link.
    EXPECT_TRUE(anywhere.open(medium + "/cover.jpg"));
    EXPECT_EQ("secret", readAll(anywhere, 100));
}

TEST(PictureCachedReaderTest, ServesSmallReadsFromItsBufferAndLargeOnesDirectly)
{
    std::string bytes;
    for (int i = 0; i < 1000; ++i) {
        bytes.push_back(static_cast<char>(i % 251));
    }
    MemoryPictureReader source(bytes);
    PictureCachedReader cached(&source, 100);
    ASSERT_TRUE(cached.open("any"));
    char buf[300];
    EXPECT_EQ(8u, cached.read(buf, 8));
    // A request for 8 bytes makes the cache ask its source for a whole buffer of 100.
    EXPECT_EQ((std::vector<unsigned>{100}), source.requested);
    EXPECT_EQ(bytes.substr(0, 8), std::string(buf, 8));
    EXPECT_EQ(92u, cached.read(buf, 92));
    EXPECT_EQ(1, source.reads);
    EXPECT_EQ(bytes.substr(8, 92), std::string(buf, 92));

    EXPECT_EQ(8u, cached.read(buf, 8));  // refills 100
    EXPECT_EQ(200u, cached.read(buf, 200));  // 92 buffered, 108 direct
    EXPECT_EQ((std::vector<unsigned>{100, 100, 108}), source.requested);
    EXPECT_EQ(bytes.substr(108, 200), std::string(buf, 200));
    EXPECT_EQ(150u, cached.read(buf, 150));  // unbuffered
    EXPECT_EQ(150u, source.requested.back());
    EXPECT_EQ(bytes.substr(308, 150), std::string(buf, 150));

    // The direct reads ended at 458, so this refill covers 458 to 557. After the skip of 50 the
    // next read starts at 512, and after it 42 bytes remain buffered.
    EXPECT_EQ(4u, cached.read(buf, 4));
    EXPECT_EQ(50u, cached.skip(50));
    EXPECT_EQ(4u, cached.read(buf, 4));
    EXPECT_EQ(bytes.substr(512, 4), std::string(buf, 4));
    EXPECT_EQ(42u + 100u, cached.skip(142));  // 42 buffered, the rest from the source
    // The read fills buf before the string is built from it, since arguments are evaluated before
    // the constructor runs.
    EXPECT_EQ(bytes.substr(658, 4), std::string(buf, cached.read(buf, 4)));

    // A new open empties the buffer.
    ASSERT_TRUE(cached.open("again"));
    EXPECT_EQ("again", source.lastId());
    EXPECT_EQ(bytes.substr(0, 4), std::string(buf, cached.read(buf, 4)));
}

TEST(PictureCachedReaderTest, WithoutAReaderEverythingFails)
{
    PictureCachedReader cached(nullptr, 100);
    char c;
    EXPECT_FALSE(cached.available());
    EXPECT_FALSE(cached.open("x"));
    EXPECT_FALSE(cached.close());
    EXPECT_FALSE(cached.reset());
    EXPECT_EQ(0, cached.getImageType());
    EXPECT_EQ(0u, cached.read(&c, 1));
    EXPECT_EQ(0u, cached.skip(1));
    MemoryPictureReader typed("", 4);
    cached.setReader(&typed);
    EXPECT_EQ(4, cached.getImageType());
}

TEST(ReadCacheTest, SendsTheFirstRequestToTheReaderAndRefillsBehindIt)
{
    std::string bytes;
    for (int i = 0; i < 100; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    MemoryPictureReader source(bytes);
    // ReadCache is not asked to open anything here, so the source is opened first.
    source.open("x");
    ReadCache cache(16);
    char buf[64];
    EXPECT_EQ(4u, cache.read(buf, 4, source));
    // The 4 bytes asked for go straight to the source, then 16 more are fetched as stock for
    // positions 4 to 19. The next read of 10 is served from that stock without a third request.
    EXPECT_EQ((std::vector<unsigned>{4, 16}), source.requested);
    EXPECT_EQ(bytes.substr(0, 4), std::string(buf, 4));
    EXPECT_EQ(10u, cache.read(buf, 10, source));
    EXPECT_EQ(bytes.substr(4, 10), std::string(buf, 10));
    EXPECT_EQ(2u, source.requested.size());
    EXPECT_EQ(20u, cache.skip(20, source));  // 6 buffered + 14 skipped, then refilled from 34
    EXPECT_EQ(bytes.substr(34, 5), std::string(buf, cache.read(buf, 5, source)));
    cache.clear();  // drops 39..49: the next bytes come from 50
    EXPECT_EQ(bytes.substr(50, 3), std::string(buf, cache.read(buf, 3, source)));
    // At the end: 16 buffered and the 31 left, then nothing.
    EXPECT_EQ(47u, cache.read(buf, 60, source));
    EXPECT_EQ(0u, cache.read(buf, 1, source));
}
