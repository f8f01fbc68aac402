// The import's tag reader over one file of every played format, made at
// test time by ffmpeg, flac and oggenc with the same tag: each gives the
// title, artist, album and track number that ffprobe reads from it (a WAV
// file's INFO list gives title and artist only). Files cut short are read
// without a crash into a defined record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "app/media/common/database/TagReader.h"
#include "common/logging/LoggingManager.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/File.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/support/MediaCache.h"
#include "tests/support/ScopedMediaRoot.h"
#include "tests/support/SwappedFifo.h"
#include "tests/support/TempDirs.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::hmi::i18n::test::runCommand;
using qrn::media::demux::TrackMetadata;

namespace {

const char* const kTitle = "Grüße aus Köln";
const char* const kArtist = "Die Ärzte";
const char* const kAlbum = "Nachtmusik";

// WAV INFO texts are Latin-1, which ffmpeg does not write: that tag is ASCII.
const char* const kAsciiTitle = "Gruesse aus Koeln";
const char* const kAsciiArtist = "Die Aerzte";

struct Format {
    const char* file;
    uint32_t type;  // the decoder's file type
    const char* title;
    bool hasAlbumAndTrack;
};

const Format kFormats[] = {
    {"tagged.mp3", 1, kTitle, true},  {"tagged.aac", 2, kTitle, true},       {"tagged.ogg", 5, kTitle, true},
    {"tagged.wma", 6, kTitle, true},  {"tagged.m4a", 7, kTitle, true},       {"tagged.wav", 9, kAsciiTitle, false},
    {"tagged.flac", 10, kTitle, true},
};

// ffmpeg's tag options.
std::string ffmpegTag(const char* title = kTitle, const char* artist = kArtist)
{
    return std::string(" -metadata 'title=") + title + "' -metadata 'artist=" + artist + "' -metadata 'album=" +
           kAlbum + "' -metadata track=3 ";
}

// The tag as ffprobe reads it, keys in lower case, first value of each.
std::map<std::string, std::string> probe(const std::string& path)
{
    std::map<std::string, std::string> tags;
    std::FILE* p = popen(("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 '" + path + "'").c_str(),
                         "r");
    char line[4096];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
        std::string text(line);
        const size_t eq = text.find('=');
        if (text.compare(0, 4, "TAG:") != 0 || eq == std::string::npos) {
            continue;
        }
        std::string key = text.substr(4, eq - 4);
        for (char& c : key) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        tags.emplace(key, text.substr(eq + 1, text.size() - eq - 2));
    }
    if (p != nullptr) {
        pclose(p);
    }
    return tags;
}

class TagReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qrn::hmi::i18n::test::setUpI18nData();
        s_Dir = qrn::hmi::i18n::test::makeTempDir("tagreader");
        const std::string cmd =
            std::string("sox -n -r 44100 -c 2 -b 16 a.wav synth 1 sine 440") +
            " && ffmpeg -v error -y -i a.wav -c:a libmp3lame" + ffmpegTag() + "tagged.mp3" +
            " && ffmpeg -v error -y -i a.wav -c:a aac -f adts -write_id3v2 1" + ffmpegTag() + "tagged.aac" +
            " && oggenc -Q -t '" + kTitle + "' -a '" + kArtist + "' -l '" + kAlbum + "' -N 3 -o tagged.ogg a.wav" +
            " && ffmpeg -v error -y -i a.wav -c:a wmav2" + ffmpegTag() + "tagged.wma" +
            " && ffmpeg -v error -y -i a.wav -c:a aac" + ffmpegTag() + "tagged.m4a" +
            " && ffmpeg -v error -y -i a.wav -c:a pcm_s16le" + ffmpegTag(kAsciiTitle, kAsciiArtist) + "tagged.wav" +
            " && flac -s -f --tag='TITLE=" + kTitle + "' --tag='ARTIST=" + kArtist + "' --tag='ALBUM=" + kAlbum +
            "' --tag=TRACKNUMBER=3 -o tagged.flac a.wav";
        ASSERT_TRUE(qrn::test::makeCachedMedia(s_Dir, cmd)) << cmd;
    }

    static void TearDownTestSuite() { runCommand("rm -rf '" + s_Dir + "'"); }

    TrackMetadata read(const std::string& path, uint32_t type, TagReader* reader = nullptr)
    {
        TrackMetadata md;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_LE(0, fd) << path;
        (reader != nullptr ? *reader : m_Reader).readTag(fd, type, md);
        ::close(fd);
        return md;
    }

    static std::string s_Dir;
    qrn::media::common::Loggable m_Log{"test.TagReader", 0};
    TagReader m_Reader{&m_Log, TagReader::KeepWhatWasRead};
};

