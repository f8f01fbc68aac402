// The ASF readers over files built byte by byte (object walk, texts, tag
// attributes, stream formats, packet headers, compressed payloads, seeking)
// and over WMA files made by ffmpeg with a picture written by mutagen, whose
// duration, preroll, packet sizes and payload bytes are checked against
// ffprobe and exiftool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/SequenceChain.h"
#include "lib/media/demux/Sequence.h"
#include "lib/media/demux/asf/ASFDemuxer.h"
#include "lib/media/demux/asf/ASFObjectIterator.h"
#include "lib/media/demux/asf/ASFPacketReader.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/lib/media/demux/MemoryReader.h"
#include "tests/lib/media/demux/asf/ASFBuilder.h"
#include "tests/support/TempDirs.h"

using namespace qrn::media::demux;
using namespace qrn::media::demux::asf;
using namespace qrn::media::demux::asf::test;
using qrn::media::demux::test::MemoryReader;

namespace {

// A GUID that belongs to no ASF object used here. Its first byte, 1, identifies it in the results
// of walk().
const ASFGuid OTHER = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// Keeps together what the demuxer works on. It is given the reader and the text buffer by address,
// so the structure is created on the heap and stays in place. The 580 bytes of text hold 290
// UTF-16 units, which is where a longer title is cut.
struct Demuxed {
    std::unique_ptr<MemoryReader> reader;
    std::unique_ptr<ASFDemuxer> demuxer;
    char text[580];
};

// Demuxes the file, walking `extra` bytes more than it holds.
std::unique_ptr<Demuxed> demux(const std::vector<uint8_t>& file, uint32_t chunk = 0xFFFFFFFFu, int64_t extra = 0)
{
    std::unique_ptr<Demuxed> d(new Demuxed);
    d->reader.reset(new MemoryReader(file, chunk));
    d->demuxer.reset(new ASFDemuxer({d->text, sizeof d->text}));
    ASFObjectIterator it(d->reader.get(), 0, static_cast<int64_t>(file.size()) + extra);
    d->demuxer->readMetadata(it);
    return d;
}

// The static pointer keeps the demuxer alive behind the returned reference. The next call replaces
// it, so a caller must finish with one result before asking for another.
const TrackMetadata& tagsOf(const std::vector<Bytes>& headerObjects)
{
    static std::unique_ptr<Demuxed> last;
    last = demux(header(headerObjects));
    return last->demuxer->getMetadata();
}

// The GUIDs and payload sizes of a top-level walk.
std::vector<std::pair<int, int64_t>> walk(const Bytes& file)
{
    MemoryReader reader(file);
    ASFObjectIterator it(&reader, 0, static_cast<int64_t>(file.size()));
    std::vector<std::pair<int, int64_t>> seen;
    while (it.next())
        seen.push_back({it.getGuid().m_Bytes[0], it.getPayload().getRemaining()});
    return seen;
}

} // namespace

TEST(ASFObjectIteratorTest, SizesOfZeroTooSmallTooLargeAndSmallDataObjects)
{
    const Bytes a = object(OTHER, Bytes().zeros(6));
    typedef std::vector<std::pair<int, int64_t>> Walk;
    // Size 0 takes the rest of the file, the walk ends after it.
    EXPECT_EQ((Walk{{1, 6}, {1, 30 + 4}}), walk(Bytes().add(a).add(object(OTHER, Bytes().zeros(4), 0)).add(a)));
    // A Data Object of size 50 or less extends to the end of the file.
    EXPECT_EQ((Walk{{0x36, 26 + 100}}), walk(dataObject(Bytes().zeros(100), 50)));
    // Size 10 ends the walk: the object after it is not read.
    EXPECT_EQ((Walk{{1, 6}}), walk(Bytes().add(a).add(object(OTHER, Bytes(), 10)).add(a)));
    // Larger than the file, or 4 GiB and more: the payload ends with the file.
    EXPECT_EQ((Walk{{1, 6}, {1, 2}}), walk(Bytes().add(a).add(object(OTHER, Bytes().zeros(2), 1000))));
    // The low 32 bits of this size are 24, an object without payload. Dropping the high word would
    // therefore give 0 bytes instead of the 2 that are there.
    EXPECT_EQ((Walk{{1, 2}}), walk(object(OTHER, Bytes().zeros(2), 0x100000018ull)));
    // Fewer than 24 bytes left: no object.
    EXPECT_EQ((Walk{{1, 6}}), walk(Bytes().add(a).zeros(23)));
}

