// One client of the manager stand-in, whatever its transport: the router
// hands it the payloads routed to the client and asks it to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "communication/client/Buffer.h"
#include "tools/commgr/SentBacklog.h"

namespace qrn { namespace tools { namespace commgr {

// What became of a payload handed to a link.
enum class Delivery {
    Queued,   // passed on or waiting in the link's backlog
    Full,     // refused: the backlog has no room for it
    Gone,     // refused: the client is gone
};

// How a client's connection ended, when the router did not end it.
enum class Departure {
    Left,   // the client closed it in order
    Lost,   // it failed, or its transport cut it
};

class ClientLink {
public:
    virtual ~ClientLink() = default;

    // Passes one payload on to the client without blocking.
    virtual Delivery deliver(const uint8_t* data, uint32_t length) = 0;
    // The same with the payload in a shared buffer (length == capacity),
    // which a link may keep a reference of instead of a copy. A link of a
    // system service charges the payload to `sender` (when given) while it
    // waits in its backlog.
    virtual Delivery deliverShared(communication::client::Buffer* payload,
                                   const std::shared_ptr<SentBacklog>& sender)
    {
        (void)sender;
        return deliver(payload->data(), payload->capacity);
    }
    // Throws away the payloads charged to `sender` that still wait.
    virtual void discardCharged(const SentBacklog& sender) { (void)sender; }
    // Bytes of the backlog charged to senders on the HMI's transport.
    virtual size_t getChargedBytes() const { return 0; }
    // For a client on the HMI's transport: what it sent that still waits
    // at system services.
    virtual std::shared_ptr<SentBacklog> getSentBacklog() const { return nullptr; }
    // Ends the link; the client gets nothing more.
    virtual void close() = 0;
    // How the connection ended, once a delivery found the client gone.
    virtual Departure getDeparture() const { return Departure::Lost; }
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
