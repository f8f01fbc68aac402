// The media picture reader: the bytes of embedded covers (ID3v2.3 and 2.4,
// plain and unsynchronised, a FLAC PICTURE block by metaflac, an Ogg
// METADATA_BLOCK_PICTURE by vorbiscomment) equal what ffmpeg copies out of
// the file; reset starts the picture again; malformed ids and paths outside
// the mounted media roots are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/media/common/database/TagReader.h"
#include "app/media/common/pic/MediaPictureReader.h"
#include "common/utils/MountedMediaRoots.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/demux/TrackMetadata.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/common/pic/EmbeddedCovers.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace pic {

namespace {

using qrn::common::utils::MountedMediaRoots;
using qrn::media::decoder::DecoderJob;

const int kDevice = 6;

using qrn::test::covers::readAll;
using qrn::test::covers::writeAll;

int run(const std::string& command) { return std::system(command.c_str()); }

// The ID3v2 tag of a file unsynchronised as a whole: 0x00 after every 0xFF
// of its body and the header's unsynchronisation flag (v2.3).
std::string unsynchronise(const std::string& file)
{
    const uint32_t size = (static_cast<uint8_t>(file[6]) << 21) | (static_cast<uint8_t>(file[7]) << 14) |
                          (static_cast<uint8_t>(file[8]) << 7) | static_cast<uint8_t>(file[9]);
    std::string body;
    for (size_t i = 10; i < 10 + size; ++i) {
        body += file[i];
        if (static_cast<uint8_t>(file[i]) == 0xFF) {
            body += '\0';
        }
    }
    std::string header = file.substr(0, 10);
    header[5] = static_cast<char>(header[5] | 0x80);
    const uint32_t n = static_cast<uint32_t>(body.size());
    header[6] = static_cast<char>((n >> 21) & 0x7F);
    header[7] = static_cast<char>((n >> 14) & 0x7F);
    header[8] = static_cast<char>((n >> 7) & 0x7F);
    header[9] = static_cast<char>(n & 0x7F);
    return header + body + file.substr(10 + size);
}

class MediaPictureReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qrn::hmi::i18n::test::setUpI18nData();
        s_Dir = qrn::hmi::i18n::test::makeTempDir("qrn-picreader");
        ASSERT_TRUE(qrn::test::covers::makeCoverMedia(s_Dir));
        ASSERT_EQ(0, run("cd " + s_Dir + " && mkdir -p outside && "
                         "cp media/v23.mp3 outside/x.mp3 && ln -s ../outside/x.mp3 media/link.mp3 && "
                         "mkfifo media/pipe.mp3 && ln -s pipe.mp3 media/pipe-link.mp3"));
        writeAll(s_Dir + "/media/unsync.mp3", unsynchronise(readAll(s_Dir + "/media/v23.mp3")));
    }
    static void TearDownTestSuite() { run("rm -rf '" + s_Dir + "'"); }
    void SetUp() override { MountedMediaRoots::set(kDevice, {s_Dir + "/media"}); }
    void TearDown() override { MountedMediaRoots::clear(kDevice); }

    static std::string coverId(const std::string& path, int32_t type)
    {
        return qrn::test::covers::coverId(path, type);
    }
    static std::string readPicture(MediaPictureReader& reader)
    {
        std::string out;
        char buffer[700];
        for (unsigned n; (n = reader.read(buffer, sizeof buffer)) > 0;) {
            out.append(buffer, n);
        }
        return out;
    }
    // What ffmpeg copies out of the file as its picture.
    static std::string ffmpegPicture(const std::string& path)
    {
        const std::string out = s_Dir + "/ref.jpg";
        run("ffmpeg -v error -y -i '" + path + "' -an -c:v copy -f image2 '" + out + "'");
        return readAll(out);
    }

    static std::string s_Dir;
};

std::string MediaPictureReaderTest::s_Dir;

