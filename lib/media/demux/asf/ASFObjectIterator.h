// Walks the ASF objects of a region of a file (a 16-byte GUID and a 64-bit
// size, then the payload) and gives access to the current object's payload.
// A nested iterator walks the children of the outer one's current object.
// The ASF demuxer uses it for the header and the file-system player's tag
// reading through the demuxer.
#pragma once

#include <cstdint>

#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/asf/ASFGuids.h"

namespace qrn { namespace media { namespace demux {

class Reader;

namespace asf {

class ASFObjectIterator {
public:
    ASFObjectIterator(Reader* file, int64_t start, int64_t length);
    // Walks the outer iterator's current payload from its current position.
    explicit ASFObjectIterator(ASFObjectIterator& outer);

    // Moves to the next object; false when the walk is over.
    bool next();

    const ASFGuid& getGuid() const { return m_Guid; }
    // Reads min(n, payload left) bytes; throws FormatError when the file
    // ends first.
    uint32_t readExact(void* destination, uint32_t n) { return m_Payload.readExact(destination, n); }
    int64_t skip(int64_t n) { return m_Payload.skip(n); }
    // The next min(n, left) payload bytes; the payload goes on behind them.
    SequentialReader take(int64_t n);
    SequentialReader& getPayload() { return m_Payload; }

private:
    Reader* m_File;
    int64_t m_Position;
    int64_t m_Remaining;
    ASFGuid m_Guid;
    SequentialReader m_Payload;
};

}}}}
