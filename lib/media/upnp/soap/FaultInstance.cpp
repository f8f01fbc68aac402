/*
 * Builds the complete fault answer as one string in the constructor and hands it out in a single
 * piece. The static writers need no instance, so other answers can share the envelope text and the
 * fault format.
 */
#include "lib/media/upnp/soap/FaultInstance.h"

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/Request.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

FaultInstance::FaultInstance(const http::Request& request, int32_t code, const std::string& description)
    : m_Sent(false), m_Response(writeFault(request.getVersion(), code, description))
{
}

// Leaves Envelope and Body open; whoever uses it must append both closing tags, as writeFault
// does.
std::string FaultInstance::envelopeStart()
{
    return "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n <s:Body>\n";
}

std::string FaultInstance::writeFault(const std::string& version, int32_t code, const std::string& description)
{
    // The description is escaped because it may contain markup characters, as in "Inconsistent
    // <ActionName> element usage".
    std::string body = envelopeStart() +
                       "  <s:Fault>\n   <faultcode>s:Client</faultcode>\n   <faultstring>UPnPError</faultstring>\n"
                       "   <detail>\n    <UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\n     <errorCode>" +
                       std::to_string(code) + "</errorCode>\n     <errorDescription>" + escapeXml(description) +
                       "</errorDescription>\n    </UPnPError>\n   </detail>\n  </s:Fault>\n </s:Body>\n</s:Envelope>\n";
    // HTTP/0.9 answers have no status line or headers, so the body goes out alone.
    if (version == "HTTP/0.9") {
        return body;
    }
    // UPnP control points expect the fault envelope as text/xml.
    return version + " 500 Server Error\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

ConstCharView FaultInstance::getResponseData()
{
    // The empty view on the second and later calls tells the reader that the answer is complete.
    if (m_Sent) {
        return ConstCharView();
    }
    m_Sent = true;
    // The view covers m_Response itself, so the instance must live until these bytes are sent.
    return ConstCharView(m_Response.data(), static_cast<uint32_t>(m_Response.size()));
}

}}}}