TEST(ASFDemuxerTest, ContentDescriptionTexts)
{
    // 300 characters, more than the text buffer takes, so the title comes back with 290.
    Bytes long600;
    for (int i = 0; i < 300; ++i)
        long600.u16('a' + i % 26);
    const TrackMetadata& md = tagsOf({contentDescription(long600, utf16("AB"), Bytes().zeros(7),
                                                         utf16("Desc", false))});
    EXPECT_EQ(290u, md.getTitle().size());
    EXPECT_EQ("abcdefghij", md.getTitle().substr(0, 10));
    EXPECT_EQ("AB", md.getArtist()); // trailing 0 units dropped
    EXPECT_EQ("Desc", md.getComment()); // read after a 7-byte copyright
    EXPECT_EQ(TrackMetadata::TAGS_PRESENT, md.getTagState());

    // Non-ASCII: two- and three-byte characters, a surrogate pair as one
    // four-byte character, an unpaired surrogate as U+FFFD.
    const Bytes title = Bytes().u16(0xE9).u16(0x20AC).u16(0xD83C).u16(0xDFB5).u16(0xD800).u16('x');
    EXPECT_EQ("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xEF\xBF\xBDx",
              tagsOf({contentDescription(title, Bytes(), Bytes(), Bytes())}).getTitle());

    // The title's bytes run past the object: the text is empty.
    Bytes cut = contentDescription(utf16("Title"), Bytes(), Bytes(), Bytes());
    cut.resize(cut.size() - 4);
    // Byte 16 is the low byte of the size field. It is corrected so that the object itself stays
    // consistent and only the text length inside is wrong.
    cut[16] = static_cast<uint8_t>(cut.size());
    EXPECT_EQ("", tagsOf({cut}).getTitle());
}

// Covers how a tag's type, name, stream and order decide whether it is applied. A record that is
// skipped must not stop the walk, which the cases with a second record check.
TEST(ASFDemuxerTest, AttributesOfExtendedContentAndMetadataObjects)
{
    struct Case {
        const char* what;
        std::vector<Bytes> objects;
        int32_t track;
        std::string album;
        std::string artist;
    } cases[] = {
        {"text 5/12", {extendedContent({{"WM/TrackNumber", 0, utf16("5/12"), 0}})}, 5, "", ""},
        {"dword 7", {extendedContent({{"WM/TrackNumber", 3, Bytes().u32(7), 0}})}, 7, "", ""},
        {"dword 0 changes nothing", {extendedContent({{"WM/TrackNumber", 3, Bytes().u32(0), 0}})},
         TrackMetadata::NO_TRACK_NUMBER, "", ""},
        {"dword of 2 bytes is skipped, the next one read",
         {extendedContent({{"WM/TrackNumber", 3, Bytes().u16(9), 0}, {"WM/AlbumTitle", 0, utf16("Alb"), 0}})},
         TrackMetadata::NO_TRACK_NUMBER, "Alb", ""},
        {"names compare exactly", {extendedContent({{"wm/albumtitle", 0, utf16("x"), 0}})},
         TrackMetadata::NO_TRACK_NUMBER, "", ""},
        {"album artist only without an author",
         {contentDescription(Bytes(), utf16("Author"), Bytes(), Bytes()),
          extendedContent({{"WM/AlbumArtist", 0, utf16("AA"), 0}})},
         TrackMetadata::NO_TRACK_NUMBER, "", "Author"},
        {"album artist alone", {extendedContent({{"WM/AlbumArtist", 0, utf16("AA"), 0}})},
         TrackMetadata::NO_TRACK_NUMBER, "", "AA"},
        {"metadata record of stream 2 skipped, of stream 0 applied",
         {metadataObject({{"WM/AlbumTitle", 0, utf16("S2"), 2}, {"WM/TrackNumber", 3, Bytes().u32(3), 0}})}, 3,
         "", ""},
    };
    for (const Case& c : cases) {
        // Valid for this pass of the loop only, since the next tagsOf call replaces the demuxer
        // behind it.
        const TrackMetadata& md = tagsOf(c.objects);
        EXPECT_EQ(c.track, md.getTrackNumber()) << c.what;
        EXPECT_EQ(c.album, md.getAlbum()) << c.what;
        EXPECT_EQ(c.artist, md.getArtist()) << c.what;
    }
    const TrackMetadata& md = tagsOf({extendedContent(
        {{"WM/Genre", 0, utf16("Jazz"), 0}, {"WM/Year", 0, utf16("1999-05-01"), 0}, {"WM/GenreID", 0, utf16("(17)"), 0}})});
    // The numeric genre "(17)" comes after the text "Jazz" and replaces it with its name from the
    // ID3 genre list.
    EXPECT_EQ("Rock", md.getGenre());
    EXPECT_EQ("1999", md.getYear());
    // A header without tags.
    EXPECT_EQ(TrackMetadata::TAGS_NONE, tagsOf({fileProperties(10000000, 0, 100, 100)}).getTagState());
}

