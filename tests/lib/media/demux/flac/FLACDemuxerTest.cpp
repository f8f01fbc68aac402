// The FLAC tag reader on files tagged by metaflac: comment texts (cut to the
// text buffer), the cover picked by kind among several PICTURE blocks, its
// locator leading back to the exact picture bytes, the "-->" reference
// form, and damaged or unreadable files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/media/demux/IOError.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/flac/FLACDemuxer.h"
#include "tests/lib/media/demux/LocatorTokens.h"
#include "tests/lib/media/demux/MemoryReader.h"
#include "tests/support/TempDirs.h"

using qrn::media::demux::IOError;
using qrn::media::demux::TrackMetadata;
using qrn::media::demux::flac::FLACDemuxer;
using qrn::media::demux::test::MemoryReader;
using qrn::media::demux::test::locatorNumber;
using qrn::media::demux::test::splitLocatorTokens;
using Bytes = std::vector<uint8_t>;

namespace {

// A file that cannot be opened gives an empty vector and no error, because both iterators then
// stand at the end at once.
Bytes slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Serves the first 512 bytes from memory and throws for a read that starts behind them, so the
// stream begins as a proper FLAC file and fails only later.
class FailingReader : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    uint32_t read(int64_t position, void* buffer, uint32_t length) override
    {
        if (position >= 512)
            throw IOError("medium gone");
        // A read that crosses the border is shortened, not refused: 100 bytes asked for at
        // position 500 give at most 12. The position is below 512 here, so the cast loses nothing.
        return MemoryReader::read(position, buffer, std::min<uint32_t>(length, 512 - static_cast<uint32_t>(position)));
    }
};

class FLACDemuxerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = qrn::test::makeProcessTempDir("qrn-flactags-");
        // The assertion leaves the function before the command is built. With an empty name, "cd"
        // would go to the home directory and the files would be written there.
        ASSERT_FALSE(s_Dir.empty());
        // Builds one set of files that the tests only read. The steps hang together by "&&", so
        // the first tool that fails ends the chain with a nonzero status. Three pictures go into
        // tagged.flac in the order back cover, PNG front cover, JPEG front cover; the cover test
        // depends on that order.
        const std::string cmd =
            "cd " + s_Dir +
            " && sox -n -r 44100 -c 2 -b 16 a.wav synth 0.5 sine 440"
            " && ffmpeg -loglevel error -y -f lavfi -i color=red:s=16x16 -frames:v 1 front.png"
            " && ffmpeg -loglevel error -y -f lavfi -i color=blue:s=600x600 -frames:v 1 -q:v 1 back.jpg"
            " && head -c 2000000 /dev/urandom > big.bin"
            " && flac -s -f -o plain.flac a.wav"
            " && cp plain.flac tagged.flac && metaflac --set-tag=TITLE=Song --set-tag=ARTIST=Band"
            " --set-tag=ALBUM=Record --set-tag=DATE=1999-04-01 --set-tag=TRACKNUMBER=7/12 --set-tag=GENRE=Jazz"
            " --import-picture-from='4|image/jpeg|||back.jpg' --import-picture-from='3|image/png|||front.png'"
            " --import-picture-from='3|image/jpeg|||back.jpg' tagged.flac"
            " && cp plain.flac link.flac && metaflac --import-picture-from='3|-->||1x1x24|cover.jpg' link.flac"
            " && cp plain.flac badlink.flac && metaflac --import-picture-from='3|-->||1x1x24|../cover.jpg' badlink.flac"
            " && cp plain.flac other.flac && metaflac --import-picture-from='0|image/x-ms-bmp||16x16x24|front.png'"
            " --import-picture-from='2|application/octet-stream||16x16x24|front.png' other.flac"
            " && cp plain.flac big.flac && metaflac --import-picture-from='3|image/png||1x1x24|big.bin' big.flac"
            " && cp plain.flac long.flac && metaflac --set-tag=COMMENT=$(head -c 1000 /dev/zero | tr '\\0' x)"
            " long.flac";
        ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    }

    static void TearDownTestSuite() { std::system(("rm -rf " + s_Dir).c_str()); }

    struct Result {
        bool ok = false;
        TrackMetadata md;
    };

    // Runs the demuxer over bytes in memory. The callers look at the record only after the text
    // buffer, the reader and the demuxer are gone.
    static Result read(const Bytes& bytes)
    {
        Result r;
        MemoryReader reader(bytes);
        // The size is part of the test: the expected length in the long comment test is worked out
        // from these 580 bytes.
        char text[580];
        FLACDemuxer demuxer(r.md, &reader, {text, sizeof text});
        r.ok = demuxer.readMetadata();
        return r;
    }

    static Result read(const std::string& name) { return read(slurp(s_Dir + "/" + name)); }

    // The bytes a "F/r:offset:length:T:format:" locator names.
    static Bytes follow(const Bytes& file, const std::string& locator, long long* format)
    {
        const std::vector<std::string> t = splitLocatorTokens(locator);
        // Accepts just one range followed by a format. Another shape gives no bytes and leaves
        // *format untouched, so callers set it beforehand.
        if (t.size() != 5 || t[0] != "r" || t[3] != "T")
            return Bytes();
        *format = locatorNumber(t[4]);
        const long long offset = locatorNumber(t[1]);
        const long long length = locatorNumber(t[2]);
        // Offset and length count from the start of the file, and the range has to lie inside it,
        // as nothing is clamped here.
        return Bytes(file.begin() + offset, file.begin() + offset + length);
    }

    static std::string s_Dir;
};