std::string TagReaderTest::s_Dir;

}

TEST_F(TagReaderTest, ReadsTheTagOfEveryPlayedFormatAsFfprobeDoes)
{
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.file);
        const std::string path = s_Dir + "/" + f.file;
        std::map<std::string, std::string> reference = probe(path);
        const TrackMetadata md = read(path, f.type);
        // The ID3 reader keeps the tag's major version as the state.
        EXPECT_NE(TrackMetadata::TAGS_NONE, md.getTagState());
        EXPECT_NE(TrackMetadata::TAGS_NOT_READ, md.getTagState());
        EXPECT_EQ(f.title, reference["title"]);
        EXPECT_EQ(reference["title"], md.getTitle());
        EXPECT_EQ(reference["artist"], md.getArtist());
        if (f.hasAlbumAndTrack) {
            EXPECT_EQ(reference["album"], md.getAlbum());
            EXPECT_EQ("3", reference["track"]);
            EXPECT_EQ(3, md.getTrackNumber());
        } else {
            EXPECT_EQ("", md.getAlbum());
            EXPECT_EQ(TrackMetadata::NO_TRACK_NUMBER, md.getTrackNumber());
        }
    }
}

// The written text starts with `read`.
bool isPrefix(const std::string& written, const std::string& read)
{
    return written.compare(0, read.size(), read) == 0;
}

// Cut every few bytes through the head of the file, where the tags lie, and
// in the middle of the audio.
TEST_F(TagReaderTest, FilesCutShortKeepWhatWasReadWithoutACrash)
{
    const std::string cut = s_Dir + "/cut";
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.file);
        const std::string whole = qrn::hmi::i18n::test::readFile(s_Dir + "/" + f.file);
        for (size_t length = 0; length < 1200; length += 7) {
            SCOPED_TRACE(length);
            qrn::hmi::i18n::test::writeFile(cut, whole.substr(0, length));
            const TrackMetadata md = read(cut, f.type);
            EXPECT_NE(TrackMetadata::TAGS_NOT_READ, md.getTagState());
            // A text cut by the end of the file is kept as far as it was
            // read (the ID3 and RIFF readers do so), but never holds other
            // bytes.
            EXPECT_TRUE(isPrefix(f.title, md.getTitle())) << md.getTitle();
            EXPECT_TRUE(isPrefix(kAlbum, md.getAlbum())) << md.getAlbum();
        }
        qrn::hmi::i18n::test::writeFile(cut, whole.substr(0, whole.size() / 2));
        const TrackMetadata md = read(cut, f.type);
        // ffmpeg writes an MP4 file's tags behind its audio.
        EXPECT_EQ(f.type == 7 ? "" : f.title, md.getTitle());
    }
}

