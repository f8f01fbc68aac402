// The Ogg page reader on pages built byte by byte (empty pages, long packets,
// small buffers, muxed streams, garbage) and on files made by oggenc, whose
// packets must equal those that libogg extracts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/ogg/OggDepacketizer.h"
#include "lib/media/demux/ogg/OggSequence.h"
#include "tests/lib/media/demux/MemoryReader.h"
#include "tests/lib/media/demux/ogg/LiboggReference.h"
#include "tests/lib/media/demux/ogg/OggPages.h"
#include "tests/lib/media/demux/ogg/VorbisFiles.h"

using qrn::common::types::BufferDescriptor;
using namespace qrn::media::demux;
using namespace qrn::media::demux::ogg;
using qrn::media::demux::ogg::test::appendPage;
using qrn::media::demux::ogg::test::PageSpec;
using qrn::media::demux::ogg::test::makeVorbis;
using qrn::media::demux::ogg::test::readFile;

namespace {

// Chains the source, the page reader's input and the depacketizer for one byte vector. Each part
// holds a pointer to the one before it, so a Stream must stay where it was built; a copy would
// still point into the old object.
struct Stream {
    explicit Stream(std::vector<uint8_t> bytes, uint32_t chunk = 0xFFFFFFFFu)
        : reader(std::move(bytes), chunk), sequence(&reader, 0, reader.getSize()),
          depacketizer(&sequence)
    {
    }
    // Reads whole packets through a buffer of `room` bytes, consuming each
    // part as it arrives.
    std::vector<std::vector<uint8_t>> packets(uint32_t room = 70000)
    {
        // Packets are gathered in `current` because a packet may come in several parts. `room`
        // must be at least 255: a full segment that doesn't fit comes back as an empty, incomplete
        // part, and this loop would then repeat without end.
        std::vector<std::vector<uint8_t>> result;
        std::vector<uint8_t> area(room), current;
        // One OggPacket serves all the calls, since the depacketizer continues from the state left
        // in it.
        OggPacket packet;
        for (;;) {
            BufferDescriptor<uint8_t> destination(area.data(), room);
            // At the end of the stream a packet still being gathered in `current` is dropped, so a
            // cut file yields only its complete packets.
            if (!depacketizer.getPacket(destination, packet))
                return result;
            current.insert(current.end(), packet.m_Data.getData(),
                           packet.m_Data.getData() + packet.m_Data.getSize());
            // Marks the part as consumed before the next call gets a fresh view of the same area.
            packet.m_Data.advance(packet.m_Data.getSize());
            if (packet.m_IsComplete) {
                result.push_back(current);
                current.clear();
            }
        }
    }
    // The declaration order is the order of construction: reader, then sequence, then
    // depacketizer. Reordering these would pass on a pointer to a member not yet built, and
    // getSize() would run on it.
    qrn::media::demux::test::MemoryReader reader;
    SequentialReader sequence;
    OggDepacketizer depacketizer;
};

// libogg's packets of a whole file.
std::vector<std::vector<uint8_t>> referencePackets(const std::vector<uint8_t>& file)
{
    // Drops the granules, so that the result compares directly with Stream::packets().
    std::vector<std::vector<uint8_t>> result;
    for (auto& packet : qrn::media::demux::ogg::test::liboggPackets(file))
        result.push_back(packet.bytes);
    return result;
}

} // namespace

TEST(OggDepacketizer, PacketsOfAnOggencFileEqualLibogg)
{
    std::vector<uint8_t> file = readFile(makeVorbis("plain", "-q 2"));
    std::vector<std::vector<uint8_t>> expected = referencePackets(file);
    // Guards against a comparison of two empty or nearly empty lists, which would pass without
    // proving anything.
    ASSERT_GT(expected.size(), 10u);
    // Short reads of the source and a buffer that holds one segment at a
    // time must not change the packets.
    for (uint32_t chunk : {0xFFFFFFFFu, 1000u, 7u}) {
        for (uint32_t room : {70000u, 255u}) {
            Stream stream(file, chunk);
            EXPECT_EQ(stream.packets(room), expected) << chunk << " " << room;
        }
    }
}

