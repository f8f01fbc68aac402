/*
 * Answers a read in two steps: first from the window in the lent buffer, then, for what is still
 * missing, from the source. The caller's memory travels through both steps as a ByteBuffer that
 * shrinks as it is filled, so its remaining size says what is left to do. Window start, window
 * size and valid bytes are the shared state: the size is what was asked of the source, the valid
 * bytes are what has arrived. A synchronous source is read on the spot, an asynchronous one is
 * started once and then waited for.
 */
#include "lib/media/demux/ReblockReader.h"

#include <algorithm>
#include <cstring>

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace demux {

ReblockReader::ReblockReader(Reader* source, const ByteBuffer& buffer, uint32_t blockSize)
    : m_Source(source),
      m_AsyncSource(dynamic_cast<AsyncReader*>(source)),
      m_Buffer(buffer),
      m_WindowStart(0),
      m_BlockSize(blockSize),
      m_WindowSize(0),
      m_ValidBytes(0)
{
}

uint32_t ReblockReader::read(int64_t position, void* buffer, uint32_t length)
{
    if (length == 0) {
        return 0;
    }
    ByteBuffer caller(static_cast<uint8_t*>(buffer), length);
    serveHit(position, caller);
    if (!caller.isEmpty()) {
        // The miss begins behind what the hit delivered: with 30 of 100 bytes served, it asks for
        // 70 at position + 30.
        serveMiss(position + (length - caller.getSize()), caller);
    }
    return length - caller.getSize();
}

void ReblockReader::serveHit(int64_t position, ByteBuffer& caller)
{
    // A size of 0 means that no window is held, even though start and valid bytes may still record
    // where the last read ended.
    if (m_WindowSize == 0 || position < m_WindowStart || position >= m_WindowStart + m_WindowSize) {
        return;
    }
    uint32_t offset = static_cast<uint32_t>(position - m_WindowStart);
    updateValidBytes(offset + caller.getSize());
    if (offset >= m_ValidBytes) {
        return;
    }
    uint32_t n = std::min(m_ValidBytes - offset, caller.getSize());
    std::memcpy(caller.getData(), m_Buffer.getData() + offset, n);
    caller.advance(n);
}

void ReblockReader::serveMiss(int64_t position, ByteBuffer& caller)
{
    uint32_t missing = caller.getSize();
    uint32_t capacity = m_Buffer.getSize();
    uint32_t window;
    // With a block of 4096, small reads in order get windows of 4096, 8192, 16384 and so on. Any
    // jump fails the position test and falls back to a single block or a direct read.
    if (m_ValidBytes != 0 && capacity > missing && position == m_WindowStart + m_ValidBytes) {
        // Read in order: the read-ahead doubles up to the buffer's capacity.
        window = static_cast<uint32_t>(std::min<uint64_t>(2ull * m_ValidBytes, capacity));
    } else if (missing < m_BlockSize) {
        window = std::min(capacity, m_BlockSize);
    } else {
        readDirect(position, caller);
        return;
    }
    m_WindowStart = position;
    m_ValidBytes = 0;
    if (m_AsyncSource != NULL) {
        ByteBuffer target(m_Buffer.getData(), window);
        // The full size is set before the data is there, because updateValidBytes limits its waits
        // to it and later hits wait for the rest of the same window.
        m_WindowSize = window;
        m_AsyncSource->startRead(position, target);
    } else {
        // Stays 0 during the fill, so that an exception from the source leaves no half-filled
        // window to serve from.
        m_WindowSize = 0;
        fillFromSource(position, m_Buffer.getData(), window, missing);
        m_WindowSize = m_ValidBytes;
    }
    updateValidBytes(missing);
    uint32_t n = std::min(missing, m_ValidBytes);
    if (n > 0) {
        std::memcpy(caller.getData(), m_Buffer.getData(), n);
        caller.advance(n);
    }
}

// A block or more goes straight into the caller's memory. No window is kept,
// but its start and valid bytes remember where the read ended, so that the
// next read there counts as a read in order.
void ReblockReader::readDirect(int64_t position, ByteBuffer& caller)
{
    uint32_t missing = caller.getSize();
    m_WindowStart = position;
    m_ValidBytes = 0;
    m_WindowSize = 0;
    fillFromSource(position, caller.getData(), missing, missing);
    caller.advance(std::min(missing, m_ValidBytes));
}

void ReblockReader::fillFromSource(int64_t position, uint8_t* destination, uint32_t space, uint32_t need)
{
    // Each read offers all the space, but the loop stops once the need is met; read-ahead is taken
    // only when the source delivers it along.
    while (m_ValidBytes < need && m_ValidBytes < space) {
        uint32_t got = m_Source->read(position + m_ValidBytes, destination + m_ValidBytes, space - m_ValidBytes);
        if (got == 0) {
            break;
        }
        m_ValidBytes += got;
    }
}

void ReblockReader::updateValidBytes(uint32_t need)
{
    if (m_AsyncSource == NULL || m_ValidBytes >= need || m_ValidBytes >= m_WindowSize) {
        return;
    }
    uint32_t oldValidBytes = m_ValidBytes;
    // The result replaces the old count instead of adding to it: it is the total for the window
    // since startRead, and so must not shrink.
    m_ValidBytes = m_AsyncSource->waitForReadData(std::min(need, m_WindowSize));
    QRN_ASSERT_FATAL(oldValidBytes <= m_ValidBytes);
}

}}}
