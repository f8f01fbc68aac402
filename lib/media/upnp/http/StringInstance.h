// Answer with a fixed body and content type: device and service descriptions,
// short texts. Ranges, HEAD and persistence come from its ResponseHead.
#pragma once

#include <string>

#include "lib/media/upnp/http/RequestInstance.h"
#include "lib/media/upnp/http/ResponseHead.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class StringInstance : public RequestInstance {
public:
    // The request is only read.
    StringInstance(const Request& request, const std::string& contentType, const std::string& body);

    void handleData(ConstCharView) override {}
    void handleEnd() override {}
    ConstCharView getResponseData() override;
    bool isKeepAlive() override { return m_Head.isKeepAlive(); }

private:
    std::string m_ContentType;
    std::string m_Body;
    ResponseHead m_Head;
    std::string m_HeadText;
    bool m_HeadSent;
    bool m_BodySent;
};

}}}}
