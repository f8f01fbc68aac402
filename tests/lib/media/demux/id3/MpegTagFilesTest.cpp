// The MPEG tag reader on MP3 files made by lame and tagged by mutagen (and by
// the generator script for what mutagen does not write), checked against
// ffprobe's reading of the same files and against the picture put in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "lib/media/demux/FileHandleReader.h"
#include "lib/media/demux/ID3TagReader.h"
#include "lib/media/demux/LimitedSequence.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/UnsyncSequence.h"
#include "lib/media/demux/XingHeader.h"
#include "tests/lib/media/demux/Latin1Decoder.h"
#include "tests/lib/media/demux/LocatorTokens.h"
#include "tests/support/TempDirs.h"

using namespace qrn::media::demux;

namespace {

// Returns what the command wrote to stdout, and drops its exit status. A command that fails or
// never starts gives an empty or short string, so callers notice it by the missing text: the empty
// tag map is asserted against, and std::stod throws on an empty duration.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ffprobe's tags of a file, keys lower-cased as it prints them.
std::map<std::string, std::string> probeTags(const std::string& path)
{
    std::map<std::string, std::string> tags;
    std::string out = run("ffprobe -v quiet -show_entries format_tags -of default=nw=1 '" + path + "'");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        // The last line may lack its newline; then the rest of the output is taken and pos moves
        // to the end, which stops the loop.
        std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        if (line.compare(0, 4, "TAG:") != 0)
            continue;
        size_t eq = line.find('=');
        // In "TAG:title=Foo" the first '=' is at 9, so the key is the 5 characters from 4.
        // Splitting at the first '=' keeps later ones in the value.
        tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return tags;
}

// Opens an "F/" locator of "r", "u" and "T" tokens with the library's own
// sequences and reads the picture.
std::vector<uint8_t> readCover(Reader& file, const std::string& locator)
{
    const std::vector<std::string> parts = test::splitLocatorTokens(locator);
    auto hex = test::locatorNumber;
    // The wrappers take raw pointers to the sequence before them. Owning them through unique_ptr
    // keeps those addresses valid when the vector grows.
    std::vector<std::unique_ptr<Sequence>> chain;
    chain.emplace_back(new SequentialReader(&file, 0, file.getSize()));
    // The step runs after the body, while i still points at the token just handled: "T" has one
    // argument, "r" and "u" have two. "T" adds no sequence because it does not change the bytes.
    for (size_t i = 0; i < parts.size(); i += parts[i] == "T" ? 2 : 3) {
        if (parts[i] == "r") {
            // The skip moves the enclosing sequence to the start of the range, so the limit placed
            // on top counts from there.
            chain.back()->skip(hex(parts[i + 1]));
            chain.emplace_back(new LimitedSequence(chain.back().get(), hex(parts[i + 2])));
        } else if (parts[i] == "u") {
            EXPECT_EQ(hex(parts[i + 1]), 0);
            chain.emplace_back(new UnsyncSequence(chain.back().get(), hex(parts[i + 2]) != 0));
        }
    }
    std::vector<uint8_t> data;
    uint8_t buf[512];
    while (uint32_t n = chain.back()->read(buf, sizeof buf))
        data.insert(data.end(), buf, buf + n);
    // The vector's own destructor promises no order, and a wrapper must go before the sequence it
    // points to.
    while (!chain.empty())
        chain.pop_back(); // reverse order of creation
    return data;
}

// The files are made once and shared by the tests, which only read them.
class MpegTagFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = qrn::test::makeProcessTempDir("qrn-mp3tags-");
        ASSERT_FALSE(s_Dir.empty());
        // The && chain stops at the first tool that fails, and the assertion below then prints the
        // whole command.
        std::string cmd = "cd " + s_Dir +
                          " && sox -n -r 44100 -c 2 tone.wav synth 3 sine 440 vol 0.5"
                          " && lame --quiet -b 128 tone.wav base.mp3"
                          " && /usr/bin/python3 " QRN_SOURCE_DIR
                          "/tests/lib/media/demux/id3/make_tagged_mp3.py base.mp3 .";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + s_Dir).c_str()); }

    struct Read {
        TrackMetadata md;
        XingHeader xing;
        // The audio is the half-open byte range from start to end.
        int64_t start = 0;
        int64_t end = 0;
        std::vector<uint8_t> cover;
    };

    // Reads tags and VBR header first, then follows the cover locator through the same reader,
    // which is why the descriptor is closed last.
    Read readFile(const std::string& name)
    {
        Read r;
        int fd = ::open((s_Dir + "/" + name).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        FileHandleReader reader(fd);
        test::Latin1Decoder decoder;
        char work[580];
        ID3TagReader tags(r.md, &decoder, {work, sizeof work});
        tags.readWithVbrHeader(reader, r.xing);
        r.start = tags.getAudioStart();
        r.end = tags.getAudioEnd();
        // An empty locator fails this comparison without throwing, and cover stays empty.
        if (r.md.getCoverLocator().compare(0, 2, "F/") == 0)
            r.cover = readCover(reader, r.md.getCoverLocator());
        ::close(fd);
        return r;
    }

    static std::string s_Dir;
};