TEST(ASFDemuxerTest, PicturesGiveALocatorOfTheBestOne)
{
    // 17 bytes that start like a PNG. The last one is not 0, so a picture cut short or padded with
    // zeros would not compare equal.
    const Bytes png = Bytes().u8(0x89).u8('P').u8('N').u8('G').zeros(12).u8(0xAB);
    // The value of a picture attribute: type, 32-bit data length, MIME type and description as
    // terminated UTF-16, then the data. The declared length is separate so that a case can lie
    // about it. Type 3 is a front cover, 4 a back cover.
    auto picture = [&](uint8_t type, const std::string& mime, const Bytes& data, uint32_t declared) {
        return Bytes().u8(type).u32(declared).utf16(mime).utf16("a description").add(data);
    };
    const Bytes back = picture(4, "image/png", png, static_cast<uint32_t>(png.size()));
    const Bytes front = picture(3, "image/png", png, static_cast<uint32_t>(png.size()));
    // The back cover comes first and must give way to the front cover; the second front cover must
    // not replace the first.
    Bytes file = header({extendedContent({{"WM/Picture", 1, back, 0},
                                          {"WM/Picture", 1, front, 0},
                                          {"WM/Picture", 1, picture(3, "image/jpeg", png, 17), 0},
                                          {"WM/AlbumTitle", 0, utf16("After"), 0}})});
    // Reads of at most 7 bytes force the demuxer to put its fields together from several short
    // reads.
    std::unique_ptr<Demuxed> d = demux(file, 7);
    const TrackMetadata& md = d->demuxer->getMetadata();
    EXPECT_EQ(2, md.getCoverKind()); // the first front cover
    EXPECT_EQ("After", md.getAlbum()); // the walk goes on behind the picture
    ASSERT_EQ(0u, md.getCoverLocator().find("F/"));
    SequenceChain chain;
    // The locator behind "F/" describes where the picture lies in the file, and the chain opens it
    // over the same reader, which therefore has to be alive still.
    Sequence* s = chain.open(md.getCoverLocator().substr(2), d->reader.get());
    // Ten bytes more than the picture, so that a sequence running past its end would show up in
    // the comparison.
    std::vector<uint8_t> got(png.size() + 10);
    uint32_t n = 0;
    for (uint32_t r; (r = s->read(got.data() + n, static_cast<uint32_t>(got.size()) - n)) != 0;)
        n += r;
    got.resize(n);
    EXPECT_EQ(static_cast<std::vector<uint8_t>>(png), got);
    // Both front covers hold the same bytes, so the format is what shows that the PNG entry was
    // chosen.
    EXPECT_EQ(2, chain.getFormat());

    // A data length beyond the value is cut to the value; an unknown MIME
    // type gives no locator.
    const TrackMetadata& beyond = tagsOf({extendedContent({{"WM/Picture", 1, picture(3, "image/png", png, 5000), 0}})});
    // The picture declares 5000 bytes but 17 are present; the locator gives the length in
    // hexadecimal, 11.
    EXPECT_NE(std::string::npos, beyond.getCoverLocator().find(":11:T:2:")) << beyond.getCoverLocator();
    EXPECT_EQ("", tagsOf({extendedContent({{"WM/Picture", 1, picture(3, "text/plain", png, 17), 0}})})
                      .getCoverLocator());
}

