// One HTTP request as the server receives it: the request line and the header
// fields, parsed byte by byte from whatever pieces the connection reads. The
// connection makes one per request and hands it to the RequestInstanceFactory
// once parse() reports the head complete or malformed.
//
// The head is bounded: a request line over MAX_LINE bytes, a head over
// MAX_HEAD bytes or more than MAX_HEADER_LINES header lines makes the request
// malformed, and getLimitStatus() names the status to answer with. So does a
// Content-Length that is not a plain decimal number, or a second one with
// another value: the body could not be framed, and reading on would take its
// bytes for the next request (400).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/media/upnp/DataConsumer.h"
#include "lib/media/upnp/http/HeaderConsumer.h"
#include "lib/media/upnp/http/HeaderParser.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class Request : private HeaderConsumer {
public:
    static constexpr uint32_t MAX_LINE = 8 * 1024;
    static constexpr uint32_t MAX_HEAD = 32 * 1024;
    static constexpr uint32_t MAX_HEADER_LINES = 64;

    Request();
    ~Request() override;

    // Consumes bytes of the head from the front of data; true once the head is
    // complete or malformed. The bytes after the head stay in the view.
    bool parse(ConstCharView& data);

    const std::string& getMethod() const { return m_Method; }
    const std::string& getPath() const { return m_Path; }
    // As sent, but for a later minor version of HTTP/1, read as HTTP/1.1, the
    // highest this server speaks. "HTTP/0.9" for a request line without one.
    const std::string& getVersion() const { return m_Version; }
    // The request line carried a version (a line without one is HTTP/0.9).
    bool hasVersion() const { return m_HasVersion; }
    uint64_t getContentLength() const { return m_ContentLength; }
    bool isChunked() const { return m_Chunked; }
    bool getHeader(const std::string& name, std::string& value) const;
    bool isMalformed() const { return m_State == Malformed; }
    // Empty, or the status text of what made the head unacceptable.
    const std::string& getLimitStatus() const { return m_LimitStatus; }

    // The address of the peer that sent the request, as the server accepted it.
    void setPeerAddress(const std::string& address) { m_PeerAddress = address; }
    const std::string& getPeerAddress() const { return m_PeerAddress; }

private:
    enum State { Method = 0, Path = 1, Version = 2, Headers = 3, Skip = 4, Complete = 5, Malformed = 6 };

    void handleHeader(std::string name, std::string value) override;
    // One byte of the request line; true when the head has ended.
    bool consumeLineByte(char c);
    void fail(const char* version);
    void exceed(const char* status);
    // Ends the head as malformed for a bad header; the version stays.
    void refuse(const char* status);
    void setContentLength(const std::string& value);
    // At the end of a request line with a version.
    void endVersion();

    State m_State;
    std::string m_Method;
    std::string m_Path;
    std::string m_Version;
    bool m_HasVersion = false;
    uint64_t m_ContentLength;
    bool m_HasContentLength;
    bool m_Chunked;
    std::map<std::string, std::string> m_Headers;
    HeaderParser m_Parser;
    uint32_t m_HeadBytes;
    uint32_t m_HeaderLines;
    std::string m_LimitStatus;
    std::string m_PeerAddress;
};

}}}}
