/*
 * Decides how much of a body of known length an answer sends, and writes the head that announces
 * it. The constructor does the work once: it checks the version, picks the status from the method
 * and the Range header through parseRange, and settles persistence. Headers added later collect in
 * m_Extra, and getText joins both parts and closes them with the blank line.
 */
#include "lib/media/upnp/http/ResponseHead.h"

#include <algorithm>

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/Request.h"

namespace qrn { namespace media { namespace upnp { namespace http {

namespace {
// Keeps one spare step below the 64-bit limit: the largest accepted position is MAX_POSITION * 10
// + 9, so last + 1 in parseRange cannot wrap.
const uint64_t MAX_POSITION = UINT64_MAX / 10 - 1;

// Appends a digit; false when the position would no longer fit.
bool addDigit(uint64_t& position, char c)
{
    if (position > MAX_POSITION) {
        return false;
    }
    position = position * 10 + static_cast<uint64_t>(c - '0');
    return true;
}
}

// Walks the value with a state: 0 to 4 match the unit, 5 awaits '=', 6 reads the first position, 7
// skips blanks before '-', and 8 reads the last. With total 150, "bytes=100-199" gives offset 100
// and length 50.
bool ResponseHead::parseRange(const std::string& value, uint64_t total, uint64_t& offset, uint64_t& length)
{
    static const char UNIT[] = "bytes";
    int state = 0;
    uint64_t first = 0, last = 0;
    bool hasFirst = false, hasLast = false;
    for (char c : value) {
        bool digit = c >= '0' && c <= '9';
        if (state < 5) {
            if (c != UNIT[state]) {
                return false;
            }
            ++state;
        } else if (state == 5) {
            if (c == '=') {
                state = 6;
            } else if (c != ' ') {
                return false;
            }
        } else if (state == 6) {
            if (digit) {
                if (!addDigit(first, c)) {
                    return false;
                }
                hasFirst = true;
            } else if (c == ' ') {
                state = 7;
            } else if (c == '-') {
                state = 8;
            } else {
                return false;
            }
        } else if (state == 7) {
            if (c == '-') {
                state = 8;
            } else if (c != ' ') {
                return false;
            }
        } else {
            if (digit) {
                if (!addDigit(last, c)) {
                    return false;
                }
                hasLast = true;
            } else if (!(c == ' ' && !hasLast)) {
                // A comma fails here too, so a list of ranges is answered with the whole body and
                // status 200.
                return false;
            }
        }
    }
    if (state != 8 || (!hasFirst && !hasLast)) {
        return false;
    }
    if (hasFirst && hasLast) {
        uint64_t start = std::min(first, total);
        uint64_t end = std::min(last + 1, total);
        if (start > end) {
            return false;
        }
        offset = start;
        length = end - start;
    } else if (hasFirst) {
        // A start at or past the end is cut to total, which gives length 0 and so the 416 answer.
        offset = std::min(first, total);
        length = total - offset;
    } else {
        // Without a first position the number counts from the end: "bytes=-500" of 1200 gives
        // offset 700 and length 500, and a count beyond total gives the whole body.
        length = std::min(last, total);
        offset = total - length;
    }
    return true;
}

ResponseHead::ResponseHead(const Request& request, uint64_t total) : m_Offset(0), m_Length(total), m_KeepAlive(false)
{
    const std::string& version = request.getVersion();
    if (version != "HTTP/1.0" && version != "HTTP/1.1") {
        // m_Text stays empty here, which getText takes as the sign for no head; the whole body is
        // still to be sent.
        return;
    }
    std::string status = "200 OK";
    bool rangeAnswer = false;
    std::string range;
    // A HEAD answer announces the length a GET would send, and sends no body.
    uint64_t announced = total;
    if (request.getMethod() == "HEAD") {
        m_Offset = 0;
        m_Length = 0;
    } else if (request.getMethod() == "GET" && request.getHeader("Range", range) &&
               parseRange(range, total, m_Offset, m_Length)) {
        rangeAnswer = true;
        // parseRange has already set m_Offset and m_Length, so the status follows from the length
        // alone.
        status = m_Length != 0 ? "206 Partial Content" : "416 Requested range not satisfiable";
        announced = m_Length;
    } else {
        announced = m_Length;
    }
    m_Text = version + " " + status + "\r\n";
    std::string connection;
    bool hasConnection = request.getHeader("Connection", connection);
    if (version == "HTTP/1.1") {
        // HTTP/1.1 persists unless the client says close. With HTTP/1.0 m_KeepAlive stays false,
        // and a client that asked for keep-alive is told so.
        m_KeepAlive = !(hasConnection && equalsIgnoreCase(connection, "close"));
        if (!m_KeepAlive) {
            m_Text += "Connection: close\r\n";
        }
    } else if (hasConnection && equalsIgnoreCase(connection, "keep-alive")) {
        m_Text += "Connection: close\r\n";
    }
    m_Text += "Content-Length: " + std::to_string(announced) + "\r\n";
    if (rangeAnswer) {
        if (m_Length == 0) {
            // The unsatisfied-range form: clients learn the length from it.
            m_Text += "Content-Range: bytes */" + std::to_string(total) + "\r\n";
        } else {
            m_Text += "Content-Range: bytes " + std::to_string(m_Offset) + "-" + std::to_string(m_Offset + m_Length - 1) +
                      "/" + std::to_string(total) + "\r\n";
        }
    }
}

void ResponseHead::addHeader(const std::string& name, const std::string& value)
{
    m_Extra += name + ": " + value + "\r\n";
}

std::string ResponseHead::getText() const
{
    if (m_Text.empty()) {
        return std::string();
    }
    return m_Text + m_Extra + "\r\n";
}

}}}}
