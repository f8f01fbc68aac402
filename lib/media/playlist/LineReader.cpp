#include "lib/media/playlist/LineReader.h"

#include <cstring>
#include <exception>

#include "lib/media/demux/Sequence.h"

namespace qrn { namespace media { namespace playlist {

LineReader::LineReader(qrn::media::demux::Sequence& source, uint8_t* buffer, uint32_t bufferSize)
    : m_Source(source),
      m_Consumed(0),
      m_Buffer(buffer),
      m_BufferSize(bufferSize),
      m_Position(0),
      m_Fill(0),
      m_Ended(false)
{
}

bool LineReader::refill()
{
    if (m_Ended) {
        return false;
    }
    uint32_t left = m_Fill - m_Position;
    if (left > 0 && m_Position > 0) {
        std::memmove(m_Buffer, m_Buffer + m_Position, left);
    }
    m_Position = 0;
    m_Fill = left;
    if (m_Fill >= m_BufferSize) {
        return false;
    }
    uint32_t got = 0;
    try {
        got = m_Source.read(m_Buffer + m_Fill, m_BufferSize - m_Fill);
    } catch (const std::exception&) {
        got = 0;
    }
    if (got == 0) {
        m_Ended = true;
        return false;
    }
    m_Fill += got;
    return true;
}

uint32_t LineReader::peek(uint8_t* destination, uint32_t n)
{
    while (m_Fill - m_Position < n && refill()) {
    }
    uint32_t count = m_Fill - m_Position < n ? m_Fill - m_Position : n;
    std::memcpy(destination, m_Buffer + m_Position, count);
    return count;
}

bool LineReader::readLine(std::string& line, uint32_t maxLength, uint32_t maxBytes)
{
    line.clear();
    uint32_t count = 0;
    for (;;) {
        int c = getChar();
        if (c < 0) {
            return !line.empty();
        }
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            return true;
        }
        if (c == 0) {
            return false;
        }
        if (++count >= maxBytes) {
            return false;
        }
        if (line.size() < maxLength) {
            line += static_cast<char>(c);
        }
    }
}

}}}
