/*
 * Decodes a chunked body with a state machine whose input may be cut at any byte. consume() passes
 * chunk data on in runs and sends the framing bytes one by one through consumeByte(), which moves
 * m_State. Progress is kept in the members, so a size line split between two calls simply
 * continues.
 */
#include "lib/media/upnp/http/ChunkedDecoder.h"

namespace qrn { namespace media { namespace upnp { namespace http {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}

ChunkedDecoder::ChunkedDecoder(DataConsumer& consumer)
    : m_Consumer(consumer), m_State(ChunkSize), m_Remaining(0), m_SizeDigits(0), m_SizeEnded(false)
{
}

void ChunkedDecoder::endSizeLine()
{
    if (m_SizeDigits == 0) {
        m_State = Failed;
        return;
    }
    // Size 0 marks the last chunk. m_Remaining needs no reset, since Data counts it down to 0
    // before the next size line.
    m_State = m_Remaining != 0 ? Data : TrailerStart;
    m_SizeDigits = 0;
    m_SizeEnded = false;
}

void ChunkedDecoder::consumeSizeByte(char c)
{
    int digit = hexValue(c);
    if (digit >= 0) {
        if (m_SizeEnded || m_SizeDigits == MAX_SIZE_DIGITS) {
            m_State = Failed;    // "1 2", or too many digits
            return;
        }
        // "1a" gives 1 * 16 + 10 = 26; sixteen digits just fill the 64 bits, so nothing overflows.
        m_Remaining = m_Remaining * 16 + static_cast<uint64_t>(digit);
        ++m_SizeDigits;
    } else if (c == '\n') {
        endSizeLine();
    } else if (c == ';') {
        m_State = m_SizeDigits != 0 ? Extension : Failed;
    } else if (c == ' ' || c == '\t' || c == '\r') {
        // Blanks before the first digit leave this false and are skipped.
        m_SizeEnded = m_SizeDigits != 0;
    } else {
        m_State = Failed;
    }
}

void ChunkedDecoder::consumeByte(char c)
{
    switch (m_State) {
    case ChunkSize:
        consumeSizeByte(c);
        break;
    case Extension:
        if (c == '\n') {
            endSizeLine();
        }
        break;
    case DataEnd:
        if (c == '\n') {
            m_State = ChunkSize;
        }
        break;
    case TrailerStart:
        if (c == '\n') {
            m_State = Finished;
        } else if (c != '\r') {
            m_State = TrailerLine;
        }
        break;
    case TrailerLine:
        if (c == '\n') {
            m_State = TrailerStart;
        }
        break;
    default:
        break;
    }
}

bool ChunkedDecoder::consume(ConstCharView& data)
{
    while (!data.isEmpty() && m_State != Finished && m_State != Failed) {
        if (m_State == Data) {
            // Compared before narrowing, so a chunk beyond 32 bits is not cut short.
            uint32_t n = m_Remaining < data.getSize() ? static_cast<uint32_t>(m_Remaining) : data.getSize();
            m_Consumer.handleData(data.split(n));
            m_Remaining -= n;
            if (m_Remaining == 0) {
                m_State = DataEnd;
            }
            continue;
        }
        char c = data[0];
        // Taken off before it is judged, so after the end the view starts at the byte behind the
        // body.
        data.advance(1);
        consumeByte(c);
    }
    return m_State == Finished || m_State == Failed;
}

}}}}
