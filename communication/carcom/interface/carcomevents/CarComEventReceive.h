// Base of the receivers of vehicle-communication responses. subscribe
// registers the receiver for message ids, as builder of their events and as
// their observer on the default delivery queue; every response then reaches
// onResponse on that queue's thread, with the body's bytes valid for the
// call only. A derived receiver guards what onResponse shares with other
// threads.
//
// A response whose body count exceeds the bytes it holds, or 65535 (the
// length onResponse can carry), is refused with a log line.
#pragma once

#include <cstdint>
#include <vector>

#include "common/logging/Logger.h"
#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"

namespace qrn { namespace communication {
class ICommunicationClient;
class QrnEventSerializer;
}}

namespace qrn { namespace carcom { namespace interface { namespace carcomevents {

class CarComEventReceive : public communication::IComReceive, public communication::IEventSerializer {
public:
    static constexpr uint32_t BODY_MAX = 0xFFFF;
    static constexpr uint32_t SUBSCRIPTION_WARN = 150;

    // Null arguments: the process's communication client and registry.
    explicit CarComEventReceive(communication::ICommunicationClient* client = nullptr,
                                communication::QrnEventSerializer* registry = nullptr);
    ~CarComEventReceive() override;

    // Replaces the id list by these message ids and registers them (earlier
    // registrations stay); 0 ids register nothing.
    void subscribe(const uint32_t* messageIds, uint32_t count);
    const std::vector<uint32_t>& getWireIds() const { return m_WireIds; }

    void receiveEvent(communication::event::QrnEventPtr& event) override;
    communication::event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override;

    // One response: the tags (data 3 first), the message id and the body
    // (null when empty).
    virtual void onResponse(uint32_t data3, uint32_t data2, uint32_t messageId, uint16_t length,
                            const uint8_t* body) = 0;

protected:
    // Stops the deliveries to this object and waits for one in progress. A
    // derived class calls it first in its destructor: the client's thread
    // must not call receiveEvent while the derived parts are destroyed.
    void withdraw();

private:
    communication::ICommunicationClient* client() const;
    communication::QrnEventSerializer* registry() const;

    communication::ICommunicationClient* m_Client;
    communication::QrnEventSerializer* m_Registry;
    common::logging::Logger m_Logger;
    std::vector<uint32_t> m_WireIds;
};

}}}}
