/*
 * Buffers one SOAP request and answers it when the body has ended. handleEnd reads the arguments
 * into the invocation, runs the action on it and serialises the out-arguments, while a fault or
 * any other exception becomes a fault answer instead. Each of these ways leaves a whole HTTP
 * response in m_Response, which getResponseData then hands out once.
 */
#include "lib/media/upnp/soap/FunctionInstance.h"

#include <sstream>

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/FaultInstance.h"
#include "lib/media/upnp/xml/NamespaceReader.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

using xml::BaseReader;

FunctionInstance::FunctionInstance(std::unique_ptr<http::Request> request, Function& function,
                                   const std::string& soapAction)
    : m_Request(std::move(request)), m_Function(function), m_Invocation(function), m_SoapAction(soapAction),
      m_Sent(false)
{
}

bool FunctionInstance::readArguments()
{
    xml::NamespaceReader reader(ConstCharView(m_Body.data(), static_cast<uint32_t>(m_Body.size())));
    reader.next();
    // The reader names an element as namespace, '#' and local name, the same form as the
    // SOAPACTION value, so the two compare directly. The action element is found at whatever depth
    // it stands.
    while (!reader.isOpeningTag(m_SoapAction)) {
        if (reader.getType() == BaseReader::EndOfDocument) {
            return false;
        }
        reader.next();
    }
    reader.next();
    while (reader.getType() != BaseReader::ClosingTag && reader.getType() != BaseReader::EndOfDocument) {
        if (reader.getType() != BaseReader::OpeningTag) {
            reader.next();
            continue;
        }
        std::string name = reader.getName();
        std::string value;
        reader.next();
        // Text may come in several pieces, which are joined; elements nested in an argument are
        // skipped whole.
        while (reader.getType() != BaseReader::ClosingTag && reader.getType() != BaseReader::EndOfDocument) {
            if (reader.getType() == BaseReader::Text) {
                value += reader.getValue();
                reader.next();
            } else {
                reader.skip();
            }
        }
        // The result is ignored on purpose of the flow: an unknown name changes nothing, a
        // repeated one overwrites the earlier value, and an argument not sent keeps its default.
        m_Invocation.setByName(name, value);
        reader.next();
    }
    return true;
}

std::string FunctionInstance::makeAnswer() const
{
    std::string name = escapeXml(m_Function.getName());
    std::ostringstream body;
    // The part before '#' is the namespace: "urn:x#Play" answers with PlayResponse in "urn:x".
    body << FaultInstance::envelopeStart() << "  <u:" << name << "Response xmlns:u=\""
         << escapeXml(m_SoapAction.substr(0, m_SoapAction.find('#'))) << "\">\n";
    m_Invocation.writeOutArguments(body);
    body << "  </u:" << name << "Response>\n </s:Body>\n</s:Envelope>\n";
    std::string text = body.str();
    return m_Request->getVersion() + " 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nExt:\r\n\r\n" + text;
}

void FunctionInstance::handleEnd()
{
    try {
        if (!readArguments()) {
            m_Response = FaultInstance::writeFault(m_Request->getVersion(), Fault::INVALID_ARGS.code,
                                                   Fault::INVALID_ARGS.description);
            return;
        }
        m_Function.invoke(m_Invocation);
        m_Response = makeAnswer();
    } catch (const Fault& fault) {
        m_Response = FaultInstance::writeFault(m_Request->getVersion(), fault.getErrorCode(), fault.what());
    } catch (...) {
        // Whatever else an action throws fails that call only, never the
        // server thread.
        m_Response = FaultInstance::writeFault(m_Request->getVersion(), Fault::ACTION_FAILED.code, Fault::ACTION_FAILED.description);
    }
}

ConstCharView FunctionInstance::getResponseData()
{
    // The empty view tells that nothing is left. The first view points into m_Response, so it is
    // good only while this object lives.
    if (m_Sent) {
        return ConstCharView();
    }
    m_Sent = true;
    return ConstCharView(m_Response.data(), static_cast<uint32_t>(m_Response.size()));
}

}}}}