std::string MpegTagFiles::s_Dir;

} // namespace

TEST_F(MpegTagFiles, TagsAgreeWithFfprobeAndTheAudioRangeIsTheEncodedStream)
{
    const std::vector<uint8_t> base = slurp(s_Dir + "/base.mp3");
    const std::vector<uint8_t> cover = slurp(s_Dir + "/cover.jpg");
    // Three seconds at 128 kbit/s are about 48000 bytes, so a smaller file means the encode went
    // wrong.
    ASSERT_GT(base.size(), 40000u);
    const double duration = std::stod(
        run("ffprobe -v quiet -show_entries format=duration -of default=nw=1:nk=1 " + s_Dir + "/base.mp3"));

    struct Case {
        const char* file;
        int tagState;
        bool hasCover;
        bool yearFromTag;
    } cases[] = {
        {"v22.mp3", 2, true, true}, {"v23.mp3", 3, true, true}, {"v24.mp3", 4, true, true},
        {"v1.mp3", 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Read r = readFile(c.file);
        auto expected = probeTags(s_Dir + "/" + c.file);
        // Past this check, operator[] gives an empty string for a tag ffprobe did not report, so
        // the reader must leave that field empty too.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(r.md.getTagState(), c.tagState);
        EXPECT_EQ(r.md.getTitle(), expected["title"]);
        EXPECT_EQ(r.md.getArtist(), expected["artist"]);
        EXPECT_EQ(r.md.getAlbum(), expected["album"]);
        EXPECT_EQ(r.md.getGenre(), expected["genre"]);
        // atoi stops at the slash of a "4/9" value and gives 0 when there is no track.
        EXPECT_EQ(r.md.getTrackNumber(), std::atoi(expected["track"].c_str()));
        if (c.yearFromTag) {
            EXPECT_EQ(r.md.getYear(), expected["date"]);
        }
        if (expected.count("comment")) {
            EXPECT_EQ(r.md.getComment(), expected["comment"]);
        }
        // Equal lengths mean the tags were cut off in full and no byte of the stream went with
        // them.
        EXPECT_EQ(r.end - r.start, static_cast<int64_t>(base.size()));
        // An MPEG frame header starts with a byte of all ones. at() throws if the start lies past
        // the file.
        EXPECT_EQ(slurp(s_Dir + "/" + c.file).at(r.start), 0xFF);
        EXPECT_TRUE(r.xing.isValid());
        // The play time is in whole seconds: a duration of 3.06 is compared as 3.
        EXPECT_EQ(r.md.getPlayTime(), static_cast<int32_t>(duration));
        if (c.hasCover) {
            EXPECT_EQ(r.md.getCoverKind(), TrackMetadata::ck_FrontCover);
            EXPECT_EQ(r.cover, cover) << r.md.getCoverLocator();
        }
    }
}

TEST_F(MpegTagFiles, UnsynchronisedTagReadsLikeTheOriginal)
{
    Read plain = readFile("v23.mp3");
    Read unsync = readFile("v23unsync.mp3");
    EXPECT_EQ(unsync.md.getTitle(), "Title \xc3\xa9 unsync");
    EXPECT_EQ(unsync.md.getArtist(), plain.md.getArtist());
    EXPECT_EQ(unsync.md.getAlbum(), plain.md.getAlbum());
    EXPECT_EQ(unsync.md.getComment(), "A comment");
    EXPECT_EQ(unsync.md.getTrackNumber(), 4);
    // Without a "u" step in the locator, the cover comparison below would not exercise the removal
    // of the inserted zero bytes.
    EXPECT_NE(unsync.md.getCoverLocator().find(":u:"), std::string::npos);
    EXPECT_EQ(unsync.cover, slurp(s_Dir + "/cover.jpg"));
    EXPECT_EQ(unsync.end - unsync.start, plain.end - plain.start);
}

TEST_F(MpegTagFiles, ApeTagInFrontOfId3v1IsCutFromTheAudio)
{
    Read r = readFile("ape_v1.mp3");
    // Both tags sit behind the audio, so the start stays at 0 and only the end moves.
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.end, static_cast<int64_t>(slurp(s_Dir + "/base.mp3").size()));
    EXPECT_EQ(r.md.getTitle(), "Title ape");
    EXPECT_EQ(r.md.getGenre(), "Rock");
    EXPECT_EQ(r.md.getTrackNumber(), 2);
    // The APE tag is stepped over to find the audio end, but the tag state names ID3v1 alone.
    EXPECT_EQ(r.md.getTagState(), TrackMetadata::TAGS_ID3V1_ONLY);
}
