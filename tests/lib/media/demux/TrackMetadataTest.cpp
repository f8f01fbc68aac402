/*
 * Checks the track metadata record: its wire format, the rules of its setters, the mapping of
 * Vorbis comments and the name shown for a track. The wire tests compare serialized bytes with
 * hand-written ones and read them back, including records of versions 0 and 1. The tag state runs
 * through many of the tests: setters change it as they store a value, while deserialize takes it
 * from the record or, for version 0, derives it from the texts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/media/demux/TrackMetadata.h"

using qrn::common::ipc::RpcBuffer;
using qrn::common::types::BufferDescriptor;
using qrn::media::demux::TrackMetadata;

namespace {

std::vector<uint8_t> bytesOf(const TrackMetadata& md)
{
    RpcBuffer buffer;
    md.serialize(buffer);
    return std::vector<uint8_t>(buffer.getData(), buffer.getData() + buffer.getSize());
}

// Wraps raw bytes so that deserialize can read them from the start; the buffer holds these bytes
// and no length prefix that the tests would have to allow for.
RpcBuffer bufferOf(const std::vector<uint8_t>& bytes)
{
    RpcBuffer buffer;
    buffer.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return buffer;
}

// Adds the text with its terminating NUL, which is how the record separates its texts; an empty
// text is a single 0 byte.
void append(std::vector<uint8_t>& v, const char* text)
{
    v.insert(v.end(), text, text + strlen(text) + 1);
}

}

TEST(TrackMetadataTest, DefaultRecordWireBytes)
{
    TrackMetadata md;
    const std::vector<uint8_t> expected = {
        0x00, 0x00, 0x00,                 // title, album, artist
        0x02, 0x00, 0x00, 0x00,           // version, cover kind, VBR, tag state
        0x00, 0x00, 0x00, 0x00,           // genre, year, comment, cover locator
        0xFF, 0xFF, 0xFF, 0xFF,           // play time -1
        0xFF, 0xC9, 0x9A, 0x3B};          // track number 999999999
    EXPECT_EQ(expected, bytesOf(md));

    RpcBuffer in = bufferOf(expected);
    TrackMetadata back;
    back.deserialize(in);
    EXPECT_EQ(TrackMetadata(), back);
}

// The setters shape what is written: the year is cut to "1999", and the tag state has become 0xFE,
// or 254, because texts were set. Numbers are little-endian, so a play time of 300 is 2C 01 00 00.
TEST(TrackMetadataTest, FilledRecordWireBytes)
{
    TrackMetadata md;
    md.setTitle("Song");
    md.setAlbum("LP");
    md.setArtist("Band");
    md.setGenre("Rock");
    md.setYear("1999-01-02");
    md.setComment("c");
    md.setCover("F/1/2", TrackMetadata::ck_FrontCover);
    md.setPlayTime(300);
    md.setVbr(true);
    md.setTrackNumber(7);

    std::vector<uint8_t> expected;
    append(expected, "Song");
    append(expected, "LP");
    append(expected, "Band");
    expected.insert(expected.end(), {0x02, 0x02, 0x01, 0xFE});
    append(expected, "Rock");
    append(expected, "1999");
    append(expected, "c");
    append(expected, "F/1/2");
    expected.insert(expected.end(), {0x2C, 0x01, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00});
    EXPECT_EQ(expected, bytesOf(md));

    RpcBuffer in = bufferOf(expected);
    TrackMetadata back;
    back.deserialize(in);
    EXPECT_EQ(md, back);
    EXPECT_FALSE(in.hasError());
}

TEST(TrackMetadataTest, CoverKindTravelsAsItsLowByte)
{
    TrackMetadata md;
    // 0x107 loses its high byte on the wire and comes back as 7. With three empty texts and the
    // version byte in front, the kind is at index 4.
    md.setCover("D/cover.jpg", 0x107);
    std::vector<uint8_t> bytes = bytesOf(md);
    EXPECT_EQ(0x07, bytes[4]);
    RpcBuffer in = bufferOf(bytes);
    TrackMetadata back;
    back.deserialize(in);
    EXPECT_EQ(7, back.getCoverKind());
}

TEST(TrackMetadataTest, OlderVersionsAreRead)
{
    // Version 0: only the three texts and the version byte.
    std::vector<uint8_t> v0 = {0x00, 'A', 0x00, 0x00, 0x00};
    RpcBuffer in0 = bufferOf(v0);
    TrackMetadata md0;
    md0.deserialize(in0);
    EXPECT_EQ("A", md0.getAlbum());
    // Version 0 stores no tag state, so it follows from the texts: 254 when one of them is filled,
    // 255 when all three are empty.
    EXPECT_EQ(254, md0.getTagState());
    EXPECT_EQ(0, md0.getTrackNumber());
    EXPECT_EQ(-1, md0.getPlayTime());

    std::vector<uint8_t> v0empty = {0x00, 0x00, 0x00, 0x00};
    RpcBuffer in0e = bufferOf(v0empty);
    // Reads into the record that still holds album "A"; a state of 255 shows that the old text no
    // longer counts.
    md0.deserialize(in0e);
    EXPECT_EQ(255, md0.getTagState());

    // Version 1: no track number; VBR is any non-zero byte; kind unsigned.
    std::vector<uint8_t> v1 = {'T', 0x00, 0x00, 0x00, 0x01, 0xC8, 0x05, 0x03};
    append(v1, "g");
    append(v1, "2001");
    append(v1, "");
    append(v1, "");
    v1.insert(v1.end(), {0x0A, 0x00, 0x00, 0x00});
    RpcBuffer in1 = bufferOf(v1);
    TrackMetadata md1;
    // Set beforehand to show that reading version 1, which has no such field, resets the track
    // number to 0. Version 2 behaves differently, see the next test.
    md1.setTrackNumber(4);
    md1.deserialize(in1);
    EXPECT_EQ("T", md1.getTitle());
    EXPECT_EQ(200, md1.getCoverKind());
    EXPECT_TRUE(md1.isVbr());
    EXPECT_EQ(3, md1.getTagState());
    EXPECT_EQ("2001", md1.getYear());
    EXPECT_EQ(10, md1.getPlayTime());
    EXPECT_EQ(0, md1.getTrackNumber());
}

// 999999999 on the wire stands for no track number and leaves the 5 in place, while the tag state
// 0 of the wire does replace the 3.
TEST(TrackMetadataTest, Version2NoTrackNumberKeepsCurrentOne)
{
    RpcBuffer in = bufferOf(bytesOf(TrackMetadata()));
    TrackMetadata md;
    md.setTrackNumber(5);
    md.setTagState(3);
    md.deserialize(in);
    EXPECT_EQ(5, md.getTrackNumber());
    EXPECT_EQ(0, md.getTagState());
}

TEST(TrackMetadataTest, ShortBufferReadsAsEmptyWithoutOverrun)
{
    // Ends after the title and the album: the artist has no terminator and the version byte is
    // absent. The error flag of the buffer is what tells the caller, since deserialize returns no
    // result here.
    std::vector<uint8_t> cut = {'T', 0x00, 0x00};
    RpcBuffer in = bufferOf(cut);
    TrackMetadata md;
    md.deserialize(in);
    EXPECT_EQ("T", md.getTitle());
    EXPECT_TRUE(in.hasError());
}

// A setter turns tag state 0 or 255 into 254 but keeps another state such as 3. Blanks count as a
// tag although they are trimmed to an empty text, whereas an empty text leaves the state at 0. An
// empty cover locator also leaves the cover kind at 0.
TEST(TrackMetadataTest, SettersTrimAndMarkTags)
{
    TrackMetadata md;
    md.setTitle(" Title \t");
    EXPECT_EQ("Title", md.getTitle());
    EXPECT_EQ(254, md.getTagState());

    TrackMetadata v3;
    v3.setTagState(3);
    v3.setTitle(" Title \t");
    EXPECT_EQ(3, v3.getTagState());

    TrackMetadata blanks;
    blanks.setTagState(255);
    blanks.setArtist("   ");
    EXPECT_EQ("", blanks.getArtist());
    EXPECT_EQ(254, blanks.getTagState());

    TrackMetadata empty;
    empty.setGenre("");
    empty.setCover("", 2);
    EXPECT_EQ(0, empty.getTagState());
    EXPECT_EQ(0, empty.getCoverKind());
}

// Unusable numbers are ignored without touching the tag state: negative ones, texts without
// leading digits and values out of range. Zero is stored but does not mark tags. From "7/12" the
// part before the slash is used.
TEST(TrackMetadataTest, TrackNumberAndYearRules)
{
    TrackMetadata md;
    md.setTrackNumber(999999999);
    md.setTrackNumber(-3);
    md.setTrackNumberText("x7");
    md.setTrackNumberText("-3");
    md.setTrackNumberText("99999999999999");
    EXPECT_EQ(999999999, md.getTrackNumber());
    EXPECT_EQ(0, md.getTagState());

    md.setTrackNumber(0);
    EXPECT_EQ(0, md.getTrackNumber());
    EXPECT_EQ(0, md.getTagState());

    md.setTrackNumberText("7/12");
    EXPECT_EQ(7, md.getTrackNumber());
    EXPECT_EQ(254, md.getTagState());

    TrackMetadata y;
    // The year is the run of digits at the start, at most "12" here. A leading blank means there
    // is no such run, and the earlier year stays.
    y.setYear("12.3.2001");
    EXPECT_EQ("12", y.getYear());
    y.setYear(" 2004");
    EXPECT_EQ("12", y.getYear());
    y.setYear("2004-05-01");
    EXPECT_EQ("2004", y.getYear());
}

// Keys are compared without regard to case. "ALBUM ARTIST" only fills an artist that is still
// empty, so the second one changes nothing, while a real "ARTIST" replaces it at the end.
TEST(TrackMetadataTest, VorbisCommentKeys)
{
    TrackMetadata md;
    md.applyVorbisComment("album artist=First");
    md.applyVorbisComment("ALBUM ARTIST=Second");
    md.applyVorbisComment("ALBUMARTIST=Ignored");
    md.applyVorbisComment("title=T");
    md.applyVorbisComment("Album=A");
    md.applyVorbisComment("GENRE=G");
    md.applyVorbisComment("date=2010-01-01");
    md.applyVorbisComment("COMMENT= c ");
    md.applyVorbisComment("tracknumber=3/9");
    md.applyVorbisComment("OTHER=x");
    EXPECT_EQ("First", md.getArtist());
    EXPECT_EQ("T", md.getTitle());
    EXPECT_EQ("A", md.getAlbum());
    EXPECT_EQ("G", md.getGenre());
    EXPECT_EQ("2010", md.getYear());
    EXPECT_EQ("c", md.getComment());
    EXPECT_EQ(3, md.getTrackNumber());
    EXPECT_TRUE(md.isComplete());

    md.applyVorbisComment("ARTIST=Real");
    EXPECT_EQ("Real", md.getArtist());
}

namespace {
// One comment as a length and a pointer. The length excludes any terminating NUL, so the text must
// not be read as a C string.
struct Entry {
    uint32_t length;
    uint8_t* entry;
};
}

TEST(TrackMetadataTest, CommentListRespectsCompletenessAndWorkBuffer)
{
    std::string title = "TITLE=A very long title";
    std::string track = "TRACKNUMBER=4";
    Entry entries[] = {{static_cast<uint32_t>(title.size()), reinterpret_cast<uint8_t*>(&title[0])},
                       {static_cast<uint32_t>(track.size()), reinterpret_cast<uint8_t*>(&track[0])}};
    // Of the 15 characters that fit beside the NUL, "TITLE=" takes 6, which leaves the 9 of "A
    // very lo".
    char work[16];

    // Not complete without a track number: the list is applied, the long
    // entry cut to the work buffer (15 characters and a NUL).
    TrackMetadata md;
    md.setTagState(254);
    md.setTitle("x");
    md.setAlbum("x");
    md.setArtist("x");
    // The genre is left empty on purpose of the check below: the record counts as complete without
    // it once the track number is there.
    md.setYearString("x");
    md.setComment("x");
    EXPECT_FALSE(md.isComplete());
    TrackMetadata::applyVorbisCommentList(2, entries, md, BufferDescriptor<char>(work, sizeof(work)));
    EXPECT_EQ("A very lo", md.getTitle());
    EXPECT_EQ(4, md.getTrackNumber());
    EXPECT_TRUE(md.isComplete());

    // Complete: nothing changes.
    std::string other = "TITLE=B";
    Entry again[] = {{static_cast<uint32_t>(other.size()), reinterpret_cast<uint8_t*>(&other[0])}};
    TrackMetadata::applyVorbisCommentList(1, again, md, BufferDescriptor<char>(work, sizeof(work)));
    EXPECT_EQ("A very lo", md.getTitle());
}

// Mode 0 gives the bare file name. Mode 1 prefers the title, with the artist in brackets when
// there is one, and otherwise uses the file name without its extension and with underscores as
// blanks. Mode 5 takes that cleaned file name even though a title is set; only the last extension
// goes, so "b_c.d.mp3" becomes "b c.d".
TEST(TrackMetadataTest, DisplayName)
{
    TrackMetadata md;
    std::string out;
    md.makeDisplayName(out, "/mnt/usb/My_Song.mp3", 0);
    EXPECT_EQ("My_Song.mp3", out);
    md.makeDisplayName(out, "/mnt/usb/My_Song.mp3", 1);
    EXPECT_EQ("My Song", out);
    md.setTitle("Tune");
    md.makeDisplayName(out, "/a/b.mp3", 1);
    EXPECT_EQ("Tune", out);
    md.setArtist("Him");
    md.makeDisplayName(out, "/a/b.mp3", 1);
    EXPECT_EQ("Tune (Him)", out);
    md.makeDisplayName(out, "/a/b_c.d.mp3", 5);
    EXPECT_EQ("b c.d", out);
    md.makeDisplayName(out, "noslash", 0);
    EXPECT_EQ("noslash", out);
}