TEST(OggDepacketizer, EmptyPageBetweenPagesIsPassedOver)
{
    std::vector<uint8_t> bytes;
    // The values are lacing, flags, granule, serial and fill. Flag 2 marks the first page of a
    // stream, 1 a page that continues a packet, and 4 the last page.
    appendPage(bytes, {{10}, 2, 0, 1, 1});
    // No segments and no body, but a granule of its own: the page must yield no packet and must
    // not end the reading.
    appendPage(bytes, {{}, 0, 77, 1, 0});
    appendPage(bytes, {{20}, 0, 5, 1, 50});
    Stream stream(bytes);
    auto packets = stream.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].size(), 20u);
    // The fill of 50 shows that these bytes come from the third page.
    EXPECT_EQ(packets[1][0], 50);
}

TEST(OggDepacketizer, PacketOverFourPagesKeepsThreePagesAndLocatesBytes)
{
    // A packet of 255 + 255 + 255 + 10 bytes, one segment per page, after a
    // 5-byte packet on the first page.
    std::vector<uint8_t> bytes;
    // The header takes 27 bytes and two lacing values, the body 260, so the second page starts at
    // 289. That one takes 27 + 1 + 255 = 283 bytes, which puts the third at 572.
    appendPage(bytes, {{5, 255}, 2, -1, 1, 0});
    size_t second = bytes.size();
    appendPage(bytes, {{255}, 1, -1, 1, 0});
    size_t third = bytes.size();
    appendPage(bytes, {{255}, 1, -1, 1, 0});
    appendPage(bytes, {{10}, 1, 99, 1, 0});
    Stream stream(bytes);
    std::vector<uint8_t> area(2000);
    BufferDescriptor<uint8_t> destination(area.data(), 2000);
    OggPacket packet;
    ASSERT_TRUE(stream.depacketizer.getPacket(destination, packet));
    EXPECT_EQ(packet.m_PacketNumber, 1u);
    packet.m_Data.advance(5);
    destination = BufferDescriptor<uint8_t>(area.data(), 2000);
    ASSERT_TRUE(stream.depacketizer.getPacket(destination, packet));
    EXPECT_TRUE(packet.m_IsComplete);
    EXPECT_EQ(packet.m_PacketNumber, 2u);
    EXPECT_EQ(packet.m_Data.getSize(), 775u);
    // The packet lies on four pages but only the first three are recorded, which is enough to
    // locate its first 765 bytes.
    ASSERT_EQ(packet.m_PageCount, 3u);
    EXPECT_EQ(packet.m_Pages[0].m_PagePosition, 0u);
    // The body offset counts from the start of the page's body, and the 5-byte packet comes first
    // there.
    EXPECT_EQ(packet.m_Pages[0].m_BodyOffset, 5u);

    uint64_t page = 0;
    uint32_t offset = 0;
    packet.m_Data.advance(100);
    ASSERT_TRUE(packet.locateFirstUnconsumed(page, offset));
    EXPECT_EQ(page, 0u);
    // 100 bytes consumed, after the 5 bytes of the earlier packet.
    EXPECT_EQ(offset, 105u);
    packet.m_Data.advance(300);
    ASSERT_TRUE(packet.locateFirstUnconsumed(page, offset));
    EXPECT_EQ(page, second);
    // 400 bytes are consumed by now. The first page held 255 of them, so the position is 400 - 255
    // = 145 in the second page's body.
    EXPECT_EQ(offset, 145u);
    packet.m_Data.advance(300);
    ASSERT_TRUE(packet.locateFirstUnconsumed(page, offset));
    EXPECT_EQ(page, third);
    // 700 bytes consumed, less the 510 on the first two pages.
    EXPECT_EQ(offset, 190u);
}

