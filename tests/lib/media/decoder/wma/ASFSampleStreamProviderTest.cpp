// The WMA read-ahead over a real WMA file: it hands over every fragment of the
// stream in order, and is worth posting to the worker only for a batch (a
// quarter of its slots or of its ring free), not after each slot the player
// releases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/media/decoder/wma/ASFSampleStreamProvider.h"
#include "lib/media/demux/FileHandleReader.h"
#include "lib/media/demux/asf/ASFDemuxer.h"
#include "lib/media/demux/asf/ASFObjectIterator.h"
#include "lib/media/demux/asf/ASFPacketReader.h"
#include "tests/support/ChildProcess.h"

using namespace qrn::media::demux::asf;
using qrn::media::decoder::wma::ASFSampleStreamProvider;

TEST(ASFSampleStreamProviderTest, RunsInBatchesAndHandsOverEveryFragment)
{
    qrn::test::TempDir dir;
    const std::string path = dir.path() + "/tone.wma";
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=60:sample_rate=44100' "
                              "-ac 2 -c:a wmav2 -b:a 128k " + path).c_str()));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    qrn::media::demux::FileHandleReader file(fd);
    char text[580];
    ASFDemuxer demux({text, sizeof text});
    ASFObjectIterator objects(&file, 0, file.getSize());
    demux.readMetadata(objects);
    const ASFStreamInfo& stream = demux.getStream();
    ASFPacketReader packets(&file, demux.getDataDescription(), demux.getDuration(), demux.getPreroll());
    packets.setMaxChunk(stream.m_BlockAlign);
    std::vector<uint8_t> ring(263680);
    ASFSampleStreamProvider provider(ring.data(), static_cast<uint32_t>(ring.size()), &packets,
                                     demux.getPreroll(), demux.getDuration(), stream.m_StreamNumber);

    // The player's part, without the kit: post when worth it, take a slot.
    uint32_t posts = 0;
    uint32_t slots = 0;
    uint64_t bytes = 0;
    for (;;) {
        if (provider.shouldRun()) {
            provider.run();
            ++posts;
        }
        ASSERT_TRUE(provider.hasFilledSlots()) << "after " << slots << " slots";
        ASFSampleStreamProvider::Slot& slot = provider.getPacket();
        if (slot.m_Kind != ASFSampleStreamProvider::k_Data) {
            EXPECT_EQ(ASFSampleStreamProvider::k_End, slot.m_Kind);
            break;
        }
        while (slot.m_Size > 0) {
            const uint8_t* data = nullptr;
            const uint32_t n = provider.getPacketData(&data);
            bytes += n;
            provider.consumePacketData(n);
        }
        provider.releasePacket();
        ++slots;
    }
    ::close(fd);
    // A minute of audio at 128 kbit/s, all of it handed over.
    EXPECT_GT(bytes, 60u * 128000 / 8 * 9 / 10);
    EXPECT_GT(slots, 4 * ASFSampleStreamProvider::SLOTS);
    // Every run after the first fills at least a quarter of the slots or of
    // the ring's bytes.
    const uint64_t bySlots = slots / (ASFSampleStreamProvider::SLOTS / 4);
    const uint64_t byBytes = bytes / (ring.size() / 4);
    EXPECT_LE(posts, bySlots + byBytes + 2) << slots << " slots, " << bytes << " bytes";
}
