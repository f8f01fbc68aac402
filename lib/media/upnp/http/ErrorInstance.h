// Answer with a status and no handler behind it: malformed requests, requests
// over the server's limits, versions and methods the server does not speak,
// paths nobody serves. The text is the status itself, sent as text/plain, and
// the connection closes after it. The status line carries the request's
// version when it is HTTP/1.0 or 1.1, else HTTP/1.1; a request line without
// version (HTTP/0.9) gets the bare text.
#pragma once

#include <string>

#include "lib/media/upnp/http/RequestInstance.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class ErrorInstance : public RequestInstance {
public:
    // The request is only read.
    ErrorInstance(const Request& request, const std::string& status);

    void handleData(ConstCharView) override {}
    void handleEnd() override {}
    ConstCharView getResponseData() override;
    bool isKeepAlive() override { return false; }

private:
    bool m_Sent;
    std::string m_Text;
};

}}}}
