// The MPEG tag reader on tags built byte by byte: which tag wins, versions
// and their frame headers, unsynchronisation, pictures and their locators,
// trailing tags and the Xing header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/ID3TagReader.h"
#include "lib/media/demux/Id3Genre.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/XingHeader.h"
#include "tests/lib/media/demux/Latin1Decoder.h"
#include "tests/lib/media/demux/LocatorTokens.h"
#include "tests/lib/media/demux/MemoryReader.h"

using namespace qrn::media::demux;
using qrn::media::demux::test::Latin1Decoder;
namespace test = qrn::media::demux::test;
using qrn::media::demux::test::MemoryReader;
using Bytes = std::vector<uint8_t>;

namespace {

// Joins byte strings so that tags can be written as sums. The left side is taken by value, so
// neither operand changes and sums can be chained.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes the low n bytes of v, highest first: be(1000, 4) gives 00 00 03 E8. Higher bytes that do
// not fit are dropped.
Bytes be(uint32_t v, int n)
{
    Bytes out;
    for (int i = n - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Spreads 28 bits over four bytes of seven bits each, so no byte has its top bit set: 257 becomes
// 00 00 02 01. Larger values lose their upper bits.
Bytes synchsafe(uint32_t v)
{
    return {static_cast<uint8_t>((v >> 21) & 0x7F), static_cast<uint8_t>((v >> 14) & 0x7F),
            static_cast<uint8_t>((v >> 7) & 0x7F), static_cast<uint8_t>(v & 0x7F)};
}

// An ID3v2.3 frame has a ten byte header: the ID, a plain big-endian size and two flag bytes. The
// size counts the body alone.
Bytes frame23(const std::string& id, const Bytes& body, uint8_t flags2 = 0)
{
    return str(id) + be(static_cast<uint32_t>(body.size()), 4) + Bytes{0, flags2} + body;
}

// Differs from frame23 only in the synchsafe size. Up to 127 both forms give the same bytes; from
// 128 on a reader that mixes them up loses its place.
Bytes frame24(const std::string& id, const Bytes& body, uint8_t flags2 = 0)
{
    return str(id) + synchsafe(static_cast<uint32_t>(body.size())) + Bytes{0, flags2} + body;
}

// Version 2.2 has a six byte header: a three letter ID, a three byte size and no flags.
Bytes frame22(const std::string& id, const Bytes& body)
{
    return str(id) + be(static_cast<uint32_t>(body.size()), 3) + body;
}

// The leading 0 is the encoding byte for Latin-1 that a text frame begins with.
Bytes latin1Text(const std::string& s) { return Bytes{0} + str(s); }

// The size field covers frames and padding but not the ten header bytes. The zero padding also
// gives the frame loop something that is no frame ID to stop at.
Bytes tag(uint8_t version, const Bytes& frames, uint8_t flags = 0, uint32_t padding = 16)
{
    Bytes body = frames + Bytes(padding, 0);
    return str("ID3") + Bytes{version, 0, flags} + synchsafe(static_cast<uint32_t>(body.size())) + body;
}

// Builds the 128 byte trailer: 3 + 30 + 30 + 30 + 4 + 28 bytes, then a zero, the track and the
// genre. The zero in front of the track marks the form of the comment field that carries a track
// number.
Bytes id3v1(const std::string& title, const std::string& artist, const std::string& album,
            const std::string& year, const std::string& comment, uint8_t track, uint8_t genre)
{
    Bytes t = str("TAG");
    auto field = [&t](const std::string& s, size_t n) {
        Bytes f(n, 0);
        // Text longer than its field is cut and shorter text keeps the zero fill, so the later
        // fields stay at their fixed offsets.
        std::copy(s.begin(), s.begin() + std::min(s.size(), n), f.begin());
        t = t + f;
    };
    field(title, 30);
    field(artist, 30);
    field(album, 30);
    field(year, 4);
    field(comment, 28);
    t.push_back(0);
    t.push_back(track);
    t.push_back(genre);
    return t;
}

// Audio stand-in: bytes that hold no tag.
Bytes audio(size_t n = 400) { return Bytes(n, 0x55); }

struct Result {
    TrackMetadata md;
    int64_t start = 0;
    int64_t end = 0;
};

// Runs the reader over a whole file in memory and returns the record with the audio range, which
// is fetched after read() has found the tags at both ends.
Result readTags(const Bytes& file)
{
    static Latin1Decoder decoder;
    static char work[580];
    Result r;
    MemoryReader reader(file, 7); // short reads everywhere
    ID3TagReader tags(r.md, &decoder, {work, sizeof work});
    tags.read(reader);
    r.start = tags.getAudioStart();
    r.end = tags.getAudioEnd();
    return r;
}

// Unsynchronisation as a tag writer applies it.
Bytes unsync(const Bytes& in)
{
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        // A zero goes in after an FF that ends the data or stands before a zero or a byte from E0
        // up. So FF E0 becomes FF 00 E0 and FF 00 becomes FF 00 00, while FF 41 stays as it is.
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0 || (in[i + 1] & 0xE0) == 0xE0))
            out.push_back(0);
    }
    return out;
}