// Flag 0x02 means a complete audio stream, 0x10 an encrypted one and 0x20 a video stream. Codec
// data that is too short, or that claims 30 bytes where 10 exist, leaves the flags at 0. An
// unsupported codec still gets 0x02, so refusing it is left to the player.
TEST(ASFDemuxerTest, StreamFormatsAndFlags)
{
    struct Case {
        const char* what;
        Bytes stream;
        uint16_t flags;
    } cases[] = {
        {"WMA standard", audioStream(1, 0x161, 2, 44100, 4459, wmaStandardExtra()), 0x02},
        {"WMA standard with 8 bytes of codec data", audioStream(1, 0x161, 2, 44100, 4459, Bytes().zeros(8)), 0},
        {"extra size beyond the type data", audioStream(1, 0x161, 2, 44100, 4459, wmaStandardExtra(), 0, 30), 0},
        {"encrypted", audioStream(1, 0x161, 2, 44100, 4459, wmaStandardExtra(), 0x8000), 0x10},
        {"video", audioStream(2, 0x161, 2, 44100, 4459, wmaStandardExtra(), 0, ~0u, ASF_Video_Media), 0x20},
        {"other codec", audioStream(1, 0x55, 2, 44100, 1, Bytes().zeros(12)), 0x02},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.flags, demux(header({c.stream}))->demuxer->getFlags()) << c.what;

    std::unique_ptr<Demuxed> d = demux(header({audioStream(1, 0x161, 1, 22050, 4459, Bytes().zeros(8))}));
    EXPECT_EQ(22050u, d->demuxer->getStream().m_SampleRate); // stored though incomplete

    // WMA professional: mask, options and advanced options from their offsets.
    const Bytes pro = Bytes().u16(24).u32(0x3F).u32(0).u32(0x11223344).u16(0x00E0).u16(0x5566);
    // Bit 0x80 lies outside the 7 bits of the stream number and must be masked off, leaving 5.
    d = demux(header({audioStream(5 | 0x80, 0x162, 6, 48000, 8192, pro),
                      object(ASF_Content_Encryption_Object, Bytes())}));
    const ASFStreamInfo& s = d->demuxer->getStream();
    EXPECT_EQ(5, s.m_StreamNumber);
    EXPECT_EQ(0x3Fu, s.m_ChannelMask);
    EXPECT_EQ(0x11223344u, s.m_AdvancedEncodeOptions2);
    EXPECT_EQ(0x00E0, s.m_EncodeOptions);
    EXPECT_EQ(0x5566, s.m_AdvancedEncodeOptions);
    // The complete stream, 0x02, together with 0x08 for the content encryption object.
    EXPECT_EQ(0x0A, d->demuxer->getFlags());

    d = demux(header({audioStream(1, 0x161, 2, 44100, 4459, wmaStandardExtra(0x0F))}));
    EXPECT_EQ(2048u, d->demuxer->getStream().m_SamplesPerBlock);
    EXPECT_EQ(0x0F, d->demuxer->getStream().m_EncodeOptions);
    // The codec data of WMA standard has no channel mask; two channels give 3.
    EXPECT_EQ(3u, d->demuxer->getStream().m_ChannelMask);
}

// Durations come out in milliseconds without the preroll: 100000000 units are 10000 ms, less 3100
// gives 6900.
TEST(ASFDemuxerTest, DurationPrerollAndDataDescription)
{
    // 10 s play duration with a 3100 ms preroll; a preroll beyond the play
    // duration gives 0; the high word counts 429496.7296 ms.
    std::unique_ptr<Demuxed> d =
        demux(Bytes().add(header({fileProperties(100000000, 3100, 3200, 3200, 3)})).add(dataObject(Bytes().zeros(64))));
    EXPECT_EQ(6900u, d->demuxer->getDuration());
    EXPECT_EQ(3100u, d->demuxer->getPreroll());
    const ASFDataDescription& data = d->demuxer->getDataDescription();
    EXPECT_TRUE(data.m_Broadcast);
    EXPECT_EQ(3200u, data.m_MinPacketSize);
    // The first packet lies behind the header, the 24 bytes of object head and the 26 fixed bytes
    // of the data object. A zero-filled file properties object has the same length as the one used
    // above, so its header can stand in for the measurement.
    EXPECT_EQ(header({fileProperties(0, 0, 0, 0)}).size() + 24 + 26, static_cast<size_t>(data.m_DataStart));
    EXPECT_EQ(64, data.m_DataLength);
    // File properties and data object were found, but no stream, so 0x02 is not set.
    EXPECT_EQ(0x05, d->demuxer->getFlags());
    EXPECT_EQ(0u, demux(header({fileProperties(10000000, 2000, 1, 1)}))->demuxer->getDuration());
    // 2 to the power of 32 units are 429496.7296 ms and the low word adds 1000 ms; the fraction is
    // dropped.
    EXPECT_EQ(429496u + 1000u, demux(header({fileProperties((1ull << 32) + 10000000, 0, 1, 1)}))->demuxer->getDuration());

    // A header cut inside its last object: what was read stays, the cut
    // object ends with the file. A file shorter than its reader's size
    // says throws.
    Bytes cut = header({fileProperties(20000000, 0, 1, 1), extendedContent({{"WM/AlbumTitle", 0, utf16("x"), 0}})});
    cut.resize(cut.size() - 3);
    EXPECT_EQ(2000u, demux(cut)->demuxer->getDuration());
    // The walk is told of 100 bytes more than the reader can deliver, so a read comes back short
    // inside an object that should still have data.
    EXPECT_THROW(demux(cut, 7, 100), FormatError);
}

