/*
 * Splits a byte source into lines through a caller's buffer, in which m_Position to m_Fill is the
 * unread part. skipByteOrderMark has to run before the first readLine, because it chooses between
 * the byte path and the UTF-16 path. Both drop carriage returns, end at a line feed and read past
 * maxLength without keeping the surplus, so the next call starts on a fresh line. A zero character
 * or reaching maxBytes makes readLine fail.
 */
#include "lib/media/playlist/LineReader.h"

#include <cstring>
#include <exception>

#include "common/charset/Charset.h"
#include "lib/media/demux/Sequence.h"

namespace qrn { namespace media { namespace playlist {

LineReader::LineReader(qrn::media::demux::Sequence& source, uint8_t* buffer, uint32_t bufferSize)
    : m_Source(source),
      m_Consumed(0),
      m_Buffer(buffer),
      m_BufferSize(bufferSize),
      m_Position(0),
      m_Fill(0),
      m_Ended(false),
      m_Encoding(Bytes)
{
}

bool LineReader::refill()
{
    if (m_Ended) {
        return false;
    }
    // Unread bytes move to the front, so that peek sees them in one piece with the new ones. A
    // buffer full of unread bytes gives false without marking the end.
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
        // A failed read counts as the end of the source, and m_Ended then keeps it from being
        // asked again.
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
    // One read may bring fewer bytes than wanted, hence the loop; the result falls short of n only
    // when refill can add no more.
    while (m_Fill - m_Position < n && refill()) {
    }
    uint32_t count = m_Fill - m_Position < n ? m_Fill - m_Position : n;
    std::memcpy(destination, m_Buffer + m_Position, count);
    return count;
}

void LineReader::skipByteOrderMark()
{
    uint8_t head[3];
    uint32_t n = peek(head, 3);
    if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        // These bytes are passed without getChar, so m_Consumed is raised by hand.
        m_Position += 3;
        m_Consumed += 3;
    } else if (n >= 2 && ((head[0] == 0xFE && head[1] == 0xFF) || (head[0] == 0xFF && head[1] == 0xFE))) {
        m_Encoding = head[0] == 0xFE ? Utf16BigEndian : Utf16LittleEndian;
        m_Position += 2;
        m_Consumed += 2;
    }
}

int LineReader::getUnit()
{
    int first = getChar();
    int second = first < 0 ? -1 : getChar();
    // A lone last byte makes no unit and reads as the end.
    if (second < 0) {
        return -1;
    }
    return m_Encoding == Utf16BigEndian ? (first << 8) | second : (second << 8) | first;
}

// The UTF-16 form of readLine: the same rules per 16-bit unit, two bytes
// counted for each, and the line converted to UTF-8 (surrogate pairs
// combined); the kept part ends on a whole character.
bool LineReader::readUtf16Line(std::string& line, uint32_t maxLength, uint32_t maxBytes)
{
    std::u16string units;
    uint32_t count = 0;
    bool result = true;
    for (;;) {
        int unit = getUnit();
        if (unit < 0) {
            result = !units.empty();
            break;
        }
        if (unit == '\r') {
            continue;
        }
        if (unit == '\n') {
            break;
        }
        count += 2;
        // With maxBytes 4096 the 2048th unit fails, and the line stays empty as readLine cleared
        // it.
        if (unit == 0 || count >= maxBytes) {
            return false;
        }
        if (units.size() < maxLength) {
            units += static_cast<char16_t>(unit);
        }
    }
    line = qrn::common::charset::utf16ToUtf8(units);
    // The loop above limits units, but one unit can take three bytes in UTF-8. With maxLength 512
    // and a three-byte character at 511 to 513, byte 512 is a continuation byte, so the cut moves
    // back to 511 and drops the whole character.
    if (line.size() > maxLength) {
        std::string::size_type cut = maxLength;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        line.erase(cut);
    }
    return result;
}

bool LineReader::readLine(std::string& line, uint32_t maxLength, uint32_t maxBytes)
{
    line.clear();
    if (m_Encoding != Bytes) {
        return readUtf16Line(line, maxLength, maxBytes);
    }
    uint32_t count = 0;
    for (;;) {
        int c = getChar();
        if (c < 0) {
            // A last line without a line feed still counts; the next call then returns false.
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
        // Bytes that are not kept count too: with maxBytes 4096 the longest accepted line has
        // 4095, carriage returns aside.
        if (++count >= maxBytes) {
            return false;
        }
        if (line.size() < maxLength) {
            line += static_cast<char>(c);
        }
    }
}

}}}
