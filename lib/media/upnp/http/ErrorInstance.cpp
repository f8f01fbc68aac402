#include "lib/media/upnp/http/ErrorInstance.h"

#include "lib/media/upnp/http/Request.h"

namespace qrn { namespace media { namespace upnp { namespace http {

ErrorInstance::ErrorInstance(const Request& request, const std::string& status) : m_Sent(false)
{
    if (request.getVersion() == "HTTP/0.9") {
        m_Text = status;
        return;
    }
    m_Text = request.getVersion() + " " + status + "\r\n" + "Content-Type: text/plain\r\n" + "Connection: close\r\n" +
             "Content-Length: " + std::to_string(status.size()) + "\r\n\r\n" + status;
}

ConstCharView ErrorInstance::getResponseData()
{
    if (m_Sent) {
        return ConstCharView();
    }
    m_Sent = true;
    return ConstCharView(m_Text.data(), static_cast<uint32_t>(m_Text.size()));
}

}}}}
