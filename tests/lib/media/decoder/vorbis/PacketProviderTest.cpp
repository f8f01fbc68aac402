// The Vorbis packet provider in synchronous mode over files made by oggenc:
// the audio packets, their granules and the last granule must equal what
// libogg reads; containers group packets of one page and widen their sizes;
// a packet larger than the ring makes the stream unusable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/vorbis/AudioPacketAccessor.h"
#include "lib/media/decoder/vorbis/PacketProvider.h"
#include "tests/lib/media/demux/MemoryReader.h"
#include "tests/lib/media/demux/ogg/LiboggReference.h"
#include "tests/lib/media/demux/ogg/VorbisFiles.h"

using qrn::common::types::BufferDescriptor;
using namespace qrn::media::decoder::vorbis;
using qrn::media::demux::ogg::test::makeVorbis;
using qrn::media::demux::ogg::test::readFile;
using qrn::media::demux::ogg::test::RefPacket;
using qrn::media::demux::ogg::test::liboggPackets;

namespace {

// Owns what the provider works on. owner, file, ring and text must stay declared before provider:
// members are built in declaration order and destroyed in reverse, and the provider receives
// pointers to all four.
struct Provider {
    Provider(std::vector<uint8_t> bytes, uint32_t ringSize)
        : file(std::move(bytes)), ring(ringSize),
          provider(&file, ring.data(), ringSize, BufferDescriptor<char>(text, sizeof text), &owner)
    {
        // No worker is ever posted here, so packets have to be produced inside the calls of the
        // test thread.
        provider.setSynchronousMode(true);
    }
    // Every packet the provider delivers from here on.
    std::vector<RefPacket> drain(std::vector<uint32_t>* widths = nullptr)
    {
        std::vector<RefPacket> out;
        // One container can hold several packets, and a null container ends the loop. The bytes
        // are copied out before releaseAudioPacket() gives the container back, so the result does
        // not depend on ring memory that later reads may overwrite.
        while (PacketContainer* container = provider.getNextPacket()) {
            if (widths != nullptr)
                widths->push_back(container->getWidth());
            AudioPacketAccessor accessor;
            accessor.set(container);
            // set() already stands on the first packet, so it is read before next() is called.
            do {
                out.push_back({std::vector<uint8_t>(accessor.getBuffer(),
                                                    accessor.getBuffer() + accessor.getSize()),
                               accessor.getGranulePos()});
            } while (accessor.next());
            provider.releaseAudioPacket();
        }
        return out;
    }
    qrn::media::common::Loggable owner{"test.vorbis", 0};
    qrn::media::demux::test::MemoryReader file;
    std::vector<uint8_t> ring;
    char text[580];
    PacketProvider provider;
};

} // namespace

TEST(PacketProvider, DeliversTheAudioPacketsThatLiboggReads)
{
    for (int channels : {1, 2, 6}) {
        std::vector<uint8_t> file =
            readFile(makeVorbis("provider" + std::to_string(channels), "-q 3", channels, 4));
        std::vector<RefPacket> expected = liboggPackets(file);
        // Also guards expected.back() below, which is undefined on an empty vector.
        ASSERT_GT(expected.size(), 20u);
        Provider p(file, 262144);
        ASSERT_TRUE(p.provider.parseMetadata());
        EXPECT_EQ(p.provider.getVorbisInfo()->channels, channels);
        EXPECT_EQ(p.provider.getVorbisInfo()->rate, 44100);
        // The last granule must be known straight after the metadata, before a single audio packet
        // is taken.
        EXPECT_EQ(p.provider.getLastGranule(), expected.back().granule);
        // A Vorbis stream starts with three header packets. libogg lists them at indexes 0 to 2
        // while the provider keeps them back, so the first audio packet is the fourth, and got[i]
        // pairs with expected[i + 3].
        EXPECT_EQ(p.provider.getFirstPacketNumber(), 4);
        std::vector<RefPacket> got = p.drain();
        ASSERT_EQ(got.size() + 3, expected.size()) << channels;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(got[i].bytes == expected[i + 3].bytes) << i;
            ASSERT_EQ(got[i].granule, expected[i + 3].granule) << i;
        }
        // Running out of packets is a normal end and must not mark the stream unusable.
        EXPECT_TRUE(p.provider.isUsable());
    }
}