// A media file swapped for a FIFO (or a link to one) or a folder after the
// scan: the import's open neither waits for a writer nor reads the node; the
// file is imported as one that cannot be opened (no tags, its name as
// title), with a line that says why.
// Also a file swapped for a link out of the medium: its tags are never
// read; a link within the medium reads what it names.
TEST_F(TagReaderTest, NodesThatAreNoRegularFilesAreImportedAsUnopenable)
{
    auto backEnd = std::make_shared<qrn::hmi::i18n::test::RecordingLogBackEnd>();
    qrn::common::logging::LoggingManager::getInstance().addLogBackEnd(backEnd);
    const qrn::test::TempDir temp;
    const std::string dir = temp.path();
    const qrn::test::ScopedMediaRoot medium(dir);
    qrn::test::SwappedFifo fifo(dir + "/swapped.mp3");
    ASSERT_TRUE(fifo.ok());
    ASSERT_EQ(0, ::symlink(fifo.path().c_str(), (dir + "/linked.mp3").c_str()));
    ASSERT_EQ(0, ::mkdir((dir + "/folder.mp3").c_str(), 0755));
    ASSERT_EQ(0, ::symlink((s_Dir + "/tagged.mp3").c_str(), (dir + "/outside.mp3").c_str()));
    runCommand("cp '" + s_Dir + "/tagged.mp3' '" + dir + "/inside.mp3'");
    ASSERT_EQ(0, ::symlink("inside.mp3", (dir + "/kept.mp3").c_str()));
    const struct {
        const char* name;
        const char* refusal;  // null: read
    } cases[] = {
        {"swapped.mp3", "not a regular file"},
        {"linked.mp3", "not a regular file"},
        {"folder.mp3", "not a regular file"},
        {"outside.mp3", std::strerror(EACCES)},
        {"kept.mp3", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        qrn::media::playlist::File file(nullptr, path, 1, 1, 0);
        bool wasUnread = false;
        EXPECT_TRUE(fifo.withinDeadline([&] { wasUnread = m_Reader.readFileForImport(file); }))
            << "the open waited for a writer";
        EXPECT_TRUE(wasUnread);
        EXPECT_EQ(qrn::media::playlist::Item::Read, file.getStatus());
        if (c.refusal == nullptr) {
            EXPECT_EQ(kTitle, file.getMetadata().getTitle());
            continue;
        }
        EXPECT_EQ(TrackMetadata::TAGS_NONE, file.getMetadata().getTagState());
        EXPECT_EQ(path, file.getMetadata().getTitle());
        EXPECT_EQ(1, backEnd->count("test.TagReader", 4, "'" + path + "' not read: " + c.refusal));
    }
    qrn::common::logging::LoggingManager::getInstance().removeLogBackEnd(backEnd);
}

// A folder opens, but every read of it fails as a medium's read error would.
// The import keeps its record without tags; the player's tag reader empties
// the record and leaves it not read.
TEST_F(TagReaderTest, ReadErrorsGiveWhatTheCallerChose)
{
    auto backEnd = std::make_shared<qrn::hmi::i18n::test::RecordingLogBackEnd>();
    qrn::common::logging::LoggingManager::getInstance().addLogBackEnd(backEnd);
    TagReader player(&m_Log, TagReader::EmptyRecord);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.file);
        const TrackMetadata imported = read(s_Dir, f.type);
        EXPECT_EQ(TrackMetadata::TAGS_NONE, imported.getTagState());
        EXPECT_EQ("", imported.getTitle());
        const TrackMetadata played = read(s_Dir, f.type, &player);
        EXPECT_EQ(TrackMetadata::TAGS_NOT_READ, played.getTagState());
        EXPECT_EQ("", played.getTitle());
    }
    qrn::common::logging::LoggingManager::getInstance().removeLogBackEnd(backEnd);
    for (const char* format : {"MPEG", "Vorbis", "WMA", "MP4", "WAV", "FLAC"}) {
        EXPECT_LE(1, backEnd->count("test.TagReader", 4, std::string(format) + " tag unreadable")) << format;
    }
    EXPECT_LE(7, backEnd->count("test.TagReader", 4, "TagReader: exception: "));
}
}}}}}
