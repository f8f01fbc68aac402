/*
 * Builds a request from connection bytes in two stages that share m_State and m_HeadBytes.
 * consumeLineByte() takes the request line byte by byte; from then on parse() gives m_Parser one
 * header line at a time, and the fields come back through handleHeader(). Complete and Malformed
 * are final: once either is reached, parse() consumes nothing more, so one object serves one
 * request.
 */
#include "lib/media/upnp/http/Request.h"

#include <cctype>
#include <cstring>

#include "lib/media/upnp/TextUtils.h"

namespace qrn { namespace media { namespace upnp { namespace http {

Request::Request()
    : m_State(Method), m_ContentLength(0), m_HasContentLength(false), m_Chunked(false), m_Parser(*this), m_HeadBytes(0), m_HeaderLines(0)
{
}

Request::~Request() {}

void Request::fail(const char* version)
{
    m_Version = version;
    m_State = Malformed;
}

// Reports the version as HTTP/1.0 whatever was sent, while refuse() keeps the one already parsed.
void Request::exceed(const char* status)
{
    m_LimitStatus = status;
    fail("HTTP/1.0");
}

void Request::refuse(const char* status)
{
    m_LimitStatus = status;
    m_State = Malformed;
}

void Request::setContentLength(const std::string& value)
{
    uint64_t length = 0;
    // A repeated equal length passes: 5 and 5 give 5, while 5 and 6 end the request with 400.
    if (!parseContentLength(value, length) || (m_HasContentLength && length != m_ContentLength)) {
        refuse("400 Bad Request");
        return;
    }
    m_ContentLength = length;
    m_HasContentLength = true;
}

// Runs at the newline: "HTTP/1.3 " loses its blank and then becomes "HTTP/1.1", while "HTTP/1.0"
// stays. A version of blanks only ends up empty, as npos + 1 is 0.
void Request::endVersion()
{
    m_HasVersion = true;
    // Blanks after the version end the line's last word, as they would end
    // any other.
    m_Version.erase(m_Version.find_last_not_of(" \t") + 1);
    // HTTP/1.2 and later minors are read as the HTTP/1.1 they extend.
    const std::string& v = m_Version;
    if (v.size() == 8 && v.compare(0, 7, "HTTP/1.") == 0 && v[7] >= '2' && v[7] <= '9') {
        m_Version = "HTTP/1.1";
    }
}

bool Request::consumeLineByte(char c)
{
    switch (m_State) {
    case Method:
        if (c == '\0' || c == '\r' || c == '\n') {
            fail("HTTP/1.0");
        } else if (c == ' ') {
            if (m_Method.empty()) {
                // A leading blank dooms the line, but Skip still eats it up to its newline before
                // parse() reports it.
                m_Version = "HTTP/1.0";
                m_State = Skip;
            } else {
                m_State = Path;
            }
        } else {
            m_Method += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        break;
    case Path:
        if (c == '\0') {
            fail("HTTP/1.0");
        } else if (c == '\n') {
            if (m_Path.empty()) {
                fail("HTTP/1.0");
            } else {
                m_Version = "HTTP/0.9";
                m_State = Complete;
            }
        } else if (c == ' ') {
            if (!m_Path.empty()) {
                m_State = Version;
            }
        } else if (c != '\r') {
            m_Path += c;
        }
        break;
    case Version:
        if (c == '\0') {
            fail("HTTP/1.0");
        } else if (c == '\n') {
            // "GET /a " with nothing after the blank is still HTTP/0.9, and no header fields are
            // read for it.
            if (m_Version.empty()) {
                m_Version = "HTTP/0.9";
                m_State = Complete;
            } else {
                endVersion();
                m_State = Headers;
            }
        } else if (c != '\r') {
            m_Version += c;
        }
        break;
    case Skip:
        if (c == '\n') {
            m_State = Malformed;
        }
        break;
    default:
        break;
    }
    return m_State == Complete || m_State == Malformed;
}

bool Request::parse(ConstCharView& data)
{
    while (!data.isEmpty() && m_State != Complete && m_State != Malformed) {
        if (m_State == Headers) {
            // One header line at a time, and no more than the head's remaining
            // room, so that every limit is checked where it is passed.
            uint32_t room = MAX_HEAD - m_HeadBytes;
            // At least 1: the line stage leaves at most MAX_LINE bytes counted, and the check
            // below ends the head once MAX_HEAD is reached without the blank line.
            uint32_t n = data.getSize() < room ? data.getSize() : room;
            const void* end = std::memchr(data.getData(), '\n', n);
            if (end != nullptr) {
                n = static_cast<uint32_t>(static_cast<const char*>(end) - data.getData()) + 1;
            }
            ConstCharView piece(data.getData(), n);
            bool done = m_Parser.consume(piece);
            uint32_t used = n - piece.getSize();
            data.advance(used);
            m_HeadBytes += used;
            // handleHeader() may have refused the line within consume(); going on could let a 431
            // replace its 400.
            if (m_State == Malformed) {
                continue;
            }
            // The 65th field fails, and so does a head that reaches 32768 bytes unfinished; one
            // whose blank line ends on byte 32768 passes.
            if (m_HeaderLines > MAX_HEADER_LINES || (!done && m_HeadBytes >= MAX_HEAD)) {
                exceed("431 Request Header Fields Too Large");
            } else if (done) {
                m_State = Complete;
            }
            continue;
        }
        char c = data[0];
        data.advance(1);
        ++m_HeadBytes;
        consumeLineByte(c);
        if (m_State != Complete && m_State != Malformed && m_HeadBytes > MAX_LINE) {
            exceed("414 URI Too Long");
        }
    }
    return m_State == Complete || m_State == Malformed;
}

void Request::handleHeader(std::string name, std::string value)
{
    ++m_HeaderLines;
    if (equalsIgnoreCase(name, "Content-Length")) {
        setContentLength(value);
    } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
        m_Chunked = equalsIgnoreCase(value, "chunked");
    } else {
        // A repeated name keeps its last value. The two framing fields above never get here, so
        // getHeader() does not find them.
        m_Headers[toUpper(name)] = value;
    }
}

bool Request::getHeader(const std::string& name, std::string& value) const
{
    auto it = m_Headers.find(toUpper(name));
    if (it == m_Headers.end()) {
        return false;
    }
    value = it->second;
    return true;
}

}}}}
