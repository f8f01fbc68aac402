// Status line and standard headers of an answer with a known body length:
// HEAD (no body), a single byte range of a GET (206 / 416), persistence by
// version and Connection header, Content-Length and Content-Range. Part of
// each StringInstance; answers to versions other than HTTP/1.0 and 1.1 have
// no head at all.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace upnp { namespace http {

class Request;

class ResponseHead {
public:
    // The request is read only here.
    ResponseHead(const Request& request, uint64_t total);

    void addHeader(const std::string& name, const std::string& value);
    // Empty without a head; otherwise the head up to and with its blank line.
    std::string getText() const;
    uint64_t getOffset() const { return m_Offset; }
    uint64_t getLength() const { return m_Length; }
    bool isKeepAlive() const { return m_KeepAlive; }

    // Reads a "bytes=first-last" value against a body of total bytes; on
    // success sets offset and length, otherwise leaves them unchanged.
    static bool parseRange(const std::string& value, uint64_t total, uint64_t& offset, uint64_t& length);

private:
    std::string m_Text;
    std::string m_Extra;
    uint64_t m_Offset;
    uint64_t m_Length;
    bool m_KeepAlive;
};

}}}}