namespace {

const uint32_t PACKET = 100;

// A fixed-size packet with one payload: padding as a byte, replicated data
// of 8 bytes with the presentation time.
Bytes packet(uint8_t stream, uint32_t objectOffset, uint32_t presentation, const Bytes& data, uint32_t sendTime = 0,
             uint16_t duration = 40, uint32_t size = PACKET)
{
    // 9 bytes of packet header and 15 of payload header are taken off, so 10 bytes of data leave
    // 66 of padding. The result is written as one byte: size and data must be chosen so that it
    // lies between 0 and 255.
    const uint32_t padding = size - 9 - 15 - static_cast<uint32_t>(data.size());
    // The 8 replicated bytes are the object size and the presentation time. The object size is the
    // length of this data, so each packet carries one whole object.
    return Bytes().u8(0x08).u8(0x5D).u8(padding).u32(sendTime).u16(duration).u8(stream).u8(0).u32(objectOffset)
        .u8(8).u32(static_cast<uint32_t>(data.size())).u32(presentation).add(data).zeros(padding);
}

// A packet reader over the given packets alone, without a header to demux. The reader is given the
// address of the member file, so an instance must stay where it was built.
struct Packets {
    explicit Packets(const Bytes& packets, uint32_t minSize = PACKET, uint32_t maxSize = PACKET,
                     uint32_t duration = 10000, uint32_t preroll = 0)
        : file(Bytes().zeros(10).add(packets))
    {
        ASFDataDescription d;
        // Ten bytes stand before the packets, so a reader that took offsets from the start of the
        // file would fail.
        d.m_DataStart = 10;
        d.m_DataLength = static_cast<int64_t>(packets.size());
        d.m_MinPacketSize = minSize;
        d.m_MaxPacketSize = maxSize;
        reader.reset(new ASFPacketReader(&file, d, duration, preroll));
    }
    // The fragments up to the end: (time, size, first) each, then the result.
    std::string fragments()
    {
        std::string out;
        int32_t r;
        // Stops at the first result other than 0: 1 is the end of the data, 2 a malformed packet.
        // The number after "=" in the expected texts is this result.
        while ((r = reader->nextFragment()) == 0) {
            out += std::to_string(reader->getPresentationTime()) + ":" +
                   std::to_string(reader->getFragment().getRemaining()) + (reader->isFirstFragment() ? "F " : " ");
        }
        return out + "=" + std::to_string(r);
    }
    MemoryReader file;
    std::unique_ptr<ASFPacketReader> reader;
};

} // namespace

// Shows which damage counts as an end and which as an error. A header cut off by the end of the
// data is a plain end, 1. The packet of length 20 is an error, 2, since its 10 header bytes and 15
// of padding make 25. With short replicated data, 76 bytes of padding leave a payload of 4, timed
// by the send time 77.
TEST(ASFPacketReaderTest, PacketAndPayloadHeaders)
{
    const Bytes body = Bytes().zeros(10);
    struct Case {
        const char* what;
        Bytes packets;
        std::string fragments;
    } cases[] = {
        {"two packets, then the end", Bytes().add(packet(1, 0, 3100, body)).add(packet(1, 0, 3140, body)),
         "3100:10F 3140:10F =1"},
        // Error correction 0x82: two bytes of error-correction data skipped.
        {"error correction", Bytes().u8(0x82).u8(0).u8(0).add(packet(1, 0, 5, body, 0, 40, PACKET - 3)),
         "5:10F =1"},
        {"error correction bits 4 to 6", Bytes().u8(0x90).add(packet(1, 0, 5, body)), "=2"},
        // A packet length field of 20 with 15 bytes of padding.
        {"packet shorter than its header and padding",
         Bytes().u8(0x28).u8(0x5D).u8(20).u8(15).u32(0).u16(0).zeros(PACKET - 10), "=2"},
        // Multiple payloads, none declared.
        {"no payloads", Bytes().u8(0x09).u8(0x5D).u8(0).u32(0).u16(0).u8(0x80).zeros(PACKET - 10), "=2"},
        {"header cut short", Bytes().u8(0x08).u8(0x5D).u8(0), "=1"},
        // Replicated data shorter than 8: the send time is the time.
        {"short replicated data",
         Bytes().u8(0x08).u8(0x5D).u8(PACKET - 9 - 11 - 4).u32(77).u16(0).u8(1).u8(0).u32(0).u8(4).u32(0)
             .zeros(4).zeros(PACKET - 9 - 11 - 4),
         "77:4F =1"},
    };
    for (Case& c : cases) {
        Packets p(c.packets);
        EXPECT_EQ(c.fragments, p.fragments()) << c.what;
    }
}

