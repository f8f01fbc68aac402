// libFuzzer target over the Ogg page reader: the input is a stream of pages
// read packet by packet through buffers of changing size, with skips, the
// search for the last granule and the payload sequence over the same bytes.
#include <cstdint>
#include <vector>

#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/fuzz/FuzzInput.h"
#include "lib/media/demux/ogg/OggDepacketizer.h"
#include "lib/media/demux/ogg/OggSequence.h"

using namespace qrn::media::demux;
using namespace qrn::media::demux::ogg;
using qrn::common::types::BufferDescriptor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::BytesReader file(data, size);
    try {
        SequentialReader source(&file, 0, file.getSize());
        OggDepacketizer depacketizer(&source);
        OggPacket packet;
        std::vector<uint8_t> area(70000);
        for (uint32_t round = 0; round < 100000; ++round) {
            // Room between 1 and 4096 bytes; every seventh round skips.
            uint32_t room = 1 + (round * 2654435761u) % 4096;
            if (round % 7 == 3 && packet.m_Data.isEmpty()) {
                depacketizer.skipPacketBytes(room * 3, packet);
                continue;
            }
            BufferDescriptor<uint8_t> destination(area.data(), room + packet.m_Data.getSize());
            if (!depacketizer.getPacket(destination, packet))
                break;
            uint64_t page = 0;
            uint32_t offset = 0;
            packet.locateFirstUnconsumed(page, offset);
            packet.m_Data.advance(packet.m_Data.getSize() / 2);
            if (packet.m_IsComplete)
                packet.m_Data.advance(packet.m_Data.getSize());
        }
    } catch (const FormatError&) {
    }
    try {
        SequentialReader source(&file, 0, file.getSize());
        OggDepacketizer depacketizer(&source);
        depacketizer.findLastGranule(0, static_cast<uint32_t>(size));
    } catch (const FormatError&) {
    }
    try {
        SequentialReader source(&file, 0, file.getSize());
        OggSequence sequence(&source);
        uint8_t buffer[1000];
        while (sequence.read(buffer, 300) > 0 && sequence.skip(700) > 0) {
        }
    } catch (const FormatError&) {
    }
    return 0;
}
