// The block cache between a base reader (a local file or a network location)
// and a player: keeps one window of the source in a buffer that the caller
// lends, serves small reads from it, doubles the window while the file is
// read in order (up to the buffer's capacity) and lets reads of a block or
// more go straight into the caller's memory. Over an asynchronous source the
// window fills in the background and only bytes that have arrived are used.
// The decoder thread puts one in front of every job's base reader.
#pragma once

#include <cstdint>

#include "lib/media/demux/AsyncReader.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux {

class ReblockReader : public Reader {
public:
    // Neither the source nor the buffer is owned; both outlive the reader.
    ReblockReader(Reader* source, const ByteBuffer& buffer, uint32_t blockSize);

    uint32_t read(int64_t position, void* buffer, uint32_t length) override;
    int64_t getSize() override { return m_Source->getSize(); }
    bool describe(LocatorBuilder& builder) override { return m_Source->describe(builder); }

private:
    // Copies what the window holds at `position` into the caller's buffer.
    void serveHit(int64_t position, ByteBuffer& caller);
    // Fetches the rest from the source, through a new window or directly.
    void serveMiss(int64_t position, ByteBuffer& caller);
    void readDirect(int64_t position, ByteBuffer& caller);
    // Reads from a synchronous source until `need` bytes are there or it ends.
    void fillFromSource(int64_t position, uint8_t* destination, uint32_t space, uint32_t need);
    void updateValidBytes(uint32_t need);

    Reader* m_Source;
    AsyncReader* m_AsyncSource;
    ByteBuffer m_Buffer;
    int64_t m_WindowStart;
    uint32_t m_BlockSize;
    uint32_t m_WindowSize;
    uint32_t m_ValidBytes;
};

}}}
