/*
 * Carries one action call through an HTTP exchange and wakes the waiting caller with its outcome.
 * getRequestData builds the POST, handleData gathers the answer, and handleEnd parses it into the
 * invocation or a Fault; rewind prepares the same job for another attempt. Each final callback
 * (handleEnd, handleAbort, handleFailure) fills in the result before it raises the semaphore,
 * because the caller reads the result after its wait.
 */
#include "lib/media/upnp/soap/InvocationJob.h"

#include <algorithm>
#include <sstream>

#include "common/errors/Assert.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/Response.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/xml/NamespaceReader.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

namespace {

const char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kEncodingNs[] = "http://schemas.xmlsoap.org/soap/encoding/";
// Ends in '#' because the reader puts that between namespace and local name, so appending
// "errorCode" gives the full name to compare.
const std::string kControlNs = "urn:schemas-upnp-org:control-1-0#";

// Inside an opened element: until its closing tag, `onChild` may take an
// opening tag (true) or leave it to be skipped whole; then past the closing
// tag.
template <typename F>
void readChildren(xml::NamespaceReader& reader, F onChild)
{
    // The reader must already be past the opening tag. A callback that returns true must have
    // moved past its child's closing tag, or the loop would take that tag for the end of the
    // parent.
    while (reader.getType() != xml::BaseReader::ClosingTag && reader.getType() != xml::BaseReader::EndOfDocument) {
        if (reader.getType() != xml::BaseReader::OpeningTag || !onChild()) {
            reader.skip();
        }
    }
    reader.next();
}

// Reads a SOAP Fault element (current token: its opening tag).
Fault readFault(xml::NamespaceReader& reader)
{
    // These stand when the fault has no UPnPError detail, or when one of the two fields is absent.
    int32_t code = 500;
    std::string description = "SOAP error";
    reader.next();
    readChildren(reader, [&]() {
        // SOAP 1.1 leaves the children of Fault without a namespace, so the plain name is
        // compared.
        if (reader.getName() != "detail") {
            return false;
        }
        reader.next();
        readChildren(reader, [&]() {
            if (reader.getName() != kControlNs + "UPnPError") {
                return false;
            }
            reader.next();
            readChildren(reader, [&]() {
                const std::string name = reader.getName();
                if (name != kControlNs + "errorCode" && name != kControlNs + "errorDescription") {
                    return false;
                }
                reader.next();
                std::string text = reader.readText();
                if (name == kControlNs + "errorCode") {
                    parseSigned(text, code, 10);
                } else {
                    description = text;
                }
                reader.next();
                return true;
            });
            return true;
        });
        return true;
    });
    // Marked as the peer's, so that handleEnd reports it unchanged instead of adding local
    // details.
    return Fault::fromPeer(code, description);
}

}

// Invocation, result and semaphore are borrowed. They must live until the semaphore is raised;
// after that the job touches none of them.
InvocationJob::InvocationJob(const NetworkAddress& server, const std::string& path, Invocation& invocation,
                             const std::string& serviceType, InvocationResult* pResult,
                             qrn::common::system::Semaphore* pSemaphore)
    : m_Server(server), m_Path(path), m_pInvocation(&invocation), m_ServiceType(serviceType),
      m_pSemaphore(pSemaphore), m_RequestWritten(false), m_pResult(pResult)
{
}

std::string InvocationJob::buildRequest(const NetworkAddress& server, const std::string& path,
                                        const Invocation& invocation, const std::string& serviceType)
{
    const std::string& action = invocation.getAction().getName();
    std::ostringstream body;
    body << "<?xml version=\"1.0\"?>\n"
         << "<s:Envelope xmlns:s=\"" << kEnvelopeNs << "\" s:encodingStyle=\"" << kEncodingNs << "\">\n"
         << " <s:Body>\n"
         << "  <u:" << action << " xmlns:u=\"" << escapeXml(serviceType) << "\">\n";
    invocation.writeInArguments(body);
    body << "  </u:" << action << ">\n"
         << " </s:Body>\n"
         << "</s:Envelope>\n";
    // The body is finished first because Content-Length in the head needs its size in bytes.
    std::string bodyText = body.str();
    // With service type "urn:x" and action "Play" the SOAPACTION value is "urn:x#Play", in quotes.
    std::string head = "POST " + path + " HTTP/1.1\r\n"
                       "Host: " + server.toString() + "\r\n"
                       "Content-Type: text/xml; charset=UTF-8\r\n"
                       "Content-Length: " + std::to_string(bodyText.size()) + "\r\n"
                       "SOAPACTION: \"" + serviceType + "#" + action + "\"\r\n"
                       "\r\n";
    return head + bodyText;
}

ConstCharView InvocationJob::getRequestData()
{
    // An empty view means the request is complete. The text stays in m_Request because the
    // returned view points into it.
    if (m_RequestWritten) {
        return ConstCharView();
    }
    m_Request = buildRequest(m_Server, m_Path, *m_pInvocation, m_ServiceType);
    m_RequestWritten = true;
    return ConstCharView(m_Request.data(), static_cast<uint32_t>(m_Request.size()));
}