TEST(OggDepacketizer, SegmentLargerThanTheRoomLeavesThePacketIncomplete)
{
    std::vector<uint8_t> bytes;
    appendPage(bytes, {{255, 20}, 2, 0, 1, 3});
    Stream stream(bytes);
    uint8_t area[300];
    BufferDescriptor<uint8_t> destination(area, 100);
    OggPacket packet;
    // The first segment has 255 bytes and the room is 100. Segments are not split, so the call
    // succeeds with no data instead of reporting the end of the stream.
    ASSERT_TRUE(stream.depacketizer.getPacket(destination, packet));
    EXPECT_TRUE(packet.m_Data.isEmpty());
    EXPECT_FALSE(packet.m_IsComplete);
    // A larger view of the same area lets the same packet be read from its start: 255 + 20 = 275
    // bytes, with the fill value 3 first.
    destination = BufferDescriptor<uint8_t>(area, 300);
    ASSERT_TRUE(stream.depacketizer.getPacket(destination, packet));
    EXPECT_EQ(packet.m_Data.getSize(), 275u);
    EXPECT_TRUE(packet.m_IsComplete);
    EXPECT_EQ(area[0], 3);
}

TEST(OggDepacketizer, LastPageFlagComesWithThePacketThatEndsThePage)
{
    std::vector<uint8_t> bytes;
    // Two 4-byte packets on one page that carries the last-page flag. A caller that saw the flag
    // with the first packet would stop too early.
    appendPage(bytes, {{4, 4}, 4, 8, 1, 0});
    Stream stream(bytes);
    uint8_t area[100];
    OggPacket packet;
    BufferDescriptor<uint8_t> destination(area, 100);
    ASSERT_TRUE(stream.depacketizer.getPacket(destination, packet));
    EXPECT_EQ(packet.m_Flags & OggPacket::FlagLastPage, 0);
    packet.m_Data.advance(4);
    destination = BufferDescriptor<uint8_t>(area, 100);
    ASSERT_TRUE(stream.depacketizer.getPacket(destination, packet));
    EXPECT_EQ(packet.m_Flags & OggPacket::FlagLastPage, OggPacket::FlagLastPage);
    packet.m_Data.advance(4);
    destination = BufferDescriptor<uint8_t>(area, 100);
    EXPECT_FALSE(stream.depacketizer.getPacket(destination, packet));
    // The failed call also clears the page records of the packet before it.
    EXPECT_EQ(packet.m_PageCount, 0u);
}