// Follows an "F/" locator of plain and unsync tokens back to the picture.
Bytes resolveCover(const Bytes& file, const std::string& locator)
{
    EXPECT_EQ(locator.compare(0, 2, "F/"), 0) << locator;
    const std::vector<std::string> parts = test::splitLocatorTokens(locator);
    auto hex = test::locatorNumber;
    // Each step works on the result of the one before, so offsets after a "u" step count in the
    // restored bytes, not in the file.
    Bytes data = file;
    for (size_t i = 0; i < parts.size();) {
        if (parts[i] == "r") {
            uint64_t off = hex(parts[i + 1]);
            uint64_t len = hex(parts[i + 2]);
            // The end is clamped to the data at hand, but the offset must already lie inside it.
            data = Bytes(data.begin() + off, data.begin() + std::min<uint64_t>(off + len, data.size()));
            i += 3;
        } else if (parts[i] == "u") {
            Bytes out;
            // A nonzero third token says that the range begins right behind an FF, so a zero at
            // its very start is dropped too.
            bool ff = hex(parts[i + 2]) != 0;
            for (uint8_t b : data) {
                if (ff && b == 0) {
                    // Only one zero is dropped after an FF: FF 00 00 turns back into FF 00.
                    ff = false;
                    continue;
                }
                out.push_back(b);
                ff = b == 0xFF;
            }
            data = out;
            i += 3;
        } else {
            i += 2; // "T" and its format
        }
    }
    return data;
}

// The seed makes pictures differ, so a comparison tells which one was found. The other bytes count
// upwards and wrap: with seed 2 the bytes at 222 and 223 are FF E1, a pair that unsync() has to
// split.
Bytes picture(uint8_t seed, size_t n)
{
    Bytes p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(i % 3 == 0 ? 0xFF : seed + i); // many FF for unsync
    return p;
}

} // namespace

TEST(ID3TagReader, Id3v1FillsOnlyWhatId3v2LeftEmpty)
{
    Bytes file = tag(3, frame23("TIT2", latin1Text("Title 2"))) + audio() +
                 id3v1("Title 1", "Artist 1", "Album 1", "1999", "Note", 7, 13);
    Result r = readTags(file);
    EXPECT_EQ(r.md.getTitle(), "Title 2");
    EXPECT_EQ(r.md.getArtist(), "Artist 1");
    EXPECT_EQ(r.md.getAlbum(), "Album 1");
    EXPECT_EQ(r.md.getYear(), "1999");
    EXPECT_EQ(r.md.getComment(), "Note");
    EXPECT_EQ(r.md.getGenre(), "Pop");
    EXPECT_EQ(r.md.getTrackNumber(), 7);
    // With an ID3v2 tag present the state is its major version, even though most fields here came
    // from the ID3v1 tag.
    EXPECT_EQ(r.md.getTagState(), 3);
    // What remains after taking off the audio and the 128 byte trailer is the length of the
    // leading tag, so the audio starts right behind it.
    EXPECT_EQ(r.start, static_cast<int64_t>(file.size() - 400 - 128));
    EXPECT_EQ(r.end, static_cast<int64_t>(file.size() - 128));
}

