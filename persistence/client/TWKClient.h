// Client side of the engineering menu: receives the menu's read and write
// requests (base id + 3 and + 4) on the communication client's delivery
// thread, queues them, and hands them one at a time, on its own thread
// "TWKClient_<low 16 bits of the base in hex>", to the value provider, which
// answers reads through sendReply. The client never answers by itself: a
// request the provider leaves unanswered gets no answer. The engineering-
// menu notifier builds one with the base 0x07010200.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "common/ipc/RpcBuffer.h"
#include "common/logging/Logger.h"
#include "common/system/Semaphore.h"
#include "common/system/Thread.h"
#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"
#include "persistence/common/ITWK.h"

namespace qrn {
namespace communication {
class ICommunicationClient;
class QrnEventSerializer;
}
namespace halden2 { namespace persistence { namespace client {

class TWKClient : public communication::IComReceive,
                  public communication::IEventSerializer,
                  public qrn::common::system::Thread {
public:
    // Id of the event that wakes the thread to stop.
    static constexpr uint32_t STOP_EVENT_ID = 0xFFFFFFFF;

    TWKClient(uint32_t baseId, persistence::common::ITWK* provider, communication::ICommunicationClient* comClient,
              communication::QrnEventSerializer* registry);
    // Unregisters and stops the thread when started; events still queued are
    // dropped unhandled.
    ~TWKClient() override;

    // Registers for the two request ids and starts the thread. Once. The
    // buffer is kept as the client's value buffer; every write request
    // brings its own copy of the value.
    void start(const qrn::common::ipc::RpcBuffer& valueBuffer);

    void receiveEvent(communication::event::QrnEventPtr& event) override;
    communication::event::QrnEventPtr deserialize(qrn::common::ipc::RpcBuffer& buffer) override;
    void run() override;
    void requestStop() override;

    // The answer to a read: the value buffer's written bytes.
    void sendReply(uint32_t requestId, uint32_t key, const qrn::common::ipc::RpcBuffer& value, int32_t status);
    void sendWriteResult(uint32_t requestId, uint32_t key, int32_t status);

    uint32_t getBaseId() const { return m_BaseId; }

private:
    void push(communication::event::QrnEventPtr event);
    void handle(communication::event::QrnEvent& event);

    uint32_t m_BaseId;
    communication::ICommunicationClient* m_ComClient;
    communication::QrnEventSerializer* m_Registry;
    std::atomic<bool> m_Running{false};
    bool m_Registered = false;
    persistence::common::ITWK* m_Provider;
    qrn::common::ipc::RpcBuffer m_ValueBuffer;
    std::mutex m_QueueMutex;
    std::deque<communication::event::QrnEventPtr> m_Queue;
    // Counts the queued events: the thread's "read ready".
    qrn::common::system::Semaphore m_ReadReady;
    qrn::common::logging::Logger m_Logger;
};

}}}}