TEST(ASFPacketReaderTest, CompressedPayloadsAndFragmentLimit)
{
    // Two payloads: a compressed one (time 1000, delta 40, sub-payloads of
    // 3 and 4 bytes) and a plain one of stream 2.
    Bytes sub = Bytes().u8(3).zeros(3).u8(4).zeros(4);
    Bytes packets;
    // The low bits of the last byte give two payloads; 0x80 says that their lengths are 16-bit
    // fields.
    packets.u8(0x09).u8(0x5D).u8(0).u32(0).u16(0).u8(0x80 | 2);
    // A replicated length of 1 marks the payload as compressed. The offset field then holds the
    // time 1000 and the byte after it the step of 40, so the second sub-payload has the time 1040.
    packets.u8(1).u8(0).u32(1000).u8(1).u8(40).u16(static_cast<uint32_t>(sub.size())).add(sub);
    // An ordinary payload with 8 replicated bytes: object size 5 and time 1200. It belongs to
    // stream 2 and is returned all the same, so choosing a stream is up to the caller.
    packets.u8(2).u8(0).u32(0).u8(8).u32(5).u32(1200).u16(5).zeros(5);
    packets.zeros(PACKET - packets.size());
    Packets p(packets);
    EXPECT_EQ("1000:3F 1040:4F 1200:5F =1", p.fragments());

    // A payload of 4460 bytes with a limit of 2230: two fragments.
    Packets big(packet(1, 0, 0, Bytes().zeros(4460), 0, 0, 4500), 4500, 4500);
    big.reader->setMaxChunk(2230);
    EXPECT_EQ("0:2230F 0:2230 =1", big.fragments());
}

TEST(ASFPacketReaderTest, SeekingByOffsetAndTime)
{
    // 50 packets of 40 ms after a preroll of 3000 ms: packet i holds time
    // 3000 + 40 i.
    Bytes packets;
    for (uint32_t i = 0; i < 50; ++i)
        packets.add(packet(1, 0, 3000 + 40 * i, Bytes().u8(static_cast<uint8_t>(i))));
    // 50 packets of 40 ms make the duration of 2000 ms. The preroll is given apart from it, as the
    // times in the packets start at 3000.
    Packets p(packets, PACKET, PACKET, 2000, 3000);
    EXPECT_TRUE(p.reader->isSeekable());
    // Seeking needs packets of one fixed size, to turn a position into a packet start, and a known
    // duration, to estimate from a time.
    EXPECT_FALSE(Packets(packets, PACKET, PACKET + 1, 2000).reader->isSeekable());
    EXPECT_FALSE(Packets(packets, PACKET, PACKET, 0).reader->isSeekable());

    // Offsets count from the start of the file, so packet 7 begins at 710 and has the time 3000 +
    // 7 * 40 = 3280.
    p.reader->seekToOffset(10 + 7 * PACKET);
    ASSERT_EQ(0, p.reader->nextFragment());
    EXPECT_EQ(3280u, p.reader->getPresentationTime());
    EXPECT_EQ(10 + 7 * PACKET, p.reader->getPacketStart());
    p.reader->seekToOffset(10 + 2 * PACKET); // backwards
    ASSERT_EQ(0, p.reader->nextFragment());
    EXPECT_EQ(3080u, p.reader->getPresentationTime());

    // Less than 100 ms above the low anchor: its packet, without estimating.
    p.reader->seekByTime(3060);
    ASSERT_EQ(0, p.reader->nextFragment());
    EXPECT_EQ(10, p.reader->getPacketStart());
    // Evenly spread packets: the estimate is exact, from any position.
    for (uint32_t target : {3800u, 4920u, 3400u, 4000u}) {
        p.reader->seekByTime(target);
        ASSERT_EQ(0, p.reader->nextFragment());
        EXPECT_EQ(target, p.reader->getPresentationTime());
    }
    // Less than 100 ms above the middle anchor (the packet just read at
    // 4000): that packet again.
    p.reader->seekByTime(4050);
    ASSERT_EQ(0, p.reader->nextFragment());
    EXPECT_EQ(4000u, p.reader->getPresentationTime());
}

