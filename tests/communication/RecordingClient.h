// A communication client for tests that sends nothing: it keeps the wire
// bytes (id and fields) of every event it is asked to send and counts the
// observer registrations.
#pragma once

#include <string>
#include <vector>

#include "communication/ICommunicationClient.h"

namespace qrn { namespace test {

class RecordingClient : public communication::ICommunicationClient {
public:
    void connect(const char*, const char*, bool) override {}
    communication::IComClientQueue* getQueue(const std::string&, uint32_t) override { return nullptr; }
    bool send(const communication::event::QrnEventPtr& event) override
    {
        common::ipc::RpcBuffer buffer;
        buffer.storeInt(static_cast<int32_t>(event->getEventId()));
        event->serialize(buffer);
        sent.emplace_back(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize());
        return true;
    }
    bool registerObserver(communication::IComReceive*, const std::vector<uint32_t>& ids) override
    {
        registered.push_back(ids);
        return true;
    }
    bool registerObserver(communication::IComReceive*, const uint32_t* ids, int32_t count) override
    {
        registered.emplace_back(ids, ids + count);
        return true;
    }
    bool unregisterObserver(communication::IComReceive*) override
    {
        ++unregistered;
        return true;
    }

    std::vector<std::string> sent;
    std::vector<std::vector<uint32_t>> registered;
    int unregistered = 0;
};

}}
