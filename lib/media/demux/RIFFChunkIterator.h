// Walks the chunks of a RIFF container (WAV files) over a Reader: each chunk
// is an id, a little-endian size, the payload and a pad byte after an odd
// size. A chunk whose size runs past the window being walked is cut to it,
// so truncated files still give what they hold. The WAV parser and the
// file-system player's tag reading use it.
#pragma once

#include <cstdint>

#include "lib/media/demux/SequentialReader.h"

namespace qrn { namespace media { namespace demux {

class Reader;

class RIFFChunkIterator {
public:
    // Chunk ids: the four id bytes read as a little-endian number.
    static constexpr uint32_t fourCC(const char (&id)[5])
    {
        return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
               static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
    }

    // The window [start, start + length) of the file; no current chunk.
    RIFFChunkIterator(Reader* file, uint64_t start, uint64_t length);
    // Walks the rest of the parent's current payload.
    explicit RIFFChunkIterator(const RIFFChunkIterator& parent, bool child);

    // Moves to the next chunk; false when no whole header is left. A header
    // the file cannot deliver throws FormatError.
    bool next();
    // Continues the walk inside the current payload from its read point,
    // then with what followed the chunk.
    void descend();

    uint32_t getChunkId() const { return m_ChunkId; }
    uint64_t getPayloadOffset() const { return static_cast<uint64_t>(m_Payload.getPosition()); }
    uint64_t getPayloadSize() const { return static_cast<uint64_t>(m_Payload.getRemaining()); }
    // Reads up to `size` bytes of the payload (fewer only at its end).
    uint32_t read(void* buffer, uint32_t size);
    void skip(uint64_t count) { m_Payload.skip(static_cast<int64_t>(count)); }

private:
    Reader* m_File;
    uint64_t m_Position;
    uint64_t m_Remaining;
    uint32_t m_ChunkId = 0;
    bool m_Pad = false;
    SequentialReader m_Payload;
};

}}}
