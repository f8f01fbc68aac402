// Inside of the IPC layer (not for use outside common/ipc): the one lock that
// guards every object, transfer and completion queue of the process, the
// completion queues (sinks), the base of the object kinds (Core), and the
// state changes of a transfer. Keeping all IPC state under one lock keeps
// the rules (one-shot arms, withdraw, undo of a completion not yet taken)
// simple and exact; no operation blocks while holding it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"
#include "common/logging/Logger.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

enum Phase { ph_Free = 0, ph_Armed = 1, ph_Fired = 2 };

class Sink;

// Something a waiting thread may serve itself: a socket session of another
// process whose frames start operations on an object. A thread that waits
// for a receive on the other end of that object reads the session's socket
// while it sleeps, so that a message from the other process wakes it once,
// instead of waking the session's thread, which then wakes it.
class Feeder {
public:
    virtual ~Feeder() = default;
    // Called without the lock, by the sink's owner: serves the frames that
    // come until the sink has a completion, `timeoutMs` has passed
    // (WAIT_FOREVER: no limit) or the feeder ends. False, at once, when
    // another thread serves it already or it has ended.
    virtual bool serveWhileWaiting(Sink& sink, uint32_t timeoutMs) = 0;
};
enum Op { op_None = 0, op_Receive = 1, op_Send = 2, op_Call = 3 };

// Queue of completed transfers. Each thread has two that live as long as the
// process (one that ipc::wait reads, one for its synchronous operations), so
// that a thread can be woken after the lock is released without the sink
// going away; socket sessions have their own, which flush instead.
class Sink {
public:
    Sink() = default;
    virtual ~Sink() = default;
    // Called with the lock held after a completion was queued: a sleeping
    // owner is woken once the lock is released.
    virtual void notify();
    // Wakes the sleeping owner, whichever way it sleeps; without the lock.
    void wake();
    // With the lock held: the owner's event descriptor, made on first use
    // (kept for the next thread when the owner ends); -1 when none can be.
    int eventFd();

    void push(Transfer* t);
    Transfer* pop();
    bool erase(Transfer* t);
    bool empty() const { return done.empty(); }

    std::deque<Transfer*> done;
    std::atomic<uint32_t> count{0};   // done.size(), for waiting without the lock
    std::condition_variable cond;
    bool sleeping = false;
    // How long the owner spins before sleeping: an answer often comes within
    // microseconds, and a sleep costs system calls and a wake-up. About one
    // and a half times the recent waits, 2 to 20 us: spinning longer would
    // cost more processor time than the sleep it saves, and a thread whose
    // waits are longer soon spins only briefly.
    uint32_t spinNs = 10000;
    const void* identity = this;     // who holds a nestable semaphore through it
    // Its completions are written to another process: a one-way send they
    // take completes once that is done (see Kernel::holdSend).
    bool remote = false;
    // The feeder of the object this sink's owner last received on.
    std::weak_ptr<Feeder> feeder;
    // The owner sleeps serving a feeder: a wake-up goes to its event
    // descriptor (an eventfd that the feeder's wait includes).
    std::atomic<bool> polling{false};
    std::atomic<int> event{-1};
};

// A sink whose completions its owner writes out on the completing thread,
// once the lock is released (socket sessions and connections).
template <class Owner>
class FlushSink : public Sink {
public:
    FlushSink(Owner& owner, void (Owner::*flush)()) : m_Owner(owner), m_Flush(flush) {}
    void notify() override;
    bool pending = false;   // a flush is on its way; the flush clears it
private:
    Owner& m_Owner;
    void (Owner::*m_Flush)();
};

// One IPC object. Every operation is called with the lock held and must not
// block. The kernel counts the references (handles, names, the registry).
class Core {
public:
    virtual ~Core() = default;
    virtual ObjectKind kind() const = 0;

    // The transfer is attached (armed, status Pending) before these run; they
    // queue it or complete it at once. False refuses the operation.
    virtual bool armReceive(Transfer&) { return false; }
    virtual bool armSend(Transfer&) { return false; }
    // Takes an armed, not completed transfer out of the object.
    virtual void removeArmed(Transfer&) {}
    // A completion that wait() did not return yet is withdrawn: give back
    // what it took (a message, a count, a hold).
    virtual void undoFiring(Transfer&) {}
    virtual bool release(const void*) { return false; }
    virtual bool setTimer(uint32_t, bool) { return false; }
    virtual bool stopTimer() { return false; }
    // The last reference is gone; fail what still waits here.
    virtual void shutdown() {}
    // Synchronous operations that a kind carries out itself (remote objects);
    // return -1 to use the generic form.
    virtual int syncOperation(Transfer&, int /*op*/, Transfer*, std::vector<uint8_t>*, uint32_t) { return -1; }
    // Connection ends: the session of another process whose messages arrive
    // here (the latest one that sent), and the feeder of what a receive on
    // this object takes.
    virtual void setFeeder(const std::shared_ptr<Feeder>&) {}
    virtual void dropFeeder(const Feeder*) {}
    virtual std::weak_ptr<Feeder> feederOfReceives() const { return {}; }

