// Client side of the engineering menu: receives the menu's read and write
// requests (base id + 3 and + 4) on the communication client's delivery
// thread, queues them, and hands them one at a time, on its own thread
// "TWKClient_<low 16 bits of the base in hex>", to the value provider, which
// answers reads through sendReply. The client never answers by itself: a
// request the provider leaves unanswered gets no answer. The engineering-
// menu notifier builds one with the base 0x07010200.
//
// The queue is bounded: while the provider is busy at most
// MAX_QUEUED_REQUESTS requests wait, holding at most MAX_QUEUED_BYTES of
// write values between them; a request past either bound is dropped with a
// log line, so that a menu that keeps writing cannot grow the process.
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
    static constexpr size_t MAX_QUEUED_REQUESTS = 64;
    static constexpr size_t MAX_QUEUED_BYTES = 4u * 1024 * 1024;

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
    // Queues the event; false when the bounds refuse it. The stop event is
    // never refused.
    bool push(communication::event::QrnEventPtr event, bool bounded);
    static size_t valueBytes(const communication::event::QrnEvent& event);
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
    // Memory held by the values of the queued write requests.
    size_t m_QueuedBytes = 0;
    // Counts the queued events: the thread's "read ready".
    qrn::common::system::Semaphore m_ReadReady;
    qrn::common::logging::Logger m_Logger;
};

}}}}
