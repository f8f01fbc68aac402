// The MP4 container reader. Files made by ffmpeg: tags and cover agree with
// ffprobe and `ffmpeg -map 0:v -c copy`, sample offsets, sizes and times with
// ffprobe's packet list. Files built box by box: the box-size rules, the
// tag precedence rules, genres, covers by magic, protected and incomplete
// tracks, and tables whose counts run past their boxes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/media/demux/LocatorText.h"
#include "lib/media/demux/mp4/MP4BoxIterator.h"
#include "lib/media/demux/mp4/MP4Demuxer.h"
#include "lib/media/demux/mp4/MP4SampleTable.h"
#include "lib/media/demux/mp4/MP4TimeTable.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/lib/media/demux/Latin1Decoder.h"
#include "tests/lib/media/demux/LocatorTokens.h"
#include "tests/lib/media/demux/MemoryReader.h"
#include "tests/support/TempDirs.h"

using namespace qrn::media::demux;
using namespace qrn::media::demux::mp4;
using qrn::media::demux::test::Latin1Decoder;
using qrn::media::demux::test::MemoryReader;
using Bytes = std::vector<uint8_t>;

namespace {

// Most significant byte first, as MP4 stores its integers: 1024 becomes 0, 0, 4, 0.
void be32(Bytes& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The size counts the 8 header bytes too: "ftyp" with the payload "M4A " is 12 bytes long. The
// type must have four characters, or the written size no longer matches the box.
Bytes box(const std::string& type, const Bytes& payload)
{
    Bytes b;
    be32(b, static_cast<uint32_t>(payload.size() + 8));
    b.insert(b.end(), type.begin(), type.end());
    return cat({b, payload});
}

// Neither a terminating zero nor a length is added; the enclosing box size ends the text.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An iTunes item with one 'data' child of the type code.
Bytes item(const std::string& type, const Bytes& value, uint8_t code = 1)
{
    // The value follows 8 bytes inside 'data': the type code as a 32-bit number, then a zero
    // locale.
    return box(type, box("data", cat({{0, 0, 0, code, 0, 0, 0, 0}, value})));
}

Bytes ilst(std::initializer_list<Bytes> items)
{
    // 'meta' is written as a full box, so four bytes of version and flags come before its first
    // child. The result goes straight into 'moov'.
    return box("udta", box("meta", cat({{0, 0, 0, 0}, box("ilst", cat(items))})));
}

Bytes fullBox(const std::string& type, const Bytes& payload) { return box(type, cat({{0, 0, 0, 0}, payload})); }

// Entry counts are ordinary values given by the caller and are not checked against the entries
// that follow, so a test can patch a count freely.
Bytes table(const std::string& type, std::initializer_list<uint32_t> values)
{
    Bytes b;
    for (uint32_t v : values)
        be32(b, v);
    return fullBox(type, b);
}

// An AAC-LC AudioSpecificConfig of 44100 Hz stereo inside an ES descriptor.
Bytes esds(uint8_t objectType = 0x40)
{
    // The bits read 00010 0100 0010 000: object type 2 (AAC-LC), frequency index 4 (44100 Hz), 2
    // channels.
    const Bytes config = {0x12, 0x10};
    // Descriptors are a tag, a length and a body, nested from the inside out. The lengths are 2
    // here, 13 + 4 = 17 for the next and 3 + 19 = 22 for the outermost. They fit the one-byte
    // form, which ends at 127.
    Bytes dsi = cat({{5, static_cast<uint8_t>(config.size())}, config});
    // The upper six bits of 0x15 hold the stream type, 5.
    Bytes dcd = cat({{4, static_cast<uint8_t>(13 + dsi.size()), objectType, 0x15}, Bytes(11, 0), dsi});
    Bytes es = cat({{3, static_cast<uint8_t>(3 + dcd.size()), 0, 1, 0}, dcd});
    return fullBox("esds", es);
}

// A track of three samples in two chunks; `drop` leaves one table out.
Bytes track(const std::string& handler, const std::string& entry, const std::string& drop = "")
{
    // After two zero timestamps come the time scale 0xAC44 = 44100 and the duration 0x0C00 = 3072,
    // which is three samples of 1024.
    Bytes mdhd = fullBox("mdhd", cat({Bytes(8, 0), {0, 0, 0xAC, 0x44}, {0, 0, 0x0C, 0}, Bytes(4, 0)}));
    Bytes hdlr = fullBox("hdlr", cat({Bytes(4, 0), text(handler), Bytes(12, 0)}));
    // The fields after the 16 leading bytes are 2 channels, 16 bits and the rate as 16.16 fixed
    // point, so 44100 stands in the upper half. The 'esds' box follows as a child.
    Bytes sampleEntry = box(entry, cat({Bytes(16, 0), {0, 2, 0, 16}, Bytes(4, 0), {0xAC, 0x44, 0, 0}, esds()}));
    Bytes stsd = fullBox("stsd", cat({{0, 0, 0, 1}, sampleEntry}));
    // One run of 3 samples lasts 1024 ticks apiece; chunks from 1 on hold 2 samples and from 2 on
    // hold 1; a fixed size of 0 means the sizes 10, 11 and 12 are listed; the chunks start at 1000
    // and 2000. The built file is shorter than that, which does no harm while only positions are
    // computed.
    std::vector<Bytes> tables = {table("stts", {1, 3, 1024}), table("stsc", {2, 1, 2, 1, 2, 1, 1}),
                                 table("stsz", {0, 3, 10, 11, 12}), table("stco", {2, 1000, 2000})};
    Bytes stbl = stsd;
    for (const Bytes& t : tables)
        if (drop.empty() || std::string(t.begin() + 4, t.begin() + 8) != drop)
            stbl = cat({stbl, t});
    Bytes minf = box("minf", cat({box("dinf", box("dref", cat({Bytes(8, 0), box("url ", {0, 0, 0, 1})}))),
                                  box("stbl", stbl)}));
    return box("trak", box("mdia", cat({mdhd, hdlr, minf})));
}

// Builds a file of 'ftyp' and 'moov' in memory and parses it in the constructor. The demuxer is
// given pointers to the decoder and the text buffer, so it must stay the last member: members are
// built in the order declared and destroyed in reverse.
struct Parsed {
    explicit Parsed(const Bytes& moovChildren, uint32_t textSize = 580)
        : reader(cat({box("ftyp", text("M4A ")), box("moov", moovChildren)})), textBuffer(textSize),
          demuxer(&decoder, {textBuffer.data(), textSize})
    {
        MP4BoxIterator it(&reader, 0, reader.getSize());
        demuxer.readMetadata(it);
    }
    MemoryReader reader;
    Latin1Decoder decoder;
    std::vector<char> textBuffer;
    MP4Demuxer demuxer;
};

std::string shell(const std::string& command) { return qrn::test::captureCommand(command); }

// As with any failed open, a missing file reads as empty.
Bytes slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

TEST(MP4Demuxer, TrackOfBuiltFile)
{
    Parsed p(track("soun", "mp4a"));
    const MP4Demuxer& d = p.demuxer;
    ASSERT_TRUE(d.hasSoundTrack());
    EXPECT_EQ(44100, d.getTimeScale());
    EXPECT_EQ(0x40, d.getObjectType());
    EXPECT_EQ(5, d.getStreamType());
    ASSERT_EQ(2u, d.getDecoderConfigLength());
    EXPECT_EQ(0x12, d.getDecoderConfig()[0]);
    EXPECT_EQ(3u, d.getSampleSizes().m_Count);
    EXPECT_EQ(2u, d.getSampleToChunk().m_Count);
    EXPECT_EQ(2u, d.getChunkOffsets().m_Count);
    // Passes when no tags are reported or when the tag state is 255; this 'moov' has no 'udta'.
    EXPECT_FALSE(d.hasTags() && d.getMetadata().getTagState() != 255);

    std::vector<uint8_t> a(64), b(64), c(64), t(64);
    // The 0 is the fixed sample size, which makes the listed sizes count, and the 4 is the width
    // in bytes of a 'stco' offset.
    MP4SampleTable samples(&p.reader, d.getSampleSizes(), 0, d.getSampleToChunk(), d.getChunkOffsets(), 4,
                           {a.data(), 64}, {b.data(), 64}, {c.data(), 64});
    MP4TimeTable times(&p.reader, d.getTimeToSample(), {t.data(), 64});
    // Chunk 1 holds samples 0 and 1, chunk 2 sample 2; asked out of order.
    const uint32_t order[] = {2, 0, 1, 2, 1, 0};
    // Sample 1 starts behind the 10 bytes of sample 0, at 1010; sample 2 opens the second chunk,
    // at 2000.
    const uint32_t offsets[] = {1000, 1010, 2000};
    for (uint32_t n : order) {
        EXPECT_EQ(offsets[n], samples.getSampleOffset(n)) << n;
        EXPECT_EQ(10 + n, samples.getSampleSize(n));
        EXPECT_EQ(1024 * n, times.getSampleTime(n));
    }
    // The last entry covers every later sample.
    EXPECT_EQ(1024 * 7, times.getSampleTime(7));
}

TEST(MP4Demuxer, TracksThatDoNotPlay)
{
    EXPECT_FALSE(Parsed(track("soun", "mp4a", "stts")).demuxer.hasSoundTrack());
    EXPECT_FALSE(Parsed(track("vide", "mp4a")).demuxer.hasSoundTrack());
    // A 'drms' entry is reported as protected and does not count as a sound track, even though its
    // tables are complete.
    Parsed drm(track("soun", "drms"));
    EXPECT_FALSE(drm.demuxer.hasSoundTrack());
    EXPECT_TRUE(drm.demuxer.isProtected());
    // The first complete sound track counts: an incomplete one before it
    // does not, a later one is not read.
    Parsed two(cat({track("soun", "mp4a", "stsz"), track("soun", "mp4a"), track("vide", "mp4a")}));
    EXPECT_TRUE(two.demuxer.hasSoundTrack());
}

TEST(MP4Demuxer, ItemRules)
{
    // An empty expected string means the field must stay empty. "\xA9" "ART" is split in two
    // because 'A' is a hex digit and would otherwise be drawn into the escape; "\xA9nam" needs no
    // split. Numbers in 'gnre' start at 1, so 1 is Blues, the first ID3v1 genre.
    struct Case {
        const char* name;
        Bytes moov;
        std::string title, artist, genre;
    } cases[] = {
        {"album artist only while no artist",
         ilst({item("aART", text("Band")), item("\xA9" "ART", text("Solo"))}), "", "Solo", ""},
        {"album artist alone", ilst({item("aART", text("Band"))}), "", "Band", ""},
        {"genre 1", ilst({item("gnre", {0, 1}, 0)}), "", "", "Blues"},
        {"genre 149 is none", ilst({item("gnre", {0, 149}, 0)}), "", "", ""},
        {"second list ignored",
         cat({ilst({item("\xA9nam", text("First"))}), ilst({item("\xA9nam", text("Second"))})}), "First", "", ""},
        {"ID32 after a list ignored",
         cat({ilst({item("\xA9" "ART", text("A"))}),
              box("udta", box("meta", cat({{0, 0, 0, 0}, box("ID32", cat({Bytes(6, 0), text("ID3")}))})))}),
         "", "A", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p(c.moov);
        EXPECT_EQ(c.title, p.demuxer.getMetadata().getTitle());
        EXPECT_EQ(c.artist, p.demuxer.getMetadata().getArtist());
        EXPECT_EQ(c.genre, p.demuxer.getMetadata().getGenre());
    }
    // The text buffer's size limits a value: 100 characters are cut to the 40 that fit, with no
    // place kept for a terminator.
    Parsed cut(ilst({item("\xA9nam", text(std::string(100, 'x')))}), 40);
    EXPECT_EQ(std::string(40, 'x'), cut.demuxer.getMetadata().getTitle());
    // The value holds the track number in bytes 2 and 3 and the total in bytes 4 and 5, so this is
    // track 7 of 12.
    Parsed number(ilst({item("trkn", {0, 0, 0, 7, 0, 12, 0, 0}, 0)}));
    EXPECT_EQ(7, number.demuxer.getMetadata().getTrackNumber());
}

TEST(MP4Demuxer, CoverByTypeCodeOrMagic)
{
    // The rows with code 13 or 14 state JPEG or PNG. Code 0 says nothing of the format, so the
    // first bytes decide, and "RIFF" must give no cover.
    struct Case {
        uint8_t code;
        Bytes picture;
        int32_t format; // 0: no cover
    } cases[] = {
        {13, {0xFF, 0xD8, 0xFF, 0xE0}, 3}, {14, {0x89, 'P', 'N', 'G'}, 2}, {0, text("GIF89a"), 4},
        {0, text("BMxx"), 5},              {0, text("RIFF"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        Parsed p(ilst({item("covr", c.picture, c.code)}));
        const std::string& locator = p.demuxer.getMetadata().getCoverLocator();
        if (c.format == 0) {
            EXPECT_EQ("", locator);
            continue;
        }
        std::string range;
        // The first two characters are the locator's prefix; what remains must reduce to one
        // "offset:length" range, or the picture could not be compared directly.
        ASSERT_TRUE(getPlainRange(locator.substr(2), range)) << locator;
        const size_t colon = range.find(':');
        const long long offset = test::locatorNumber(range.substr(0, colon));
        const long long length = test::locatorNumber(range.substr(colon + 1));
        // The offset counts from the start of the file, not from the box, so it indexes the
        // reader's data as it is.
        EXPECT_EQ(c.picture, Bytes(p.reader.m_Data.begin() + offset, p.reader.m_Data.begin() + offset + length));
        EXPECT_NE(std::string::npos, locator.find("T:" + std::to_string(c.format))) << locator;
        EXPECT_EQ(2, p.demuxer.getMetadata().getCoverKind());
    }
}

TEST(MP4Demuxer, BoxSizesAndCounts)
{
    // Size 1 (a 64-bit size this reader does not read), 0 and 4 all run to
    // the end of the parent.
    for (uint32_t size : {0u, 1u, 4u}) {
        Bytes list = ilst({item("\xA9nam", text("T"))});
        // The first four bytes are the size of 'udta'. It is the sole child of 'moov', so running
        // to the parent's end covers exactly what its true size did, and the title is still found.
        list[0] = list[1] = list[2] = 0;
        list[3] = static_cast<uint8_t>(size);
        Parsed p(list);
        EXPECT_EQ("T", p.demuxer.getMetadata().getTitle()) << size;
    }
    // Entry counts beyond their boxes are cut to what the boxes hold.
    Bytes t = track("soun", "mp4a");
    // Must stay byte for byte the 'stsz' that track() writes, since it is found by searching for
    // it; if they differ, the assertion below stops the test.
    const Bytes stsz = table("stsz", {0, 3, 10, 11, 12});
    auto at = std::search(t.begin(), t.end(), stsz.begin(), stsz.end());
    ASSERT_NE(t.end(), at);
    // The 8-byte header, 4 bytes of version and flags and the 4-byte fixed size take up 0 to 15.
    // The count is at 16 to 19, so this is its lowest byte.
    at[19] = 200; // count 200, three entries present
    Parsed p(t);
    EXPECT_EQ(3u, p.demuxer.getSampleSizes().m_Count);
    // A fixed size takes its count only as far as the file can hold samples
    // of that size.
    for (uint32_t fixed : {1u, 100u}) {
        Bytes f = track("soun", "mp4a");
        auto sz = std::search(f.begin(), f.end(), stsz.begin(), stsz.end());
        ASSERT_NE(f.end(), sz);
        // Overwrites the fixed size and the count together, from byte 12 on. The count becomes
        // 0x7FFFFFFF, far more than the file can hold.
        const uint8_t big[8] = {0, 0, 0, static_cast<uint8_t>(fixed), 0x7F, 0xFF, 0xFF, 0xFF};
        std::copy(big, big + 8, sz + 12);
        Parsed fixedSize(f);
        EXPECT_EQ(fixed, fixedSize.demuxer.getFixedSampleSize());
        // The built file is 360 bytes, so a fixed size of 1 allows 360 samples and a size of 100
        // allows 3.
        EXPECT_EQ(fixedSize.reader.getSize() / fixed, fixedSize.demuxer.getSampleSizes().m_Count) << fixed;
    }
    // A truncated file still reads as far as it goes.
    Bytes whole = cat({box("ftyp", text("M4A ")), box("moov", track("soun", "mp4a"))});
    // Starts with an empty file. Steps of 7 make the cuts drift across the box headers and fields
    // instead of falling on the same boundary, and the outer boxes then claim more bytes than
    // there are.
    for (size_t keep = 0; keep < whole.size(); keep += 7) {
        MemoryReader reader(Bytes(whole.begin(), whole.begin() + keep));
        Latin1Decoder decoder;
        std::vector<char> buffer(580);
        MP4Demuxer d(&decoder, {buffer.data(), 580});
        MP4BoxIterator it(&reader, 0, reader.getSize());
        // Just the absence of an exception is required; what was read is not looked at.
        EXPECT_NO_THROW(d.readMetadata(it));
    }
}

class MP4Files : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = qrn::test::makeProcessTempDir("qrn-mp4demux-");
        ASSERT_FALSE(s_Dir.empty());
        // The cover is copied into the file as an attached picture and then copied out again by
        // ffmpeg. That second file is the reference, so the test compares two readings of the same
        // a.m4a.
        const std::string cmd =
            "cd " + s_Dir +
            " && sox -n -r 44100 -c 2 a.wav synth 3 sine 300-900 vol 0.5"
            " && convert -size 40x30 xc:red cover.jpg"
            " && ffmpeg -v quiet -y -i a.wav -i cover.jpg -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic"
            " -metadata title='Mp4 title' -metadata artist='Mp4 artist' -metadata album='Mp4 album'"
            " -metadata genre=Jazz -metadata date=2021-05-01 -metadata track=4/9 -metadata comment='A note' a.m4a"
            " && ffmpeg -v quiet -y -i a.m4a -map 0:v -c copy -f image2 cover.out.jpg";
        ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + s_Dir).c_str()); }
    static std::string s_Dir;
};
std::string MP4Files::s_Dir;

TEST_F(MP4Files, TagsAndCoverAgreeWithFfmpeg)
{
    MemoryReader reader(slurp(s_Dir + "/a.m4a"));
    Latin1Decoder decoder;
    std::vector<char> buffer(580);
    MP4Demuxer d(&decoder, {buffer.data(), 580});
    MP4BoxIterator it(&reader, 0, reader.getSize());
    d.readMetadata(it);
    const TrackMetadata& m = d.getMetadata();
    const std::string probe = shell("ffprobe -v quiet -show_entries format_tags -of default=nw=1 " + s_Dir + "/a.m4a");
    std::map<std::string, std::string> tags;
    std::istringstream lines(probe);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 4, "TAG:") == 0)
            tags[line.substr(4, line.find('=') - 4)] = line.substr(line.find('=') + 1);
    EXPECT_EQ(tags["title"], m.getTitle());
    EXPECT_EQ(tags["artist"], m.getArtist());
    EXPECT_EQ(tags["album"], m.getAlbum());
    EXPECT_EQ(tags["genre"], m.getGenre());
    EXPECT_EQ(tags["comment"], m.getComment());
    // The year and track are written out here because the reader keeps just part of what was put
    // in: 2021 of 2021-05-01 and 4 of 4/9.
    EXPECT_EQ("2021", m.getYear());
    EXPECT_EQ(4, m.getTrackNumber());

    std::string range;
    ASSERT_TRUE(getPlainRange(m.getCoverLocator().substr(2), range)) << m.getCoverLocator();
    const size_t colon = range.find(':');
    const long long offset = test::locatorNumber(range.substr(0, colon));
    const long long length = test::locatorNumber(range.substr(colon + 1));
    EXPECT_EQ(slurp(s_Dir + "/cover.out.jpg"),
              Bytes(reader.m_Data.begin() + offset, reader.m_Data.begin() + offset + length));
}