    int refs = 0;
};

class Kernel {
public:
    static std::mutex& mutex();
    static logging::Logger& logger();

    // Holds the lock; after releasing it runs the actions deferred meanwhile
    // (socket writes, deletions) on this thread.
    class Guard {
    public:
        Guard();
        ~Guard();
        std::unique_lock<std::mutex>& lock() { return m_Lock; }
        // Runs the actions deferred so far without the lock, then locks again.
        void runDeferred();
    private:
        std::unique_lock<std::mutex> m_Lock;
    };
    // Collects the deferred actions and wake-ups of the guards taken inside
    // it; they run when it ends (its owner then holds no other lock).
    class DeferScope {
    public:
        DeferScope() { beginDefer(); }
        ~DeferScope() { endDefer(); }
    };
    static void beginDefer();
    static void endDefer();
    static void defer(std::function<void()> action);
    // Runs the action now, or once the lock is released when this thread
    // holds it.
    static void later(std::function<void()> action);
    // Logs through the layer's logger; inside the lock the line is written
    // once the lock is released (a log back end may itself use IPC).
    static void log(int level, const std::string& text);

    // The calling thread's completion queue (made on first use), and the one
    // of its synchronous operations.
    static Sink* threadSink();
    static Sink* syncSink();
    // In the child after fork: the event descriptors of the sinks are the
    // parent's; the child makes its own.
    static void forkChild();
    // Wakes a sleeping sink owner after the lock is released.
    static void wakeLater(Sink* sink);

    static TransferState& st(Transfer& t) { return t.m_K; }
    static void setStatus(Transfer& t, Transfer::Status s) { t.m_Status.store(s, std::memory_order_release); }
    // Failure with its cause (errno value), for the owner's log line.
    static void setFailure(Transfer& t, uint16_t error)
    {
        t.m_Error = error;
        setStatus(t, Transfer::Failure);
    }
    static void setLengths(Transfer& t, uint32_t length, uint32_t total) { t.m_Length = length; t.m_Total = total; }
    // Copies a message into the transfer's memory, cut to its size.
    static void copyIn(Transfer& t, const void* data, uint32_t length);

    static void addRef(Core* core) { ++core->refs; }
    static void dropRef(Core* core);

    // Starts an operation through a handle; the completion goes to `sink`.
    static bool arm(Object& handle, Transfer& t, int op, Transfer* reply, std::vector<uint8_t>* replyBytes, Sink* sink);
    // armed -> fired: queues the completion on the transfer's sink. A
    // Failure without a cause is given EIO.
    static void fire(Transfer& t, Transfer::Status status, uint16_t error = 0);
    // -> free: off its handle and sink.
    static void detach(Transfer& t);
    // Object::cancel.
    static bool withdraw(Transfer& t);
    // Answers a received call; false when there is none to answer.
    static bool replyTo(Transfer& received, const void* data, uint32_t length);
    // Lets the sender of a received call fail (no answer will come).
    static void refuseCall(Transfer& received);
    // A one-way send taken by a receive whose completion goes to another
    // process stays armed until that completion is written: then it
    // completes (true), or the message goes back to the object (false).
    static void holdSend(Transfer& sender, Transfer& receiver);
    static void endHeldSend(Core& core, Transfer& receiver, bool written);
    // Links a delivered call with its receiver.
    static void linkCall(Transfer& caller, Transfer& receiver);
    static void unlinkCall(Transfer& caller);

    // Waits on a sink for its next completion; null on time-out.
    static Transfer* take(Sink& sink, uint32_t timeoutMs, std::unique_lock<std::mutex>& lock);
    // Runs an operation synchronously (Object::send, receive, call...).
    static bool runSync(Object& handle, Transfer& t, int op, Transfer* reply, std::vector<uint8_t>* replyBytes,
                        uint32_t timeoutMs);

    static std::vector<Transfer*>& armedOf(Object& handle) { return handle.m_Armed; }
    // A new handle on the core, made with the lock held.
    static Object* newHandle(Core* core)
    {
        addRef(core);
        return new Object(core, Object::Adopt());
    }
};

template <class Owner>
void FlushSink<Owner>::notify()
{
    if (pending) {
        return;
    }
    pending = true;
    auto self = m_Owner.shared_from_this();
    auto flush = m_Flush;
    Kernel::defer([self, flush] { ((*self).*flush)(); });
}

}}}}
