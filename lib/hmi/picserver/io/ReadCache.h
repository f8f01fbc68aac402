// A read buffer that the GIF and BMP decoders keep in front of their picture
// reader, so that their many small reads (blocks, rows) come from memory.
// The reader is passed with each call; the part of a request the buffer
// cannot serve is read straight into the caller's memory, and the buffer is
// then refilled with one read of its whole capacity.
#pragma once

#include <cstdint>

#include "common/props/Uncopyable.h"

namespace qrn { namespace hmi { namespace picserver {

class IPictureReader;

namespace io {

class ReadCache : private common::props::Uncopyable {
public:
    explicit ReadCache(int size);
    virtual ~ReadCache();

    // Drops the buffered bytes.
    void clear();
    void refill(IPictureReader& reader);
    unsigned read(void* dst, unsigned n, IPictureReader& reader);
    unsigned skip(unsigned n, IPictureReader& reader);

private:
    unsigned m_Capacity;
    uint8_t* m_Buffer;
    unsigned m_Fill;
    unsigned m_Position;
};

}}}}
