// Common base of the request proxies: the receiver and deserializer that the
// communication client and the event registry call for the request event ids
// of an interface. It keeps the ids subscribed so far (request event base |
// instance id); an id, once subscribed, stays for the life of the process.
//
// Subscribing an instance registers only its own id, first with the event
// registry and then with the client's default delivery queue, so requests of
// instances already subscribed keep flowing meanwhile. The client must be
// connected by then: the services are created after the connection.
#pragma once

#include <cstdint>
#include <vector>

#include "common/logging/Logger.h"
#include "common/system/Mutex.h"
#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

class DSIBase : public communication::IComReceive, public communication::IEventSerializer {
public:
    explicit DSIBase(uint32_t requestEventBase);
    ~DSIBase() override;

    // Subscribes requestEventBase | instanceId unless done before. Throws
    // NullPointerException without a registry or a client; a registration the
    // client refuses is logged.
    void registerInstance(int32_t instanceId);
    // Appends the id unless present; true when appended.
    bool addInstance(uint32_t eventId);
    // Called when the last service object leaves; ids stay subscribed.
    void deregisterMe() {}

    uint32_t getRequestEventBase() const { return m_RequestEventBase; }
    std::vector<uint32_t> getSubscribedEventIds() const;

    // The lock under which every proxy creates its singleton.
    static common::system::Mutex& creationMutex();

protected:
    const common::logging::Logger& baseLogger() const { return m_BaseLogger; }

private:
    const uint32_t m_RequestEventBase;
    std::vector<uint32_t> m_SubscribedIds;
    mutable common::system::Mutex m_IdListMutex;
    common::logging::Logger m_BaseLogger;
};

}}}}}
