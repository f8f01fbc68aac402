// The head of one HTTP response as the client's connection worker parses it:
// status line, header map (names upper-cased), and the framing fields
// Content-Length and Content-Range kept apart from the map. A push parser: it
// stops right after the blank line and leaves the first body bytes in the
// view. A malformed status line reads as status 200 without headers; a head
// that grows beyond maxHeadSize bytes is given up (isTooLarge) so that a
// peer cannot make it grow without bound. A Content-Length that is not one
// plain decimal number (negative, beyond 2^63 - 1, two differing values)
// marks the response unframable (hasBadContentLength): the client refuses it
// rather than read an unknown amount.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/media/upnp/DataConsumer.h"
#include "lib/media/upnp/http/HeaderConsumer.h"
#include "lib/media/upnp/http/HeaderParser.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class Response : private HeaderConsumer {
public:
    static constexpr uint32_t maxHeadSize = 64 * 1024;

    Response();

    // True when the head is complete, malformed or too large.
    bool consume(ConstCharView& data);
    bool isComplete() const { return m_State >= Complete; }
    bool isMalformed() const { return m_State == Malformed; }
    bool isTooLarge() const { return m_State == TooLarge; }

    uint16_t getStatusCode() const { return m_StatusCode; }
    const std::string& getVersion() const { return m_Version; }
    bool getHeader(const std::string& name, std::string& value) const;
    bool isChunked() const;

    bool hasContentLength() const { return m_HasContentLength; }
    bool hasBadContentLength() const { return m_BadContentLength; }
    uint64_t getContentLength() const { return m_ContentLength; }
    bool hasContentRange() const { return m_HasContentRange; }
    uint64_t getRangeStart() const { return m_RangeStart; }
    uint64_t getRangeLength() const { return m_RangeLength; }
    uint64_t getRangeTotal() const { return m_RangeTotal; }

private:
    enum State { Version = 0, StatusCode = 1, Reason = 2, Headers = 3, Complete = 4, Malformed = 5, TooLarge = 6 };

    void handleHeader(std::string name, std::string value) override;
    // Consumes status-line bytes; stops at the end of the line or the view.
    void consumeStatusLine(ConstCharView& data);
    bool readContentRange(const std::string& value);

    State m_State;
    uint32_t m_HeadSize;
    std::string m_Version;
    uint16_t m_StatusCode;
    bool m_HasContentLength;
    uint64_t m_ContentLength;
    bool m_BadContentLength;
    bool m_HasContentRange;
    uint64_t m_RangeStart;
    uint64_t m_RangeLength;
    uint64_t m_RangeTotal;
    std::map<std::string, std::string> m_Headers;
    HeaderParser m_Parser;
};

}}}}
