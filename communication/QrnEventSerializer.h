// The process-wide event registry. Serialising needs no registration: an event
// goes out as its id followed by its fields. Deserialising does: every
// component that receives events registers an IEventSerializer for the ids it
// understands, and each delivery queue hands every received buffer to
// deserialize, which passes it on to the deserializer in force for its id.
//
// Three tables stay consistent under one mutex: the deserializer in force per
// id, all registrants per id (ordered by address), and the ids of each
// registrant. A later registration for an id wins; when the deserializer in
// force leaves, another registrant of the id takes over. All deserialisation
// of the process runs under that mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/dispatch/Serializer.h"
#include "common/logging/Logger.h"
#include "common/system/Mutex.h"
#include "communication/IEventSerializer.h"
#include "communication/event/QrnEvent.h"

namespace qrn { namespace communication {

class QrnEventSerializer : public common::dispatch::Serializer<event::QrnEvent> {
public:
    // The single instance, made on first use and never destroyed.
    static QrnEventSerializer* getInstance();

    ~QrnEventSerializer() override;

    // Writes the event id, then the event's fields. Takes no lock.
    void serialize(common::ipc::RpcBuffer& buffer, const event::QrnEvent& event) override;
    // Peeks the id and lets the deserializer in force read the event; an empty
    // holder when none is registered or the bytes were malformed.
    event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override;

    virtual void registerSerializer(IEventSerializer* serializer, const std::vector<uint32_t>& eventIds);
    virtual void registerSerializer(IEventSerializer* serializer, const uint32_t* eventIds, uint32_t count);
    virtual void unregisterSerializer(IEventSerializer* serializer);

    // The deserializer in force for an id, or null.
    IEventSerializer* getCurrent(uint32_t eventId) const;

protected:
    // Separate registries are for tests; the process uses getInstance.
    QrnEventSerializer();

private:
    mutable common::system::Mutex m_Mutex;
    std::map<uint32_t, IEventSerializer*> m_Current;
    std::map<uint32_t, std::set<IEventSerializer*>> m_Registrants;
    std::map<IEventSerializer*, std::set<uint32_t>> m_Registrations;
    common::logging::Logger m_Logger;

    static std::atomic<QrnEventSerializer*> m_spInstance;
    static std::mutex m_sMutex;
};

}}
