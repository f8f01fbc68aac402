// The answer to a SOAP action call that failed: a UPnPError fault with its
// code and description, sent as text/xml with status 500, after which the
// connection closes. The service handler makes one for a request it cannot
// route to an action; FunctionInstance uses writeFault for failed actions.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/upnp/http/RequestInstance.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

class FaultInstance : public http::RequestInstance {
public:
    // The request is only read.
    FaultInstance(const http::Request& request, int32_t code, const std::string& description);

    void handleData(ConstCharView) override {}
    void handleEnd() override {}
    ConstCharView getResponseData() override;
    bool isKeepAlive() override { return false; }

    // The complete fault answer (head and body) for a request of that version.
    static std::string writeFault(const std::string& version, int32_t code, const std::string& description);
    // The opening of every SOAP answer envelope, up to and with "<s:Body>\n".
    static std::string envelopeStart();

private:
    bool m_Sent;
    std::string m_Response;
};

}}}}