TEST(OggDepacketizer, MalformedStreamsThrowFormatError)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<uint8_t> muxed, garbage(200000, 'x');
    appendPage(muxed, {{10}, 2, 0, 1, 0});
    appendPage(muxed, {{10}, 2, 0, 2, 0});
    // A valid page follows the 200000 junk bytes, so the error shows that the search for the sync
    // word gives up before it gets that far.
    appendPage(garbage, {{10}, 2, 0, 1, 0});
    for (const Case& c : {Case{"muxed", muxed, "Ogg stream is muxed"},
                          Case{"garbage", garbage, "Couldn't find Ogg sync word."}}) {
        Stream stream(c.bytes);
        try {
            stream.packets();
            // Reached only when nothing was thrown. An exception of another type passes the catch
            // below and fails the test through gtest.
            ADD_FAILURE() << c.name;
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

TEST(OggDepacketizer, TruncatedAndDamagedFilesEndCleanly)
{
    std::vector<uint8_t> file = readFile(makeVorbis("cut", "-q 0"));
    size_t total = referencePackets(file).size();
    // The cuts fall inside the first page header (27 bytes and the lacing), inside the first
    // packet, in the middle, and one byte before the end, where only the last packet is lost.
    for (size_t cut : {size_t(10), size_t(40), file.size() / 2, file.size() - 1}) {
        Stream stream(std::vector<uint8_t>(file.begin(), file.begin() + cut));
        EXPECT_LT(stream.packets().size(), total) << cut;
    }
    // A wrong checksum is not looked at; flipped body bytes reach the packet.
    std::vector<uint8_t> damaged = file;
    // The checksum fills bytes 22 to 25 of a page header, after the sync word, version, flags,
    // granule, serial and sequence number.
    damaged[22] ^= 0xFF;
    damaged[file.size() / 2] ^= 0xFF;
    Stream stream(damaged);
    // Only the count is compared, since the changed byte alters a packet's contents.
    EXPECT_EQ(stream.packets().size(), total);
}

TEST(OggDepacketizer, SkipPacketBytesSkipsWholeSegmentsOnly)
{
    std::vector<uint8_t> bytes;
    // One packet of 255 + 255 + 255 + 100 = 865 bytes runs over both pages; a 7-byte packet
    // follows it.
    appendPage(bytes, {{255, 255}, 2, 0, 1, 0});
    appendPage(bytes, {{255, 100, 7}, 1, 0, 1, 9});
    Stream stream(bytes, 3);
    OggPacket packet;
    // Two segments make 510; a third would make 765, over the 700 asked for.
    EXPECT_EQ(stream.depacketizer.skipPacketBytes(700, packet), 510u);
    // Takes the 255-byte segment that opens the second page. The 100-byte one after it would make
    // 355, over 300.
    EXPECT_EQ(stream.depacketizer.skipPacketBytes(300, packet), 255u);
    EXPECT_FALSE(packet.m_IsComplete);
    // The next segment has 100 bytes and would fit into 200, yet the expected result is 0: a
    // request below 255 skips nothing, whatever the segment's real size.
    EXPECT_EQ(stream.depacketizer.skipPacketBytes(200, packet), 0u); // below one segment
    uint8_t area[200];
    BufferDescriptor<uint8_t> destination(area, 200);
    ASSERT_TRUE(stream.depacketizer.getPacket(destination, packet));
    EXPECT_TRUE(packet.m_IsComplete);
    EXPECT_EQ(packet.m_Data.getSize(), 100u);
    // The second page's body starts at 9 and its first 255 bytes were skipped: 264 mod 256 = 8.
    EXPECT_EQ(area[0], static_cast<uint8_t>(9 + 255));
}

TEST(OggDepacketizer, FindLastGranuleTakesThePageOfTheLastPacket)
{
    std::vector<uint8_t> file = readFile(makeVorbis("granule", "-q 2"));
    Stream stream(file);
    stream.depacketizer.findLastGranule(0, static_cast<uint32_t>(file.size()));
    // The last packets begin on the last page (the 3 s file is short).
    EXPECT_GT(stream.depacketizer.getLastGranule(), 44100 * 2);
    // A Vorbis granule counts samples per channel, so 3 s at 44100 Hz end at 132300 at most, and
    // the bound itself is allowed.
    EXPECT_LE(stream.depacketizer.getLastGranule(), 44100 * 3);
}

TEST(OggSequence, ReadKeepsTheRestOfALargeSegmentPending)
{
    std::vector<uint8_t> bytes;
    // 520 body bytes, then 5 on the next page. OggSequence joins the bodies and pays no heed to
    // packet ends.
    appendPage(bytes, {{255, 255, 10}, 2, 0, 1, 0});
    appendPage(bytes, {{5}, 0, 0, 1, 0});
    qrn::media::demux::test::MemoryReader reader(bytes);
    SequentialReader source(&reader, 0, reader.getSize());
    OggSequence sequence(&source);
    uint8_t out[600];
    // Ends 45 bytes into the second segment; the other 210 must be kept for the next call. Byte
    // 299 is 299 mod 256 = 43.
    EXPECT_EQ(sequence.read(out, 300), 300u);
    EXPECT_EQ(out[299], static_cast<uint8_t>(299));
    EXPECT_EQ(sequence.skip(200), 200);
    // The position is 500, so 20 bytes of the first page and 5 of the second remain. A read larger
    // than the rest returns what there is, and the next one returns 0.
    EXPECT_EQ(sequence.read(out, 600), 25u);
    EXPECT_EQ(out[0], static_cast<uint8_t>(500));
    EXPECT_EQ(out[20], 0); // the second page's body
    EXPECT_EQ(sequence.read(out, 10), 0u);
}
