// Answer with a status and no handler behind it: malformed requests, requests
// over the server's limits, paths nobody serves. The text is the status itself,
// sent as text/plain, and the connection closes after it.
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
