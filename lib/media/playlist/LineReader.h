// The buffered byte source of the playlist readers: bytes one by one, a
// look at the next bytes, and whole lines with limits on their length. It
// reads a Sequence through a buffer that its caller provides (512 bytes for
// a playlist file) and counts the bytes taken, by which the readers stop on
// files that do not look like playlists. A failing source counts as the end
// of the input. Lines of a text that starts with a UTF-16 byte-order mark
// are read as UTF-16 and handed out as UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace demux {
class Sequence;
}}}

namespace qrn { namespace media { namespace playlist {

class LineReader {
public:
    LineReader(qrn::media::demux::Sequence& source, uint8_t* buffer, uint32_t bufferSize);

    // The next byte (0-255), or -1 at the end.
    int getChar()
    {
        if (m_Position >= m_Fill && !refill()) {
            return -1;
        }
        ++m_Consumed;
        return m_Buffer[m_Position++];
    }
    // Copies up to n of the next bytes without taking them; 0 at the end.
    uint32_t peek(uint8_t* destination, uint32_t n);
    // Reads one line into `line` without its line feed and carriage
    // returns. Keeps at most maxLength bytes; false at a zero byte, when the
    // line reaches maxBytes bytes, or at the end of the input with nothing
    // read.
    bool readLine(std::string& line, uint32_t maxLength, uint32_t maxBytes);
    uint32_t getConsumed() const { return m_Consumed; }
    // Takes a byte-order mark off the start of the text: a UTF-8 mark is
    // dropped, a UTF-16 mark makes readLine decode UTF-16 in its byte order.
    void skipByteOrderMark();

    enum Encoding : uint8_t { Bytes = 0, Utf16BigEndian = 1, Utf16LittleEndian = 2 };
    Encoding getEncoding() const { return m_Encoding; }

private:
    // Moves the unread bytes to the front and reads more behind them; false
    // when nothing could be added.
    bool refill();
    // The next 16-bit unit of a UTF-16 text, or -1 at the end.
    int getUnit();
    bool readUtf16Line(std::string& line, uint32_t maxLength, uint32_t maxBytes);

    qrn::media::demux::Sequence& m_Source;
    uint32_t m_Consumed;
    uint8_t* m_Buffer;
    uint32_t m_BufferSize;
    uint32_t m_Position;
    uint32_t m_Fill;
    bool m_Ended;
    Encoding m_Encoding;
};

}}}