TEST(PacketProvider, SeekToADataOffsetRestartsAtThatPage)
{
    std::vector<uint8_t> file = readFile(makeVorbis("providerseek", "-q 3", 2, 4));
    std::vector<RefPacket> expected = liboggPackets(file);
    Provider p(file, 262144);
    ASSERT_TRUE(p.provider.parseMetadata());
    // Taken before drain(), which moves the reading on to the end of the file.
    uint64_t start = p.provider.getLogicalPosition();
    std::vector<RefPacket> all = p.drain();
    // The seek starts from a fully drained provider, so it must also undo the end-of-stream state.
    ASSERT_TRUE(p.provider.seekTo(static_cast<int64_t>(start)));
    std::vector<RefPacket> again = p.drain();
    // Reading from the data start may begin one page later when the setup
    // header shares its page; the tail must match either way.
    ASSERT_FALSE(again.empty());
    EXPECT_TRUE(again.back().bytes == all.back().bytes);
    EXPECT_FALSE(p.provider.seekTo(static_cast<int64_t>(file.size()) + 1));
}

TEST(PacketProvider, RingTooSmallForAPacketMakesTheStreamUnusable)
{
    std::vector<uint8_t> file = readFile(makeVorbis("providersmall", "-q 3", 2, 2));
    Provider p(file, 1024);
    // Fails while the headers are being parsed, before any audio packet is asked for.
    EXPECT_FALSE(p.provider.parseMetadata());
    EXPECT_FALSE(p.provider.isUsable());
}

TEST(AudioPacketAccessor, GroupsPacketsOfOnePageAndWidensSizes)
{
    PacketContainer container;
    AudioPacketAccessor writer;
    writer.set(&container);
    std::vector<uint8_t> memory(5000);
    uint8_t* at = memory.data();
    // at moves on with each packet, keeping them contiguous; after the loop it points to offset
    // 1000, where the 300-byte packet goes.
    for (int i = 0; i < 10; ++i, at += 100)
        ASSERT_TRUE(writer.append(960, 4096, at, 100, false));
    // The width is the number of bytes per stored size. 100 fits in one byte, but 300 exceeds 255
    // and widens the sizes of the whole container to two.
    EXPECT_EQ(container.getWidth(), 1);
    ASSERT_TRUE(writer.append(960, 4096, at, 300, true));
    EXPECT_EQ(container.getWidth(), 2);
    EXPECT_FALSE(writer.append(961, 4096, at + 300, 10, false)); // another page
    EXPECT_FALSE(writer.append(960, 4096, at + 301, 10, false)); // not contiguous
    // 10 * 100 + 300: the two refused packets must leave the container as it was.
    EXPECT_EQ(writer.getContainerBufferSize(), 1300u);

    AudioPacketAccessor reader;
    reader.set(&container);
    // Counting starts at 1 for the packet set() stands on. getEOS() is tested before next(), so
    // the loop stops while still on the last packet; one more next() would let go of the
    // container, as the final checks show, and the size and buffer could not be examined.
    int packets = 1;
    while (reader.getEOS() == 0 && reader.next())
        ++packets;
    EXPECT_EQ(packets, 11);
    EXPECT_EQ(reader.getSize(), 300u);
    EXPECT_EQ(reader.getBuffer(), memory.data() + 1000);
    EXPECT_EQ(reader.getEOS(), 4);
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.hasValidContainer());

    // 20 small packets fill more than a uint16 size area holds.
    PacketContainer full;
    // The same accessor can move on to another container; set() starts it afresh there.
    writer.set(&full);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writer.append(960, 4096, memory.data() + 100 * i, 100, false));
    // The packet is contiguous and on the same page, so only its size can refuse it: 21 two-byte
    // sizes would need 42 bytes, while the 11 above needed just 22. The width must still be 1
    // afterwards, as a refused append may not leave the sizes half converted.
    EXPECT_FALSE(writer.append(960, 4096, memory.data() + 2000, 300, false));
    EXPECT_EQ(full.getWidth(), 1);
}
