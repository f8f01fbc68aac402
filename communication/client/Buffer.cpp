/*
 * Allocates reference-counted buffers with header and payload in one block. A new buffer starts
 * with one reference owned by the caller; each addRef needs a matching releaseBuffer, and the last
 * one frees the block.
 */
#include "communication/client/Buffer.h"

#include <cstdlib>
#include <new>

#include "common/errors/Assert.h"

namespace qrn { namespace communication { namespace client {

uint32_t Buffer::eventId() const
{
    return length >= 4 ? readLe32(data()) : 0;
}

Buffer* allocBuffer(uint32_t capacity)
{
    // Rounds up to a multiple of four, so 5 allocates 8, while the capacity field keeps 5.
    size_t rounded = (static_cast<size_t>(capacity) + 3) & ~static_cast<size_t>(3);
    void* ret = std::malloc(sizeof(Buffer) + rounded);
    QRN_ASSERT_FATAL(ret != 0);
    Buffer* buffer = static_cast<Buffer*>(ret);
    new (&buffer->refCount) std::atomic<int32_t>(1);
    buffer->length = 0;
    buffer->receiveTick = 0;
    buffer->capacity = capacity;
    return buffer;
}

void addRef(Buffer* buffer)
{
    buffer->refCount.fetch_add(1, std::memory_order_relaxed);
}

void releaseBuffer(Buffer* buffer)
{
    // Release and acquire ordering makes the other owners' writes visible before the last one
    // frees the memory; null is ignored.
    if (buffer && buffer->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        buffer->refCount.~atomic();
        std::free(buffer);
    }
}

}}}
