// The communication-manager side of a stand-in that drives the media process
// (the lifecycle manager, the engineering menu): connects under a client
// name, builds the events it subscribed with the caller's builder, and
// queues them for the caller to take one by one. connect returns once the
// manager has taken the subscriptions (the client sends itself an event
// through the manager and waits for it), so a process started after it is
// sure to be heard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"
#include "communication/event/QrnEvent.h"

namespace qrn { namespace tools { namespace peer {

class PeerClient : public communication::IComReceive, public communication::IEventSerializer {
public:
    // Builds the event for a subscribed id from the bytes after the id, or
    // returns none for bytes it refuses.
    using Builder = std::function<communication::event::QrnEventPtr(uint32_t eventId, common::ipc::RpcBuffer&)>;

    PeerClient(std::vector<uint32_t> eventIds, Builder builder);
    ~PeerClient() override;

    // Connects (address null: the local channel), subscribes and waits for
    // the manager to confirm; false with `error` set.
    bool connect(const std::string& name, const char* address, int timeoutMs, std::string& error);
    bool send(const communication::event::QrnEventPtr& event);
    // The next received event, or none after the time-out.
    communication::event::QrnEventPtr next(int timeoutMs);

    void receiveEvent(communication::event::QrnEventPtr& event) override;
    communication::event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override;

private:
    bool sync(int timeoutMs);

    std::vector<uint32_t> m_EventIds;
    Builder m_Builder;
    uint32_t m_SyncId;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<communication::event::QrnEventPtr> m_Received;
    unsigned m_Syncs = 0;
    bool m_Connected = false;
};

}}}