TEST_F(MediaPictureReaderTest, EmbeddedCoversEqualWhatFfmpegCopiesOut)
{
    const struct {
        const char* file;
        int32_t type;
    } cases[] = {{"v23.mp3", DecoderJob::ft_MpegAudio}, {"v24.mp3", DecoderJob::ft_MpegAudio},
                 {"unsync.mp3", DecoderJob::ft_MpegAudio}, {"f.flac", DecoderJob::ft_Flac},
                 {"o.ogg", DecoderJob::ft_OggVorbis}};
    const std::string jpeg = readAll(s_Dir + "/cover.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = s_Dir + "/media/" + c.file;
        const std::string id = coverId(path, c.type);
        ASSERT_FALSE(id.empty());
        MediaPictureReader reader(nullptr, nullptr);
        ASSERT_TRUE(reader.open(id));
        EXPECT_EQ(3, reader.getImageType());
        const std::string bytes = readPicture(reader);
        EXPECT_EQ(jpeg.size(), bytes.size());
        EXPECT_TRUE(jpeg == bytes);
        // ffmpeg leaves the unsynchronisation bytes in the picture it
        // copies; the original picture is the reference there.
        if (std::string(c.file) != "o.ogg" && std::string(c.file) != "unsync.mp3") {
            EXPECT_TRUE(ffmpegPicture(path) == bytes);
        }
        // Part of the picture, then back to its first byte.
        ASSERT_TRUE(reader.reset());
        char head[100];
        ASSERT_EQ(100u, reader.read(head, sizeof head));
        EXPECT_EQ(40u, reader.skip(40));
        ASSERT_TRUE(reader.reset());
        EXPECT_TRUE(bytes == readPicture(reader));
        EXPECT_TRUE(reader.close());
        EXPECT_EQ(0u, reader.read(head, sizeof head));
    }
}

TEST_F(MediaPictureReaderTest, FileIdsOutsideTheMountedRootsAreRefused)
{
    const std::string id = coverId(s_Dir + "/media/v23.mp3", DecoderJob::ft_MpegAudio);
    const std::string locator = id.substr(0, id.find('|') + 1);
    MediaPictureReader reader(nullptr, nullptr);
    const std::string refused[] = {locator + s_Dir + "/outside/x.mp3", locator + s_Dir + "/media/../outside/x.mp3",
                                   locator + s_Dir + "/media/link.mp3", locator + s_Dir + "/media",
                                   locator + s_Dir + "/media/missing.mp3",
                                   // Opening these would wait for a writer.
                                   locator + s_Dir + "/media/pipe.mp3", locator + s_Dir + "/media/pipe-link.mp3"};
    for (const std::string& r : refused) {
        EXPECT_FALSE(reader.open(r)) << r;
        EXPECT_EQ(MediaPictureReader::ActiveSourceNone, reader.getActiveSource());
    }
    MountedMediaRoots::set(kDevice + 1, {s_Dir + "/outside"});
    EXPECT_TRUE(reader.open(locator + s_Dir + "/outside/x.mp3"));
    EXPECT_TRUE(reader.open(locator + s_Dir + "/media/link.mp3"));
    MountedMediaRoots::clear(kDevice + 1);

    // A reader confined to one partition takes nothing outside it, not even
    // from another mounted medium; one confined to a folder that is no
    // mounted medium takes nothing at all.
    MediaPictureReader partition(nullptr, nullptr);
    partition.confineTo(s_Dir + "/outside");
    EXPECT_FALSE(partition.open(locator + s_Dir + "/outside/x.mp3"));
    MountedMediaRoots::set(kDevice + 1, {s_Dir + "/outside"});
    EXPECT_FALSE(partition.open(id));
    EXPECT_TRUE(partition.open(locator + s_Dir + "/outside/x.mp3"));
    MountedMediaRoots::clear(kDevice + 1);
}

TEST_F(MediaPictureReaderTest, AnEmptyLocatorServesTheWholeFile)
{
    MediaPictureReader reader(nullptr, nullptr);
    ASSERT_TRUE(reader.open("F#|" + s_Dir + "/media/v23.mp3"));
    EXPECT_EQ(0, reader.getImageType());
    EXPECT_TRUE(readAll(s_Dir + "/media/v23.mp3") == readPicture(reader));
}

TEST_F(MediaPictureReaderTest, MalformedIdsAreRefusedWithoutClosingTheOpenPicture)
{
    const std::string id = coverId(s_Dir + "/media/v23.mp3", DecoderJob::ft_MpegAudio);
    MediaPictureReader reader(nullptr, nullptr);
    ASSERT_TRUE(reader.open(id));
    for (const char* bad : {"", "F", "F#", "F#abc", "X-abc|def", "F#|"}) {
        EXPECT_FALSE(reader.open(std::string(bad))) << bad;
        EXPECT_EQ(MediaPictureReader::ActiveSourceFile, reader.getActiveSource()) << bad;
    }
    // Well-formed ids that fail close the open picture.
    for (const char* bad : {"Q#a|b", "N#F/x|http://h/x", "D#1|db", "D#0|db", "D#12a|db", "D#4294967296|db"}) {
        ASSERT_TRUE(reader.open(id));
        EXPECT_FALSE(reader.open(std::string(bad))) << bad;
        EXPECT_EQ(MediaPictureReader::ActiveSourceNone, reader.getActiveSource()) << bad;
    }
}

}

}}}}}