void InvocationJob::handleData(ConstCharView data)
{
    // Were the buffer larger than the limit, the unsigned subtraction below would wrap and lift
    // the limit.
    QRN_ASSERT_FATAL(m_Response.size() <= MAX_RESPONSE_SIZE);
    // With 262144 bytes allowed and 262000 stored, 144 of a 500 byte block are kept and the rest
    // is dropped. The buffer is then full and isSatisfied turns true.
    size_t room = MAX_RESPONSE_SIZE - m_Response.size();
    m_Response.append(data.getData(), std::min<size_t>(room, data.getSize()));
}

void InvocationJob::rewind()
{
    // Lets getRequestData send the request again, and keeps a part of the earlier answer or its
    // status from mixing with the next one. The time limit is kept.
    m_RequestWritten = false;
    m_Response.clear();
    m_StatusCode = 0;
    m_MalformedHead = false;
}

void InvocationJob::readResponse(const std::string& body, const std::string& serviceType, Invocation& invocation)
{
    if (body.empty()) {
        throw Fault(Fault::ACTION_FAILED).withCause("the answer is empty");
    }
    // handleData cuts at the limit, so a body of exactly this size may be incomplete and is
    // refused as well.
    if (body.size() >= MAX_RESPONSE_SIZE) {
        throw Fault(Fault::OUT_OF_MEMORY)
            .withCause("the answer exceeded the local limit of " + std::to_string(MAX_RESPONSE_SIZE) + " bytes");
    }
    xml::NamespaceReader reader(ConstCharView(body.data(), static_cast<uint32_t>(body.size())));
    reader.next();
    const std::string expected = serviceType + "#" + invocation.getAction().getName() + "Response";
    const std::string faultName = std::string(kEnvelopeNs) + "#Fault";
    // Searches at any depth, without checking Envelope or Body; whichever of the two elements
    // comes first decides the outcome.
    for (;;) {
        if (reader.getType() == xml::BaseReader::EndOfDocument) {
            throw Fault(Fault::ACTION_FAILED)
                .withCause("the answer holds neither a " + invocation.getAction().getName() +
                           "Response of " + serviceType + " nor a SOAP fault");
        }
        if (reader.isOpeningTag(expected)) {
            break;
        }
        if (reader.isOpeningTag(faultName)) {
            throw readFault(reader);
        }
        reader.next();
    }
    reader.next();
    while (reader.getType() != xml::BaseReader::ClosingTag && reader.getType() != xml::BaseReader::EndOfDocument) {
        if (reader.getType() != xml::BaseReader::OpeningTag) {
            reader.next();
            continue;
        }
        std::string name = reader.getName();
        reader.next();
        std::string value = reader.readText();
        reader.next();
        // Names the action does not have are ignored, and arguments absent from the answer keep
        // their present value.
        invocation.setByName(name, value);
    }
}

void InvocationJob::handleResponse(const http::Response& response)
{
    // Only for the words of a failure: the body alone decides the outcome.
    m_StatusCode = response.getStatusCode();
    m_MalformedHead = response.isMalformed();
}

Fault InvocationJob::localFault(const Fault& fault) const
{
    // A status code from a malformed head means nothing, so this cause replaces the former one and
    // no number is given.
    if (m_MalformedHead) {
        return fault.withCause("the answer's status line is malformed");
    }
    if (m_StatusCode >= 200 && m_StatusCode <= 299) {
        return fault;
    }
    // Gives, for example, "the answer is empty (HTTP status 404)".
    return fault.withCause(fault.getCause() + " (HTTP status " + std::to_string(m_StatusCode) + ")");
}

void InvocationJob::handleEnd()
{
    try {
        readResponse(m_Response, m_ServiceType, *m_pInvocation);
    } catch (const Fault& fault) {
        // A peer's fault often arrives with an error status such as 500, which would add nothing
        // to its own code and description.
        Fault reported = fault.isFromPeer() ? fault : localFault(fault);
        report(&reported);
        return;
    } catch (const std::exception& e) {
        Fault fault = Fault(Fault::LOCAL_ERROR.code, e.what()).withCause(e.what());
        report(&fault);
        return;
    } catch (...) {
        Fault fault = Fault(Fault::LOCAL_ERROR).withCause("the answer could not be read");
        report(&fault);
        return;
    }
    report(nullptr);
}

void InvocationJob::handleAbort()
{
    // No fault is set, so the caller must look at the state first.
    m_pResult->state = InvocationResult::Aborted;
    m_pSemaphore->up();
}

void InvocationJob::handleFailure()
{
    Fault fault = Fault(Fault::NETWORK_ERROR)
                      .withCause("no usable answer from " + m_Server.toString() +
                                 " (unreachable, connection broken, malformed framing or too slow)");
    report(&fault);
}

void InvocationJob::report(const Fault* pFault)
{
    if (pFault != nullptr) {
        m_pResult->state = InvocationResult::Failed;
        m_pResult->fault = *pFault;
    } else {
        m_pResult->state = InvocationResult::Done;
    }
    // Must stay last: the woken caller may read and release the result at once.
    m_pSemaphore->up();
}

}}}}