std::string FLACDemuxerTest::s_Dir;

}

TEST_F(FLACDemuxerTest, CommentsAndTheBestCoverWithALocatorToItsBytes)
{
    const Bytes file = slurp(s_Dir + "/tagged.flac");
    Result r = read(file);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ("Song", r.md.getTitle());
    EXPECT_EQ("Band", r.md.getArtist());
    EXPECT_EQ("Record", r.md.getAlbum());
    EXPECT_EQ("1999", r.md.getYear());
    EXPECT_EQ("Jazz", r.md.getGenre());
    EXPECT_EQ(7, r.md.getTrackNumber());
    EXPECT_EQ(TrackMetadata::TAGS_PRESENT, r.md.getTagState());
    // Back cover first, then two front covers: the first front cover wins.
    EXPECT_EQ(TrackMetadata::ck_FrontCover, r.md.getCoverKind());
    long long format = 0;
    // Both JPEG blocks hold back.jpg, so getting the bytes of front.png proves that the middle
    // block was chosen.
    EXPECT_EQ(slurp(s_Dir + "/front.png"), follow(file, r.md.getCoverLocator().substr(0), &format));
    EXPECT_EQ(2, format);
}

TEST_F(FLACDemuxerTest, PictureKindsFormatsAndReferences)
{
    // A 2 MB picture: the locator still spans all of it.
    const Bytes big = slurp(s_Dir + "/big.flac");
    Result r = read(big);
    long long format = 0;
    // The picture is far larger than the 580 byte text buffer, so the locator has to come from the
    // block's position and length, not from buffered data.
    EXPECT_EQ(slurp(s_Dir + "/big.bin"), follow(big, r.md.getCoverLocator(), &format));

    r = read("link.flac");
    // A reference has no picture bytes in the file, so the locator carries the name behind "D/"
    // instead of a range.
    EXPECT_EQ("D/cover.jpg", r.md.getCoverLocator());
    EXPECT_EQ(TrackMetadata::ck_FrontCover, r.md.getCoverKind());
    r = read("badlink.flac");
    // A name that climbs out of the directory gives no locator at all.
    EXPECT_EQ("", r.md.getCoverLocator());

    // Type 0 is "other" (kind 1) here; a MIME type of no known format gives
    // no cover even for a better kind.
    r = read("other.flac");
    EXPECT_EQ(TrackMetadata::ck_Other, r.md.getCoverKind());
    // The embedded file is a PNG declared as image/x-ms-bmp. Format 5 instead of the 2 seen for
    // image/png shows that the MIME text decides, not the picture data.
    EXPECT_NE(std::string::npos, r.md.getCoverLocator().find("T:5:"));
}

TEST_F(FLACDemuxerTest, LongCommentIsCutToTheTextBuffer)
{
    Result r = read("long.flac");
    // "COMMENT=" takes 8 of the 580 bytes and one more is held back, which leaves 571 of the 1000
    // characters.
    EXPECT_EQ(std::string(571, 'x'), r.md.getComment());
}

TEST_F(FLACDemuxerTest, UntaggedDamagedAndUnreadableFiles)
{
    Result r = read("plain.flac");
    // The return value and the tag state are separate answers: a FLAC file without tags succeeds
    // with TAGS_NONE, while data that is no FLAC file fails with the same state.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(TrackMetadata::TAGS_NONE, r.md.getTagState());

    Bytes notFlac(4096, 0x55);
    r = read(notFlac);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(TrackMetadata::TAGS_NONE, r.md.getTagState());

    // A file cut inside its metadata: the stream ends, nothing throws.
    Bytes cut = slurp(s_Dir + "/tagged.flac");
    // Only the absence of an exception is checked; what was read before the cut is left open.
    cut.resize(300);
    EXPECT_NO_THROW(read(cut));

    // A medium that fails after the first sector.
    FailingReader failing(slurp(s_Dir + "/tagged.flac"));
    TrackMetadata md;
    char text[580];
    FLACDemuxer demuxer(md, &failing, {text, sizeof text});
    try {
        demuxer.readMetadata();
        ADD_FAILURE() << "no IOError";
    } catch (const IOError& e) {
        // The reader threw "medium gone", so this text shows that the demuxer reports the failure
        // in its own words while keeping the exception type.
        EXPECT_STREQ("read error during flac tag reading", e.what());
    }
}
