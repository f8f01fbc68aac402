// Sender of vehicle-communication requests: builds the CarCom event for a
// message id and body and hands it to the communication client. The vehicle
// memory slices own one. send runs on the caller's thread and relies on the
// client's own send lock.
#pragma once

#include <cstdint>

#include "common/logging/Logger.h"

namespace qrn { namespace communication { class ICommunicationClient; } }

namespace qrn { namespace carcom { namespace interface { namespace carcomevents {

class CarComEventRequest {
public:
    // `client` null: the process's communication client.
    explicit CarComEventRequest(communication::ICommunicationClient* client = nullptr);
    virtual ~CarComEventRequest() = default;

    // Sends `length` bytes from `body` (a present body even when empty) as
    // message `messageId` with the tags data 2 and data 3. False without a
    // communication client, or for a length without bytes; the client's own
    // result is not looked at.
    bool send(uint32_t data2, uint32_t messageId, uint32_t length, const uint8_t* body, uint32_t data3);

private:
    communication::ICommunicationClient* m_Client;
    common::logging::Logger m_Logger;
};

}}}}
