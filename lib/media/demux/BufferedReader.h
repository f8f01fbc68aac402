// A Reader over a window of another Reader with a read cache in memory that
// its creator lends: the file-system player's tag reading puts one over each
// file so that the many small field reads of the tag readers cost few reads
// of the medium. A read that misses reloads the cache around the block with
// up to a quarter of the buffer as margin in the direction of travel.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux {

class BufferedReader : public Reader {
public:
    // Byte 0 of this reader is byte `start` of the source; its size is
    // `length`. The buffer is clamped to the length.
    BufferedReader(Reader* source, qrn::common::types::BufferDescriptor<uint8_t> buffer, int64_t start,
                   int64_t length);

    // Delivers at most one buffer's worth per call.
    uint32_t read(int64_t position, void* buffer, uint32_t length) override;
    int64_t getSize() override { return m_RangeSize; }
    bool describe(LocatorBuilder& builder) override;

private:
    void changeBufferStart(int64_t newStart);
    // One source read into the cache at `offset`; the count that arrived.
    uint32_t fill(int64_t position, uint32_t offset, uint32_t length);

    Reader* m_Source;
    uint8_t* m_Buffer;
    uint32_t m_BufferSize;
    int64_t m_RangeStart;
    int64_t m_RangeSize;
    int64_t m_CacheStart;
    uint32_t m_CacheFill;
};

}}}
