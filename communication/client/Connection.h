// The one connection of a communication client to the communication manager:
// carries opaque event payloads, each one serialised event whose first 4
// bytes are its event id. QnxConnection (the unit's message passing) and
// TcpConnection (a manager reachable over TCP) implement it; createConnection
// picks one from an address text.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/Logger.h"
#include "communication/client/Buffer.h"
#include "communication/client/IReceiveCallback.h"

namespace qrn { namespace communication { namespace client {

class Connection {
public:
    Connection(IReceiveCallback& callback, const common::logging::Logger& logger)
        : m_Logger(logger), m_Callback(callback) {}
    virtual ~Connection() = default;

    // Hands one event payload to the transport; true when it accepted it.
    virtual bool send(const uint8_t* data, uint32_t length) = 0;
    // The same for a payload in a buffer: its data with its capacity as length.
    virtual bool sendBuffer(Buffer* buffer);
    // Waits at most `timeoutMs` until every payload accepted so far has left
    // the process; true when it has (a transport without a queue: at once).
    virtual bool flush(uint32_t timeoutMs)
    {
        (void)timeoutMs;
        return true;
    }
    // The owner, backed up before (IReceiveCallback::isBackedUp), has
    // handled half of what it held: a transport that took no more events
    // meanwhile takes them again at once.
    virtual void ownerCaughtUp() {}

protected:
    const common::logging::Logger& m_Logger;
    IReceiveCallback& m_Callback;
};

// The default channel of the manager.
extern const char* const c_DefaultManagerAddress;

// Makes the connection that the address names: none or "LOCAL" for the
// manager's default channel, "qnx://local/NAME" or "qnx://global/NAME",
// "tcp://HOST:PORT", or a bare "HOST:PORT". Throws ConnectException for an
// address it cannot use or a channel that is not there, SystemException from
// the TCP transport.
Connection* createConnection(IReceiveCallback& callback, const common::logging::Logger& logger,
                             const char* address);

}}}