namespace {


using qrn::test::captureCommand;

// A file that cannot be opened gives an empty vector, which the comparisons then report.
std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Makes its files once for all tests of the suite, which must therefore only read them. It needs
// ffmpeg and a python3 with mutagen.
class ASFMadeFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = qrn::test::makeProcessTempDir("asftest-");
        // Has to hold before the command is put together: with an empty name, cd would go to the
        // home directory and the files would be written there.
        ASSERT_FALSE(s_Dir.empty());
        // The steps are joined with &&, so any failing one makes the whole command fail. plain.wma
        // stays as ffmpeg wrote it; its copy gets the picture and the year. The picture value
        // packs type 3 and a 32-bit length without alignment, followed by two terminated UTF-16
        // texts and the image.
        const std::string c =
            "cd " + s_Dir +
            " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=4:sample_rate=44100 -ac 2 -c:a wmav2 "
            "-b:a 128k -metadata title=Tone -metadata artist='An Artist' -metadata album='An Album' "
            "-metadata genre=Rock -metadata track=5/12 plain.wma"
            " && ffmpeg -v error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 front.png"
            " && cp plain.wma tagged.wma && /usr/bin/python3 -c \""
            "import mutagen.asf, struct\n"
            "f = mutagen.asf.ASF('tagged.wma')\n"
            "img = open('front.png', 'rb').read()\n"
            "v = struct.pack('<BI', 3, len(img)) + 'image/png'.encode('utf-16-le') + b'\\0\\0' + "
            "'Front'.encode('utf-16-le') + b'\\0\\0' + img\n"
            "f['WM/Picture'] = [mutagen.asf.ASFByteArrayAttribute(v)]\n"
            "f['WM/Year'] = ['2021']\n"
            "f.save()\"";
        ASSERT_EQ(0, std::system(c.c_str())) << c;
    }

    static void TearDownTestSuite() { std::system(("rm -rf " + s_Dir).c_str()); }

    static std::string s_Dir;
};

std::string ASFMadeFileTest::s_Dir;

} // namespace

TEST_F(ASFMadeFileTest, TagsAndPictureOfAMutagenTaggedFile)
{
    // Short reads of at most 500 bytes, so that a picture value may be split between reads.
    std::unique_ptr<Demuxed> d = demux(slurp(s_Dir + "/tagged.wma"), 500);
    const TrackMetadata& md = d->demuxer->getMetadata();
    EXPECT_EQ("Tone", md.getTitle());
    EXPECT_EQ("An Artist", md.getArtist());
    EXPECT_EQ("An Album", md.getAlbum());
    EXPECT_EQ("Rock", md.getGenre());
    EXPECT_EQ("2021", md.getYear());
    EXPECT_EQ(5, md.getTrackNumber());
    EXPECT_EQ(2, md.getCoverKind());
    SequenceChain chain;
    Sequence* s = chain.open(md.getCoverLocator().substr(2), d->reader.get());
    const std::vector<uint8_t> png = slurp(s_Dir + "/front.png");
    // Room for 100 bytes more than the image, to notice a sequence that does not stop at its end.
    std::vector<uint8_t> got(png.size() + 100);
    uint32_t n = 0;
    for (uint32_t r; (r = s->read(got.data() + n, static_cast<uint32_t>(got.size()) - n)) != 0;)
        n += r;
    got.resize(n);
    EXPECT_EQ(png, got);
}

