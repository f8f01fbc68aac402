// An event registry that knows one event type under one id, for the tests
// and benchmarks that pass events of that type between communication clients.
#pragma once

#include <cstdint>
#include <vector>

#include "communication/IEventSerializer.h"
#include "communication/QrnEventSerializer.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace test {

template <class E>
class OneEventRegistry : public communication::QrnEventSerializer, public communication::IEventSerializer {
public:
    explicit OneEventRegistry(uint32_t eventId) { registerSerializer(this, std::vector<uint32_t>{eventId}); }
    ~OneEventRegistry() override { unregisterSerializer(this); }
    communication::event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override
    {
        return communication::event::readEvent<E>(buffer);
    }
    using communication::QrnEventSerializer::deserialize;
};

}}
