// Handle of an IPC object: one end of a connection pair, a semaphore, a timer,
// or a named object of another process. Several handles may refer to one
// object (ipc::linkObject, ipc::getNamedObject); the object lives until its
// last handle is unlinked and its name is unregistered.
//
// Asynchronous operations arm a Transfer of the calling thread: its
// completion is returned by that thread's ipc::wait(). Each arm is one-shot.
// cancel() withdraws an armed transfer, including a completion that wait()
// has not returned yet, so that the transfer may be freed right after; a
// withdrawn message or grant goes back to the object (nothing is lost).
// Unlinking a handle withdraws every transfer armed through it.
//
// On a connection end, a send or call goes to the other end of the pair and
// a receive takes what the other end sent. On a semaphore a receive is a wait
// for the semaphore; on a timer a receive is a wait for the next expiry.
// Every operation may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ipc/Transfer.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace common { namespace ipc {

// Time-out value that waits without limit.
const uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

enum ObjectKind {
    ok_Connection = 1,
    ok_CountingSemaphore = 2,
    ok_NestableSemaphore = 3,
    ok_Timer = 4,
    ok_Remote = 5,
};

class Object : private props::Uncopyable {
public:
    // A new handle on the core (takes one reference).
    explicit Object(detail::Core* core);
    // Withdraws the transfers armed through this handle.
    virtual ~Object();

    virtual ObjectKind getKind() const;

    // Arms a receive (or semaphore or timer wait) into the transfer.
    virtual bool asynchronousReceive(Transfer& transfer);
    // Arms a one-way send of the transfer's bytes.
    virtual bool asynchronousSend(Transfer& transfer);
    // Arms a call: `request` is sent, the reply is received into `reply`;
    // the completion is reported on `request`.
    virtual bool asynchronousCall(Transfer& request, Transfer& reply);
    // Arms calls in order under one hold of the layer's lock (a thread that
    // starts many at once); stops at the first refused. Each reply is
    // collected whole into its vector, as call() collects it, so that calls
    // kept waiting take no reply memory until they are answered. Returns how
    // many were armed.
    size_t asynchronousCalls(Transfer* const* requests, std::vector<uint8_t>* const* replies, size_t count);
    // Withdraws the transfer. For a received call that was not answered yet
    // the caller's call fails. True when something was withdrawn.
    virtual bool cancel(Transfer& transfer, uint32_t timeoutMs = 0);
    // Answers a received call (status WantReply) with the answer's bytes up
    // to its length (or its size when the length is 0). Exactly once: a
    // second reply, or a reply to a one-way send, returns false.
    virtual bool reply(Transfer& received, Transfer& answer, uint32_t timeoutMs = WAIT_FOREVER);
    bool reply(Transfer& received, const void* data, uint32_t length);

    // Synchronous forms: block the calling thread until completion or the
    // time-out; on a time-out the operation is withdrawn and false returned.
    virtual bool send(Transfer& transfer, uint32_t timeoutMs);
    virtual bool receive(Transfer& transfer, uint32_t timeoutMs);
    virtual bool sendReceive(Transfer& request, Transfer& reply, uint32_t timeoutMs);
    // Call whose reply is collected whole into `replyBytes` (any length).
    virtual bool call(const void* data, uint32_t length, std::vector<uint8_t>& replyBytes, uint32_t timeoutMs);

    // Semaphores: adds one count (counting) or gives back one hold (nestable).
    virtual bool release();
    // Timers: (re)starts the timer; stops it and drops an expiry not taken.
    virtual bool setTimer(uint32_t ms, bool periodic);
    virtual bool stopTimer();

    detail::Core* getCore() const { return m_Core; }

private:
    friend class detail::Kernel;
    // For the kernel, with its lock held: takes over a reference already counted.
    struct Adopt {};
    Object(detail::Core* core, Adopt) : m_Core(core) {}

    detail::Core* m_Core;
    std::vector<Transfer*> m_Armed;   // guarded by the kernel lock
};

}}}
