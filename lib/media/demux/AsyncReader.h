// A Reader whose data arrives in the background, such as the HTTP file
// reader: startRead starts filling a buffer, and the block cache in front of
// it uses the bytes as they arrive (getValidBytes, waitForReadData) while the
// rest is still on its way. read is the blocking form of the two steps.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux {

typedef qrn::common::types::BufferDescriptor<uint8_t> ByteBuffer;

class AsyncReader : public Reader {
public:
    uint32_t read(int64_t position, void* buffer, uint32_t length) override
    {
        ByteBuffer destination(static_cast<uint8_t*>(buffer), length);
        startRead(position, destination);
        return waitForReadData(length);
    }

    // Starts filling the buffer from the position in the background; replaces
    // a request still running. The buffer stays the caller's and must stay
    // valid until the request has ended or been replaced.
    virtual void startRead(int64_t position, ByteBuffer& buffer) = 0;
    // Waits until at least `minimum` bytes of the current request have
    // arrived or the request has ended; returns the bytes that arrived.
    virtual uint32_t waitForReadData(uint32_t minimum) = 0;
    // Bytes of the current request that have arrived, without waiting.
    virtual uint32_t getValidBytes() = 0;
    // True while the current request still runs.
    virtual bool isReading() = 0;
    // Ends the current request and every later one at once: a waiting
    // waitForReadData throws IOError, and so does every later read. Any
    // thread (ReadAbort calls it while another thread waits in a read).
    virtual void abort() = 0;
};

}}}
