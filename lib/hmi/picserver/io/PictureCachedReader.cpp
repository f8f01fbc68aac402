/*
 * Serves small reads from a buffer that one larger read of the wrapped reader fills. The unread
 * bytes lie from m_Position up to m_Fill, and the wrapped reader already stands behind them, so
 * they are used up before it is read or skipped directly. Opening, closing and resetting drop them
 * first.
 */
#include "lib/hmi/picserver/io/PictureCachedReader.h"

#include <algorithm>
#include <cstring>

namespace qrn { namespace hmi { namespace picserver { namespace io {

// A size of 0 still allocates one byte; a read then always meets n >= m_Size and goes straight to
// the reader.
PictureCachedReader::PictureCachedReader(IPictureReader* reader, unsigned size)
    : m_Reader(reader), m_Buffer(new uint8_t[size > 0 ? size : 1]()), m_Position(0), m_Fill(0), m_Size(size),
      m_Log("qrn.hmi.picserver")
{
}

PictureCachedReader::~PictureCachedReader()
{
    delete[] m_Buffer;
}

void PictureCachedReader::emptyBuffer()
{
    m_Position = 0;
    m_Fill = 0;
    std::memset(m_Buffer, 0, m_Size);
}

bool PictureCachedReader::available()
{
    return m_Reader != nullptr && m_Reader->available();
}

int PictureCachedReader::getImageType()
{
    return m_Reader != nullptr ? m_Reader->getImageType() : 0;
}

bool PictureCachedReader::open(std::string id)
{
    if (m_Reader == nullptr) {
        return false;
    }
    emptyBuffer();
    return m_Reader->open(id);
}

bool PictureCachedReader::close()
{
    if (m_Reader == nullptr) {
        return false;
    }
    emptyBuffer();
    return m_Reader->close();
}

bool PictureCachedReader::reset()
{
    if (m_Reader == nullptr) {
        return false;
    }
    emptyBuffer();
    return m_Reader->reset();
}

unsigned PictureCachedReader::read(void* dst, unsigned n)
{
    if (m_Reader == nullptr) {
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(dst);
    if (m_Fill > 0 && m_Position < m_Fill) {
        unsigned avail = m_Fill - m_Position;
        // With 16 bytes filled, position 10 and n = 10, 6 bytes come from the buffer and 4 are
        // asked of the reader in one read, which may deliver fewer.
        if (avail < n) {
            std::memcpy(out, m_Buffer + m_Position, avail);
            m_Position = 0;
            m_Fill = 0;
            return avail + m_Reader->read(out + avail, n - avail);
        }
        std::memcpy(out, m_Buffer + m_Position, n);
        m_Position += n;
        return n;
    }
    if (n >= m_Size) {
        return m_Reader->read(dst, n);
    }
    // The cap keeps m_Fill within the array whatever count the reader returns. A short fill gives
    // a short result: 5 bytes filled for n = 8 return 5.
    m_Fill = std::min(m_Reader->read(m_Buffer, m_Size), m_Size);
    unsigned count = std::min(m_Fill, n);
    std::memcpy(out, m_Buffer, count);
    m_Position = count;
    return count;
}

unsigned PictureCachedReader::skip(unsigned n)
{
    m_Log.at(1) << "PictureCachedReader::skip(size: " << n << ")";
    if (m_Reader == nullptr) {
        return 0;
    }
    if (m_Fill > 0 && m_Position < m_Fill) {
        unsigned avail = m_Fill - m_Position;
        if (avail < n) {
            m_Position = 0;
            m_Fill = 0;
            return avail + m_Reader->skip(n - avail);
        }
        m_Position += n;
        return n;
    }
    return m_Reader->skip(n);
}

}}}}
