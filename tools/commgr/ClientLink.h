// One client of the manager stand-in, whatever its transport: the router
// hands it the payloads routed to the client and asks it to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "communication/client/Buffer.h"

namespace qrn { namespace tools { namespace commgr {

class ClientLink {
public:
    virtual ~ClientLink() = default;

    // Passes one payload on to the client without blocking; false when the
    // client is gone or too far behind (the router then drops it).
    virtual bool deliver(const uint8_t* data, uint32_t length) = 0;
    // The same with the payload in a shared buffer (length == capacity),
    // which a link may keep a reference of instead of a copy.
    virtual bool deliverShared(communication::client::Buffer* payload)
    {
        return deliver(payload->data(), payload->capacity);
    }
    // Ends the link; the client gets nothing more.
    virtual void close() = 0;
    // Transport and address, for log lines.
    virtual std::string describe() const = 0;
    // Bytes of events waiting for the client.
    virtual size_t getBacklogBytes() const { return 0; }
    // True for the HMI's transport (TCP), whose clients may send only the
    // HMI's events.
    virtual bool isHmiTransport() const { return false; }

    uint32_t getId() const { return m_Id; }
    void setId(uint32_t id) { m_Id = id; }

private:
    uint32_t m_Id = 0;
};

}}}