TEST(ID3TagReader, TagStatesAndRangesWithoutId3v2)
{
    // Covers the odd field values: a Latin-1 letter that must come out as UTF-8, trailing blanks
    // to trim, track 0 for no track and genre 255 for no genre.
    Result only1 = readTags(audio() + id3v1("T\xe9", "A  ", "", "2001", "", 0, 255));
    EXPECT_EQ(only1.md.getTagState(), TrackMetadata::TAGS_ID3V1_ONLY);
    EXPECT_EQ(only1.md.getTitle(), "T\xc3\xa9");
    EXPECT_EQ(only1.md.getArtist(), "A");
    EXPECT_EQ(only1.md.getGenre(), "");
    EXPECT_EQ(only1.md.getTrackNumber(), TrackMetadata::NO_TRACK_NUMBER);

    Result none = readTags(audio(1000));
    EXPECT_EQ(none.md.getTagState(), TrackMetadata::TAGS_NONE);
    EXPECT_EQ(none.start, 0);
    EXPECT_EQ(none.end, 1000);

    // APEv2 with header (bit 7 of byte 23) in front of an ID3v1 tag.
    Bytes apeFooter = str("APETAGEX") + Bytes{0xD0, 7, 0, 0} + Bytes{64, 0, 0, 0} + Bytes{1, 0, 0, 0} +
                      Bytes{0, 0, 0, 0x80} + Bytes(8, 0);
    // The stored size of 64 covers the 32 item bytes and the footer but not the header. Going back
    // 64 from the footer's end at 1096 gives 1032, and the header flag takes off another 32, so
    // the audio ends at 1000.
    Bytes file = audio(1000) + Bytes(32 + 32, 0xAA) + apeFooter + id3v1("X", "", "", "", "", 0, 0);
    Result ape = readTags(file);
    EXPECT_EQ(ape.end, 1000);
    EXPECT_EQ(ape.md.getTitle(), "X");
}

TEST(ID3TagReader, BandOnlyFillsAnEmptyArtistAndLaterFramesReplace)
{
    // TPE1 replaces a band name that came first, and TPE2 leaves an artist that is already there,
    // so both orders end the same.
    for (bool bandFirst : {true, false}) {
        Bytes band = frame23("TPE2", latin1Text("Band"));
        Bytes artist = frame23("TPE1", latin1Text("Artist"));
        Result r = readTags(tag(3, bandFirst ? band + artist : artist + band) + audio());
        EXPECT_EQ(r.md.getArtist(), "Artist") << bandFirst;
    }
    Result r = readTags(tag(3, frame23("TIT2", latin1Text("a")) + frame23("TIT2", latin1Text("b"))) + audio());
    EXPECT_EQ(r.md.getTitle(), "b");
}

