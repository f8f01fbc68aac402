// An event whose fields the tool does not know: it keeps the bytes after the
// event id as they came and sends them back unchanged. RawEventSerializer
// builds one for every id the tool subscribed.
#pragma once

#include <cstdint>
#include <vector>

#include "communication/IEventSerializer.h"
#include "communication/event/QrnEvent.h"

namespace qrn { namespace tools { namespace comtool {

class RawEvent : public communication::event::QrnEvent {
public:
    RawEvent(uint32_t eventId, std::vector<uint8_t> fields = {}) : QrnEvent(eventId), m_Fields(std::move(fields)) {}

    void serialize(common::ipc::RpcBuffer& buffer) const override;
    void deserialize(common::ipc::RpcBuffer& buffer) override;
    communication::event::QrnEventPtr clone() const override;

    const std::vector<uint8_t>& getFields() const { return m_Fields; }

private:
    std::vector<uint8_t> m_Fields;
};

class RawEventSerializer : public communication::IEventSerializer {
public:
    communication::event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override;
};

}}}
