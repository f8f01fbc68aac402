// The reference-counted byte buffer in which a received event travels from
// the transport thread to every delivery queue that wants it, and in which a
// payload waits for the TCP send thread. Header and data are one heap block;
// whoever drops the count from 1 to 0 frees it. The first 32-bit word of the
// data is the event id of a buffered event.
#pragma once

#include <atomic>
#include <cstdint>

#include "communication/client/WireWords.h"

namespace qrn { namespace communication { namespace client {

struct Buffer {
    std::atomic<int32_t> refCount;
    uint32_t length;        // bytes used
    uint32_t receiveTick;   // platform tick (ms) when the transport received it
    uint32_t capacity;      // bytes of the data area (rounded up to 4 in memory)

    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    // The event id of the buffered event; 0 when fewer than 4 bytes are used.
    uint32_t eventId() const;
};

// A buffer of the capacity with one reference, length 0; out of memory is a
// fatal stop.
Buffer* allocBuffer(uint32_t capacity);
void addRef(Buffer* buffer);
// Drops one reference; frees the block with the last one. Null is ignored.
void releaseBuffer(Buffer* buffer);

}}}