TEST(ID3TagReader, TextEncodingsGenresAndComments)
{
    // Encoding 1 is UTF-16 with a byte order mark, here little-endian. The units D83D DE00 form
    // one character, U+1F600, which takes four bytes in UTF-8.
    Bytes utf16bom = Bytes{1, 0xFF, 0xFE} + Bytes{'A', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
    Bytes utf16be = Bytes{2, 0, 'B', 0x20, 0xAC};
    Bytes utf8 = Bytes{3} + str("C\xc3\xa4\n");
    // A comment holds a language, a description and the text, and both strings have their own byte
    // order mark. The description "d" ends at a two byte zero; only "hi" may reach the record.
    Bytes comment = Bytes{1, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 'h', 0, 'i', 0};
    Bytes frames = frame23("TIT2", utf16bom) + frame23("TPE1", utf16be) + frame23("TALB", utf8) +
                   frame23("TCON", latin1Text("(RX)")) + frame23("COMM", comment) +
                   frame23("TYER", latin1Text("2004-05")) + frame23("TRCK", latin1Text("5/12")) +
                   frame23("TIT3", latin1Text("ignored")) + frame23("TPE1", Bytes{9, 'x'}, 0x40);
    // The TPE1 with flag byte 0x40 stands last on purpose: a later frame replaces an earlier one,
    // so the artist would change if it were read.
    Result r = readTags(tag(3, frames) + audio());
    EXPECT_EQ(r.md.getTitle(), "A\xc3\xa9\xf0\x9f\x98\x80"); // surrogate pair joined
    EXPECT_EQ(r.md.getArtist(), "B\xe2\x82\xac");             // grouped frame skipped
    EXPECT_EQ(r.md.getAlbum(), "C\xc3\xa4");
    EXPECT_EQ(r.md.getGenre(), "Remix");
    EXPECT_EQ(r.md.getComment(), "hi");
    EXPECT_EQ(r.md.getYear(), "2004");
    EXPECT_EQ(r.md.getTrackNumber(), 5);

    // A bracketed number or code becomes its name, and a number without a name stays as digits. A
    // doubled opening bracket stands for a literal one, and an unclosed bracket leaves the text
    // alone.
    struct { const char* in; const char* out; } genres[] = {
        {"Rock", "Rock"}, {"(13)Pop", "Pop"}, {"(255)", "255"}, {"(CR)", "Cover"},
        {"((x)", "(x)"}, {"(17", "(17"}, {"(", "("}, {"(147)", "Synthpop"}, {"(300)", "300"},
    };
    for (const auto& g : genres) {
        std::string t = g.in;
        // The text is changed in place, so every case starts from a fresh copy.
        translateGenre(t);
        EXPECT_EQ(t, g.out) << g.in;
    }
    EXPECT_STREQ(genreName(0), "Blues");
    EXPECT_STREQ(genreName(12), "Other");
    // The names end at 147; a number beyond them gives a null pointer that callers have to check
    // for.
    EXPECT_EQ(genreName(148), nullptr);
}

TEST(ID3TagReader, YearFromTheRecordingTimeWhenThereIsNoYearFrame)
{
    // The recording time only stands in for a missing year frame, and just its first four
    // characters count. An empty one leaves the year empty.
    struct { uint8_t version; Bytes frames; const char* year; } cases[] = {
        {4, frame24("TDRC", latin1Text("2019-05-01T10:00")), "2019"},
        {4, frame24("TDRC", Bytes{3} + str("1987")), "1987"},
        // Writers also put TDRC into v2.3 tags.
        {3, frame23("TDRC", latin1Text("2001")), "2001"},
        // TYER wins in either order.
        {3, frame23("TDRC", latin1Text("2001")) + frame23("TYER", latin1Text("1999")), "1999"},
        {3, frame23("TYER", latin1Text("1999")) + frame23("TDRC", latin1Text("2001")), "1999"},
        {4, frame24("TDRC", latin1Text("")), ""},
    };
    for (const auto& c : cases) {
        Result r = readTags(tag(c.version, c.frames) + audio());
        EXPECT_EQ(r.md.getYear(), c.year) << c.year;
    }
}

TEST(ID3TagReader, Version22And24Frames)
{
    Result v22 = readTags(tag(2, frame22("TT2", latin1Text("t22")) + frame22("TP1", latin1Text("a22"))) + audio());
    EXPECT_EQ(v22.md.getTitle(), "t22");
    EXPECT_EQ(v22.md.getArtist(), "a22");
    EXPECT_EQ(v22.md.getTagState(), 2);

    // Flags 0x03: a data length indicator, then unsynchronised data.
    Bytes raw = Bytes{0} + str("x\xff\xe0y");
    // The length indicator holds the 5 bytes before unsynchronisation. The stored data is 6 bytes
    // long, 00 78 FF 00 E0 79, so with the indicator the frame size is 10.
    Bytes body = synchsafe(static_cast<uint32_t>(raw.size())) + unsync(raw);
    // The extended header's size includes its own four bytes: 4 + 6 = 10. The reader must step
    // over it, as announced by tag flag 0x40, to reach the first frame.
    Bytes ext = synchsafe(10) + Bytes{1, 0, 0, 0, 0, 0};
    Result v24 = readTags(tag(4, ext + frame24("TIT2", body, 0x03) + frame24("TPE1", latin1Text("a24")), 0x40) +
                          audio());
    EXPECT_EQ(v24.md.getTitle(), "x\xc3\xbf\xc3\xa0y");
    // The second frame is found only if the reader moves on by the stored frame size, not by the
    // shorter decoded length.
    EXPECT_EQ(v24.md.getArtist(), "a24");
    EXPECT_EQ(v24.md.getTagState(), 4);

    // Unknown tag flags: the tag is passed over, its range still cut off.
    Bytes skipped = tag(3, frame23("TIT2", latin1Text("no")), 0x10);
    Result r = readTags(skipped + audio());
    EXPECT_EQ(r.md.getTitle(), "");
    EXPECT_EQ(r.start, static_cast<int64_t>(skipped.size()));
}

TEST(ID3TagReader, OversizedTagIsLimitedToTheFile)
{
    // The header claims 100000 bytes, but the file ends after 24: ten for the tag header and 14
    // for the frame. The audio range is then empty, with start and end both at 24.
    Bytes file = str("ID3") + Bytes{3, 0, 0} + synchsafe(100000) + frame23("TIT2", latin1Text("cut"));
    Result r = readTags(file);
    EXPECT_EQ(r.md.getTitle(), "cut");
    EXPECT_EQ(r.start, static_cast<int64_t>(file.size()));
    EXPECT_EQ(r.end, static_cast<int64_t>(file.size()));
}

TEST(ID3TagReader, FrontCoverWinsAndLocatorsLeadToThePicture)
{
    Bytes png = picture(1, 300);
    Bytes jpeg = picture(2, 500);
    Bytes jpeg2 = picture(3, 50);
    // The body is the encoding, the MIME type with its zero, the picture type, the description
    // with its zero, and then the picture up to the frame's end.
    auto apic = [](const std::string& mime, uint8_t type, const Bytes& data) {
        return frame23("APIC", Bytes{0} + str(mime) + Bytes{0, type} + str("desc") + Bytes{0} + data);
    };
    // The first front cover must beat the earlier picture of type 0 and must not be replaced by
    // the second front cover. Its mixed case MIME type has to be recognised as well.
    Bytes frames = apic("image/png", 0, png) + apic("Image/JPEG", 3, jpeg) + apic("image/jpeg", 3, jpeg2);
    for (bool withUnsync : {false, true}) {
        Bytes t = tag(3, frames);
        if (withUnsync) {
            // Unsynchronisation covers everything behind the ten byte header. The frame sizes
            // inside still count the original bytes, while the tag size has to be computed anew
            // for the grown body.
            Bytes body = unsync(Bytes(t.begin() + 10, t.end()));
            t = str("ID3") + Bytes{3, 0, 0x80} + synchsafe(static_cast<uint32_t>(body.size())) + body;
        }
        Bytes file = t + audio();
        Result r = readTags(file);
        EXPECT_EQ(r.md.getCoverKind(), TrackMetadata::ck_FrontCover);
        const std::string& loc = r.md.getCoverLocator();
        EXPECT_EQ(loc.find(withUnsync ? ":u:" : ":u:") != std::string::npos, withUnsync) << loc;
        EXPECT_EQ(loc.substr(loc.size() - 4), "T:3:");
        // Following the locator through the raw file must give the original picture, with the
        // inserted zeros gone in the unsynchronised case.
        EXPECT_EQ(resolveCover(file, loc), jpeg) << loc;
    }
}

TEST(ID3TagReader, PictureLinksAndVersion22Pictures)
{
    // Version 2.2 names the format with three letters and no closing zero; the single zero after
    // the type is an empty description.
    auto pic = [](const std::string& fmt, uint8_t type, const Bytes& data) {
        return frame22("PIC", Bytes{0} + str(fmt) + Bytes{type} + Bytes{0} + data);
    };
    Bytes jpg = picture(4, 64);
    Bytes file = tag(2, pic("GIF", 3, picture(5, 10)) + pic("JPG", 4, jpg)) + audio();
    Result r = readTags(file);
    // The GIF claims to be a front cover but gives no cover, so the back cover in a known format
    // is taken.
    EXPECT_EQ(r.md.getCoverKind(), TrackMetadata::ck_BackCover);
    EXPECT_EQ(resolveCover(file, r.md.getCoverLocator()), jpg);

    // Only a plain file name is accepted. Path separators, ".." and control characters each lead
    // to an empty locator.
    struct { const char* name; const char* locator; } links[] = {
        {"folder.jpg", "D/folder.jpg"}, {"../secret", ""}, {"a\\b", ""}, {"..", ""}, {"x\x01y", ""},
    };
    for (const auto& l : links) {
        Bytes body = Bytes{0} + str("-->") + Bytes{0, 3} + Bytes{0} + str(l.name);
        Result lr = readTags(tag(3, frame23("APIC", body)) + audio());
        EXPECT_EQ(lr.md.getCoverLocator(), l.locator) << l.name;
    }
}

TEST(ID3TagReader, TruncatedFilesEndQuietlyOrThrowFormatError)
{
    // A frame claims more than the tag holds: the loop ends, no exception.
    Bytes t = tag(3, frame23("TIT2", latin1Text("ok")) + str("TPE1") + be(5000, 4) + Bytes{0, 0, 0, 'x'});
    EXPECT_EQ(readTags(t + audio()).md.getTitle(), "ok");
    // Ends the file at each byte of the tag in turn, inside the header, a frame header or the
    // text. Nothing is caught here, so an exception at one of these cuts fails the test.
    for (size_t cut = 0; cut < t.size(); ++cut)
        readTags(Bytes(t.begin(), t.begin() + cut)); // never crashes
}

TEST(XingHeader, PlayTimeTableAndVbrDecision)
{
    // MPEG-1 layer III, 128 kbit/s, 44100 Hz, stereo; tag after 32 bytes of
    // side information.
    Bytes frame = Bytes{0xFF, 0xFB, 0x90, 0x00} + Bytes(32, 0) + str("Xing") + be(0x7, 4) + be(1000, 4) +
                  be(417960, 4);
    // The table rises evenly in steps of 2 or 3, and entry 50 is 50 * 256 / 100 = 128.
    for (int i = 0; i < 100; ++i)
        frame.push_back(static_cast<uint8_t>(i * 256 / 100));
    // A frame of this kind is 144 * 128000 / 44100 = 417 bytes long without padding.
    frame.resize(417, 0);
    XingHeader x;
    x.parse(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_TRUE(x.isValid());
    EXPECT_TRUE(x.isVbr());
    // 1000 frames of 1152 samples at 44100 Hz last 26.1 seconds, cut to whole seconds.
    EXPECT_EQ(x.getPlayTime(), 26);
    EXPECT_EQ(x.getByteCount(), 417960u);
    EXPECT_EQ(x.getTocSize(), 100u);
    EXPECT_EQ(x.getTocEntry(50), 128);
    // An index behind the 100 entries gives 0.
    EXPECT_EQ(x.getTocEntry(100), 0);

    // "Info" with an even table stays CBR; a table entry jumping by more
    // than 5 makes it VBR.
    std::copy_n("Info", 4, frame.begin() + 36);
    x.parse(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_TRUE(x.isValid());
    EXPECT_FALSE(x.isVbr());
    // The table starts at 52, after 36 bytes of header and side information and 16 bytes of tag
    // fields, so index 108 is entry 56. It becomes entry 55 plus 6, one more than the allowed
    // step.
    frame[48 + 60] = static_cast<uint8_t>(frame[48 + 59] + 6);
    x.parse(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_TRUE(x.isVbr());

    // MPEG-2.5 (version bits 0), layer III, 8000 Hz, stereo: 17 bytes of
    // side information, 576 samples a frame: 1000 frames are 72 s. Behind
    // the reserved version 1 no header is found.
    Bytes low = Bytes{0xFF, 0xE3, 0x88, 0x00} + Bytes(17, 0) + str("Xing") + be(0x3, 4) + be(1000, 4) +
                be(90000, 4) + Bytes(40, 0);
    x.parse(low.data(), static_cast<uint32_t>(low.size()));
    EXPECT_TRUE(x.isValid());
    EXPECT_EQ(x.getPlayTime(), 72);
    low[1] = 0xEB;
    x.parse(low.data(), static_cast<uint32_t>(low.size()));
    // The same object held a valid header just before, so parse() has to drop the old result when
    // it finds nothing.
    EXPECT_FALSE(x.isValid());

    // A table that does not fit: valid, but no count and no play time.
    x.parse(frame.data(), 100);
    // Both counts lie within the first 100 bytes, but the table runs from 52 to 151. They are not
    // reported when the table is cut off.
    EXPECT_TRUE(x.isValid());
    EXPECT_EQ(x.getPlayTime(), 0);
    EXPECT_EQ(x.getByteCount(), 0u);

    // Byte count matching the audio: the record gets play time and VBR flag.
    static Latin1Decoder decoder;
    char work[64];
    std::copy_n("Xing", 4, frame.begin() + 36);
    // The audio behind the tag is filled up to exactly the 417960 bytes that the header states.
    Bytes file = tag(3, frame23("TIT2", latin1Text("x"))) + frame + Bytes(417960 - frame.size(), 0);
    MemoryReader reader(file);
    TrackMetadata md;
    ID3TagReader tags(md, &decoder, {work, sizeof work});
    XingHeader xing;
    tags.readWithVbrHeader(reader, xing);
    EXPECT_TRUE(xing.isValid());
    EXPECT_EQ(md.getPlayTime(), 26);
    EXPECT_TRUE(md.isVbr());
    // A byte count far from the audio length clears the header.
    file.resize(file.size() / 2);
    MemoryReader half(file);
    // The same record is read into again, so the play time from the first run must be reset and
    // not just left unset.
    tags.readWithVbrHeader(half, xing);
    EXPECT_FALSE(xing.isValid());
    EXPECT_EQ(md.getPlayTime(), TrackMetadata::NO_PLAY_TIME);
}
