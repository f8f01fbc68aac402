/*
 * Keeps a block of bytes read ahead of the decoder, with m_Position <= m_Fill <= m_Capacity. After
 * a refill the reader stands behind the buffered bytes, so a request uses those up first, then
 * turns to the reader, then refills.
 */
#include "lib/hmi/picserver/io/ReadCache.h"

#include <algorithm>
#include <cstring>

#include "lib/hmi/picserver/IPictureReader.h"

namespace qrn { namespace hmi { namespace picserver { namespace io {

// A size of 0 or less gives capacity 0: nothing is buffered and requests go to the reader. The
// array's size depends on m_Capacity being declared before m_Buffer.
ReadCache::ReadCache(int size)
    : m_Capacity(size > 0 ? static_cast<unsigned>(size) : 0), m_Buffer(new uint8_t[m_Capacity > 0 ? m_Capacity : 1]),
      m_Fill(0), m_Position(0)
{
}

ReadCache::~ReadCache()
{
    delete[] m_Buffer;
}

void ReadCache::clear()
{
    m_Fill = 0;
    m_Position = 0;
}

// Overwrites unread bytes, so read() and skip() call it only once the buffer is used up.
void ReadCache::refill(IPictureReader& reader)
{
    m_Fill = std::min(reader.read(m_Buffer, m_Capacity), m_Capacity);
    m_Position = 0;
}

unsigned ReadCache::read(void* dst, unsigned n, IPictureReader& reader)
{
    uint8_t* out = static_cast<uint8_t*>(dst);
    unsigned avail = m_Fill - m_Position;
    // With 3 bytes left and n = 10, 3 are copied and 7 read directly; the refill then prepares the
    // next request.
    if (avail < n) {
        std::memcpy(out, m_Buffer + m_Position, avail);
        // A reader may deliver less than asked before its end: read on
        // until the request is served or nothing comes.
        unsigned got = 0;
        while (avail + got < n) {
            unsigned more = reader.read(out + avail + got, n - avail - got);
            if (more == 0) {
                break;
            }
            got += more;
        }
        refill(reader);
        return avail + got;
    }
    std::memcpy(out, m_Buffer + m_Position, n);
    m_Position += n;
    return n;
}

unsigned ReadCache::skip(unsigned n, IPictureReader& reader)
{
    unsigned avail = m_Fill - m_Position;
    if (avail < n) {
        unsigned skipped = 0;
        while (avail + skipped < n) {
            unsigned more = reader.skip(n - avail - skipped);
            if (more == 0) {
                break;
            }
            skipped += more;
        }
        refill(reader);
        return avail + skipped;
    }
    m_Position += n;
    return n;
}

}}}}
