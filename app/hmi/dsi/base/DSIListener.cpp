/*
 * Builds and sends the error reply, and gives the listener templates their client lookup and their
 * send log. Both the error reply and the ordinary events pass through requireClient, so a missing
 * client surfaces as an exception before any event is built.
 */
#include "app/hmi/dsi/base/DSIListener.h"

#include "app/hmi/dsi/base/DSIConstants.h"
#include "common/errors/NullPointerException.h"
#include "common/types/SmartPtr.h"
#include "communication/client/WireWords.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

using common::types::SmartPtr;
using communication::ICommunicationClient;

const std::string DSIListener::NPE_MESSAGE = "qrn::communication::ICommunicationClient * is NULL!";

ICommunicationClient& DSIListener::requireClient()
{
    ICommunicationClient* client = ICommunicationClient::getInstance();
    if (!client) {
        throw common::errors::NullPointerException(NPE_MESSAGE);
    }
    return *client;
}

void DSIListener::logSend(const common::logging::Logger& logger, const char* method, uint32_t eventId,
                          int32_t methodId)
{
    // The level is tested first so that the hex text is not built for a disabled log line.
    if (logger.isEnabledFor(1)) {
        logger.at(1) << method << "(), Event: 0x" << communication::client::hexText(eventId)
                     << " Method: " << methodId;
    }
}

void DSIListener::sendAsyncException(uint32_t listenerEventBase, int32_t serviceHash, int32_t instanceId,
                                     int32_t errorCode, const std::string& message, int32_t failedMethodId)
{
    ICommunicationClient& client = requireClient();
    // The event gets its own heap copy of the text, so it does not depend on the caller's string
    // once handed to the client.
    SmartPtr<std::string> text(new std::string(message));
    communication::event::QrnEventPtr event(
        new communication::event::QrnTemplateEvent5<int32_t, int32_t, int32_t, SmartPtr<std::string>, int32_t>(
            listenerEventBase | static_cast<uint32_t>(instanceId), serviceHash, DSI_ASYNC_EXCEPTION, errorCode, text,
            failedMethodId));
    client.send(event);
}

}}}}}
