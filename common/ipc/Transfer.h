// Descriptor of one asynchronous IPC operation: a receive, a send, a call, a
// semaphore wait or a timer wait. The owner sets it over its own memory with
// init() and hands it to an Object; the object fills in the status and the
// length, and the operation's completion is returned by ipc::wait() on the
// thread that started it. The transfer and its memory must stay valid until
// wait() has returned it or the operation has been withdrawn (Object::cancel);
// destroying an armed transfer withdraws it.
//
// A received message is a call (status WantReply: the sender waits for
// Object::reply) or a one-way send (status Finished). A send completes with
// Finished once a receiver has taken the message, a call once the reply has
// arrived (the reply's bytes are in the reply transfer); Failure means the
// peer went away, the call was refused, or the operation did not fit.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/props/Uncopyable.h"

namespace qrn { namespace common { namespace ipc {

class Object;
class Transfer;
namespace detail {
class Core;
class Sink;
class Kernel;

// Kernel bookkeeping of a transfer, guarded by the kernel lock.
struct TransferState {
    std::atomic<uint8_t> phase{0};         // free, armed or fired
    uint8_t op = 0;                        // receive, send or call
    Object* handle = nullptr;              // handle it was started through
    Core* core = nullptr;                  // object it is armed on
    Sink* sink = nullptr;                  // where its completion goes
    Transfer* reply = nullptr;             // a call's reply descriptor
    std::vector<uint8_t>* replyBytes = nullptr; // a call's growable reply
    std::atomic<Transfer*> partner{nullptr}; // call in progress: caller <-> receiver
    uint32_t remoteId = 0;                 // its operation on a connection to another process
    uint32_t remoteDoneId = 0;             // the operation whose completion it carries
};
}

class Transfer : private props::Uncopyable {
public:
    enum Status {
        Idle = 0,        // never started
        Pending = 1,     // started, not completed
        Cancelled = 2,   // withdrawn by its owner
        TimedOut = 3,    // a synchronous operation ran out of time
        WantReply = 4,   // a received call; the sender waits for the reply
        Failure = 5,     // the operation could not be carried out
        Finished = 6,    // completed
    };

    Transfer();
    ~Transfer();

    // Sets the memory the operation reads or fills, and a free value word
    // that the owner may use to recognise the transfer (a timer id...).
    void init(void* data, uint32_t size, uint32_t value = 0);

    void* getData() const { return m_Data; }
    uint32_t getSize() const { return m_Size; }
    uint32_t getValue() const { return m_Value; }
    void setValue(uint32_t value) { m_Value = value; }
    // Bytes received into (or sent from) the memory.
    uint32_t getLength() const { return m_Length; }
    // Bytes the peer offered; above getLength() when the message was cut to
    // the size of this transfer.
    uint32_t getTotalLength() const { return m_Total; }
    Status getStatus() const { return static_cast<Status>(m_Status.load(std::memory_order_acquire)); }
    // Why a transfer ended in Failure, as an errno value (ESRCH: no object
    // to reach, ECONNREFUSED: the receiver refused the call, ECONNRESET: the
    // link to the other process broke, EIO otherwise); 0 for other states.
    uint16_t getError() const { return m_Error; }
    bool isCall() const { return getStatus() == WantReply; }

    // Free slot for the dispatch framework, which keeps the transmission that
    // started the transfer here.
    void setOwner(void* owner) { m_Owner = owner; }
    void* getOwner() const { return m_Owner; }

private:
    friend class detail::Kernel;

    void* m_Data = nullptr;
    uint32_t m_Size = 0;
    uint32_t m_Value = 0;
    uint32_t m_Length = 0;
    uint32_t m_Total = 0;
    std::atomic<int> m_Status{Idle};
    uint16_t m_Error = 0;
    void* m_Owner = nullptr;

    detail::TransferState m_K;
};

}}}