TEST_F(MP4Files, SamplesAgreeWithFfprobePackets)
{
    MemoryReader reader(slurp(s_Dir + "/a.m4a"));
    Latin1Decoder decoder;
    std::vector<char> buffer(580);
    MP4Demuxer d(&decoder, {buffer.data(), 580});
    MP4BoxIterator it(&reader, 0, reader.getSize());
    d.readMetadata(it);
    ASSERT_TRUE(d.hasSoundTrack());
    // Small buffers, so the buffered readers refill often.
    std::vector<uint8_t> a(64), b(48), c(32), t(16);
    MP4SampleTable samples(&reader, d.getSampleSizes(), d.getFixedSampleSize(), d.getSampleToChunk(),
                           d.getChunkOffsets(), d.getChunkOffsetSize(), {a.data(), 64}, {b.data(), 48},
                           {c.data(), 32});
    // 16 bytes have room for two 'stts' entries of 8 bytes.
    MP4TimeTable times(&reader, d.getTimeToSample(), {t.data(), 16});
    struct Packet {
        long long pts, pos, size;
    };
    std::vector<Packet> packets;
    // Ignoring the edit list keeps ffprobe from shifting the times, so its pts can be compared
    // with the time table, which adds up durations from the first sample.
    std::istringstream lines(shell("ffprobe -v quiet -ignore_editlist 1 -select_streams a -show_entries "
                                   "packet=pts,pos,size -of csv=p=0 " + s_Dir + "/a.m4a"));
    for (std::string line; std::getline(lines, line);) {
        Packet p{};
        // The fields are read as pts, size, pos, which is neither the order asked for nor that of
        // the struct. A line without all three numbers is skipped, and the count check below would
        // show the loss.
        if (std::sscanf(line.c_str(), "%lld,%lld,%lld", &p.pts, &p.size, &p.pos) == 3)
            packets.push_back(p);
    }
    ASSERT_EQ(packets.size(), samples.getSampleCount());
    // An AAC-LC frame has at most 6144 bits per channel, 1536 bytes in stereo, so one sample fits.
    std::vector<uint8_t> data(4096);
    // Forward, backward, and in jumps across the file, the way plays,
    // rewinds and seeks ask.
    for (int pass = 0; pass < 3; ++pass) {
        for (size_t k = 0; k < packets.size(); ++k) {
            // The third pass jumps by 37 and wraps: with 130 packets it asks for 0, 37, 74, 111,
            // 18. As 37 is prime, this reaches all samples once unless their count is a multiple
            // of 37.
            const size_t n = pass == 0 ? k : pass == 1 ? packets.size() - 1 - k : k * 37 % packets.size();
            ASSERT_EQ(packets[n].pos, samples.getSampleOffset(static_cast<uint32_t>(n))) << n;
            ASSERT_EQ(packets[n].size, samples.getSampleSize(static_cast<uint32_t>(n))) << n;
            ASSERT_EQ(packets[n].pts, times.getSampleTime(static_cast<uint32_t>(n))) << n;
        }
    }
    // The first sample at or after a time, found by the time table's runs.
    for (long long time : {-5LL, 0LL, 1LL, 1024LL, 1025LL, 50000LL, packets.back().pts, packets.back().pts + 1}) {
        // A plain scan gives the expected answer. With packets of 1024 ticks starting at 0, time
        // 1024 gives sample 1 and 1025 gives sample 2. Negative times give 0, and a time past the
        // last packet gives the sample count.
        size_t first = 0;
        while (first < packets.size() && packets[first].pts < time)
            ++first;
        EXPECT_EQ(first, times.findFirstSampleFrom(time, samples.getSampleCount())) << time;
    }
    // The return value is the number of bytes read, and the bytes must be those at ffprobe's
    // position in the file.
    EXPECT_EQ(packets[5].size, samples.readSample(5, data.data(), 4096));
    EXPECT_EQ(0, std::memcmp(data.data(), reader.m_Data.data() + packets[5].pos, packets[5].size));
}
