/*
 * Turns the received bytes of one response head into a status code, version, header map and
 * framing fields. A single state variable drives it: consumeStatusLine takes bytes until the state
 * reaches Headers, then m_Parser takes over and reports each header back through handleHeader. The
 * head may come in pieces of any size, because the state, the partial status code and the byte
 * count live in members between calls to consume. The state only moves forward, and from Complete
 * on nothing more is read.
 */
#include "lib/media/upnp/http/Response.h"

#include "lib/media/upnp/TextUtils.h"

namespace qrn { namespace media { namespace upnp { namespace http {

Response::Response()
    : m_State(Version), m_HeadSize(0), m_StatusCode(0), m_HasContentLength(false), m_ContentLength(0),
      m_BadContentLength(false), m_HasContentRange(false), m_RangeStart(0), m_RangeLength(0), m_RangeTotal(0), m_Parser(*this)
{
}

void Response::consumeStatusLine(ConstCharView& data)
{
    // The loop ends as soon as the state reaches Headers or beyond, so the first header byte stays
    // in the view for m_Parser.
    while (!data.isEmpty() && m_State < Headers) {
        char c = data[0];
        data.advance(1);
        switch (m_State) {
        case Version:
            if (c == '\0' || c == '\r' || c == '\n') {
                m_State = Malformed;
            } else if (c == ' ') {
                m_State = StatusCode;
            } else {
                m_Version += c;
            }
            break;
        case StatusCode:
            // A line that ends right after the code ("HTTP/1.1 404") still
            // carries its status; without any digit it is malformed.
            if (c == '\0' || ((c == '\r' || c == '\n') && m_StatusCode == 0)) {
                m_State = Malformed;
            } else if (c == '\r') {
                m_State = Reason;
            } else if (c == '\n') {
                m_State = Headers;
            } else if (c == ' ') {
                // Blanks before the code are skipped, and the first blank after a digit ends it:
                // "HTTP/1.1  404 Not Found" gives 404 and then skips the reason.
                if (m_StatusCode != 0) {
                    m_State = Reason;
                }
            } else if (c >= '0' && c <= '9') {
                m_StatusCode = static_cast<uint16_t>(m_StatusCode * 10 + (c - '0'));
            } else {
                m_State = Malformed;
            }
            break;
        case Reason:
            if (c == '\0') {
                m_State = Malformed;
            } else if (c == '\n') {
                m_State = Headers;
            }
            break;
        default:
            break;
        }
    }
}

bool Response::consume(ConstCharView& data)
{
    // A finished head takes no bytes, so a further call leaves the body in the view.
    if (isComplete()) {
        return true;
    }
    // Only the bytes that belong to the head count against its limit.
    ConstCharView head(data.getData(), data.getSize());
    consumeStatusLine(head);
    // The status line and the headers may share one piece, so the header parser runs in the same
    // call on what is left of it.
    if (m_State == Headers && m_Parser.consume(head)) {
        m_State = Complete;
    }
    uint32_t used = data.getSize() - head.getSize();
    data = head;
    m_HeadSize += used;
    if (m_State == Malformed) {
        m_StatusCode = 200;
    } else if (m_HeadSize > maxHeadSize) {
        // Also a head that ends beyond the limit in the same piece.
        m_State = TooLarge;
    }
    return isComplete();
}

bool Response::getHeader(const std::string& name, std::string& value) const
{
    auto it = m_Headers.find(toUpper(name));
    if (it == m_Headers.end()) {
        return false;
    }
    value = it->second;
    return true;
}

bool Response::isChunked() const
{
    std::string value;
    return getHeader("Transfer-Encoding", value) && equalsIgnoreCase(value, "chunked");
}

void Response::handleHeader(std::string name, std::string value)
{
    if (equalsIgnoreCase(name, "Content-Length")) {
        uint64_t length = 0;
        // A repeated Content-Length with the same number is accepted; a differing or unreadable
        // one sets the flag, which is not cleared again.
        if (!parseContentLength(value, length) || (m_HasContentLength && length != m_ContentLength)) {
            m_BadContentLength = true;
        } else {
            m_ContentLength = length;
            m_HasContentLength = true;
        }
    } else if (equalsIgnoreCase(name, "Content-Range")) {
        if (readContentRange(value)) {
            m_HasContentRange = true;
        }
    } else {
        // A header that comes twice keeps its last value.
        m_Headers[toUpper(name)] = value;
    }
}

namespace {

// Cursor over a Content-Range value; every step fails at the end of the text
// or at an unexpected byte.
class RangeText {
public:
    explicit RangeText(const std::string& text) : m_Text(text), m_Pos(0) {}

    void skipBlanks()
    {
        while (m_Pos < m_Text.size() && m_Text[m_Pos] == ' ') {
            ++m_Pos;
        }
    }
    bool expect(const char* word)
    {
        for (; *word != '\0'; ++word, ++m_Pos) {
            if (m_Pos >= m_Text.size() || m_Text[m_Pos] != *word) {
                return false;
            }
        }
        return true;
    }
    // At least one decimal digit; a value beyond 64 bits fails.
    bool number(uint64_t& value)
    {
        skipBlanks();
        size_t start = m_Pos;
        value = 0;
        while (m_Pos < m_Text.size() && m_Text[m_Pos] >= '0' && m_Text[m_Pos] <= '9') {
            uint64_t digit = static_cast<uint64_t>(m_Text[m_Pos] - '0');
            // Tests before multiplying, so nothing wraps: with value 1844674407370955161, digit 5
            // still fits and gives UINT64_MAX, while digit 6 fails.
            if (value > (UINT64_MAX - digit) / 10) {
                return false;
            }
            value = value * 10 + digit;
            ++m_Pos;
        }
        return m_Pos > start;
    }
    bool separator(const char* sign)
    {
        skipBlanks();
        return expect(sign);
    }

private:
    const std::string& m_Text;
    size_t m_Pos;
};

}

bool Response::readContentRange(const std::string& value)
{
    RangeText text(value);
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t total = 0;
    text.skipBlanks();
    if (!text.expect("bytes ") || !text.number(first) || !text.separator("-") || !text.number(last)
        || !text.separator("/") || !text.number(total)) {
        return false;
    }
    // Since last is below total, last - first + 1 cannot overflow.
    if (first <= last && last < total) {
        m_RangeStart = first;
        m_RangeLength = last - first + 1;
        m_RangeTotal = total;
    }
    return true;
}

}}}}
