/*
 * Composes the whole answer in the constructor, so that getResponseData has only to hand it out in
 * one piece on its first call and an empty view afterwards.
 */
#include "lib/media/upnp/http/ErrorInstance.h"

#include "lib/media/upnp/http/Request.h"

namespace qrn { namespace media { namespace upnp { namespace http {

ErrorInstance::ErrorInstance(const Request& request, const std::string& status) : m_Sent(false)
{
    if (!request.hasVersion() && request.getVersion() == "HTTP/0.9") {
        m_Text = status;
        return;
    }
    // A version this server does not speak is answered in its own.
    const std::string& asked = request.getVersion();
    // A request for HTTP/2.0, for example, is answered with an HTTP/1.1 status line.
    const std::string version = asked == "HTTP/1.0" || asked == "HTTP/1.1" ? asked : "HTTP/1.1";
    // The length counts the status text alone, since it is the entire body: "404 Not Found" gives
    // 13.
    m_Text = version + " " + status + "\r\n" + "Content-Type: text/plain\r\n" + "Connection: close\r\n" +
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
