/*
 * Wraps a caller's bytes in a CarCom event and hands it to the communication client. The client is
 * resolved at each send, so a sender built with null can start working once the process has one.
 */
#include "communication/carcom/interface/carcomevents/CarComEventRequest.h"

#include "communication/ICommunicationClient.h"
#include "communication/carcom/interface/carcomevents/CarComEvent.h"

namespace qrn { namespace carcom { namespace interface { namespace carcomevents {

CarComEventRequest::CarComEventRequest(communication::ICommunicationClient* client)
    : m_Client(client), m_Logger("cce.request")
{
}

bool CarComEventRequest::send(uint32_t data2, uint32_t messageId, uint32_t length, const uint8_t* body,
                              uint32_t data3)
{
    communication::ICommunicationClient* client =
        m_Client ? m_Client : communication::ICommunicationClient::getInstance();
    if (client == nullptr) {
        m_Logger.at(5) << "Error ComClient";
        return false;
    }
    if (length > 0 && body == nullptr) {
        m_Logger.at(5) << "CarComEventRequest: no bytes for a body of " << length;
        return false;
    }
    // Copies the bytes, so the caller may reuse its memory after the call. With length 0 a null
    // body forms an empty range and still yields a present, empty body.
    CarComBody bytes(new std::vector<uint8_t>(body, body + length));
    communication::event::QrnEventPtr event(new CarComEvent(toWireId(messageId), bytes, data2, data3));
    client->send(event);
    return true;
}

}}}}