TEST_F(ASFMadeFileTest, HeaderAgreesWithFfprobeAndExiftool)
{
    for (const char* name : {"plain.wma", "tagged.wma"}) {
        const std::string path = s_Dir + "/" + name;
        std::unique_ptr<Demuxed> d = demux(slurp(path));
        const ASFDemuxer& m = *d->demuxer;
        // File properties, a complete stream and a data object were all found, and none of the
        // encryption or video flags is set.
        EXPECT_EQ(0x07, m.getFlags()) << name;
        EXPECT_EQ(0x161, m.getStream().m_FormatTag);
        EXPECT_EQ(44100u, m.getStream().m_SampleRate);
        const double probed = std::atof(captureCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + path).c_str());
        // ffprobe prints seconds with a fraction while getDuration holds whole milliseconds, hence
        // the tolerance of 1 ms.
        EXPECT_NEAR(probed * 1000, m.getDuration(), 1.0) << name;
        // These options print bare numeric values without tag names, which sscanf reads across the
        // line breaks.
        const std::string exif = captureCommand("exiftool -s -s -s -n -Preroll -MinPacketSize -MaxPacketSize " + path);
        unsigned preroll = 0, minSize = 0, maxSize = 0;
        ASSERT_EQ(3, std::sscanf(exif.c_str(), "%u %u %u", &preroll, &minSize, &maxSize)) << exif;
        EXPECT_EQ(preroll, m.getPreroll());
        EXPECT_EQ(minSize, m.getDataDescription().m_MinPacketSize);
        EXPECT_EQ(maxSize, m.getDataDescription().m_MaxPacketSize);
    }
}

TEST_F(ASFMadeFileTest, PayloadsAgreeWithFfprobeAndSeekByTimeLandsNear)
{
    const std::string path = s_Dir + "/plain.wma";
    std::unique_ptr<Demuxed> d = demux(slurp(path));
    const ASFDemuxer& m = *d->demuxer;
    ASFPacketReader reader(d->reader.get(), m.getDataDescription(), m.getDuration(), m.getPreroll());
    // Limits a fragment to one block of the codec, so that a payload holding more than that is
    // returned in pieces.
    reader.setMaxChunk(m.getStream().m_BlockAlign);
    uint64_t bytes = 0;
    uint32_t firsts = 0;
    while (reader.nextFragment() == 0) {
        // The high bit of the stream byte is the key frame flag and not part of the number.
        EXPECT_EQ(m.getStream().m_StreamNumber, reader.getStreamNumber() & 0x7F);
        bytes += static_cast<uint64_t>(reader.getFragment().getRemaining());
        firsts += reader.isFirstFragment() ? 1 : 0;
    }
    // Lists the packet sizes only. Their sum must equal the bytes of all fragments, which shows
    // that no payload byte is lost or read twice.
    const std::string sizes = captureCommand("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 " + path);
    uint64_t probed = 0;
    uint32_t count = 0;
    for (const char* p = sizes.c_str(); *p != 0;) {
        char* end = nullptr;
        probed += std::strtoull(p, &end, 10);
        ++count;
        p = end;
        while (*p == '\n' || *p == ',')
            ++p;
    }
    EXPECT_EQ(probed, bytes);
    // The counts need not be equal, but every codec packet has to start with a fragment marked as
    // first, so there cannot be fewer of those.
    EXPECT_LE(count, firsts);

    ASSERT_TRUE(reader.isSeekable());
    for (uint32_t target : {500u, 1500u, 3000u}) {
        // The reader works with presentation times, which include the preroll. It is added to the
        // wanted play time here and taken off again below.
        reader.seekByTime(target + m.getPreroll());
        ASSERT_EQ(0, reader.nextFragment());
        // Signed, so that landing before the end of the preroll gives a negative time and not a
        // huge one.
        const int64_t t = static_cast<int64_t>(reader.getPresentationTime()) - m.getPreroll();
        // A seek lands on the start of a packet, not on an exact time, so a distance of up to 400
        // ms is accepted.
        EXPECT_NEAR(static_cast<double>(target), static_cast<double>(t), 400.0) << target;
    }
}

// Runs the asfdump program from the build directory, which has to be built before this test. It
// checks the same file through the tool's printed text.
TEST_F(ASFMadeFileTest, DumpToolPrintsHeaderTagsAndFragments)
{
    const std::string out =
        captureCommand(std::string(QRN_BINARY_DIR) + "/bin/asfdump " + s_Dir + "/tagged.wma --packets");
    EXPECT_NE(std::string::npos, out.find("flags: 0x07\n")) << out.substr(0, 400);
    EXPECT_NE(std::string::npos, out.find("format 0x0161, 2 channels, 44100 Hz"));
    EXPECT_NE(std::string::npos, out.find("title: Tone\n"));
    EXPECT_NE(std::string::npos, out.find("cover: F/r:"));
    EXPECT_NE(std::string::npos, out.find(" first\n"));
    // The last "end of data" must lie exactly at the end of the output: nothing may be printed
    // after it, and a missing line fails as well.
    EXPECT_EQ(out.size() - std::string("end of data\n").size(), out.rfind("end of data\n"));
}
