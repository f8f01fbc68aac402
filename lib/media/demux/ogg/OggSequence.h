// A Sequence over the packet payload of an Ogg stream with the page framing
// removed, so that data spread over several pages (a picture inside a Vorbis
// comment header) reads as one run. Packet boundaries are not marked. Cover
// locator chains put it over the file's range that starts at a page.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/demux/Sequence.h"
#include "lib/media/demux/ogg/OggDepacketizer.h"

namespace qrn { namespace media { namespace demux { namespace ogg {

class OggSequence : public Sequence {
public:
    explicit OggSequence(Sequence* source);

    uint32_t read(void* destination, uint32_t n) override;
    int64_t skip(int64_t n) override;
    bool describe(LocatorBuilder& builder) override;

private:
    uint32_t takePending(uint8_t* destination, uint32_t n);
    bool getPacket(qrn::common::types::BufferDescriptor<uint8_t>& destination);

    Sequence* m_Source;
    OggDepacketizer m_Depacketizer;
    OggPacket m_Packet;
    uint8_t m_PendingArea[255];
    qrn::common::types::BufferDescriptor<uint8_t> m_PendingSegmentBuffer;
};

}}}}
