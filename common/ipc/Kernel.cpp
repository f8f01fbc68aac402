#include "common/ipc/Kernel.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "common/ipc/NameService.h"
#include "common/system/Clock.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

namespace {
thread_local std::vector<std::function<void()>>* t_Deferred = nullptr;
// Sinks to wake once the lock is released; a fixed array keeps the thread
// free of allocation and of destruction order at its end.
struct WakeList {
    static const int kSize = 32;
    Sink* sinks[kSize];
    int count;
};
thread_local WakeList t_Wake = {{}, 0};
thread_local int t_GuardDepth = 0;
// The sink whose owner, this thread, serves a feeder now: completions for it
// need no wake-up.
thread_local const Sink* t_Serving = nullptr;

// A thread's two sinks. They are never freed (a completion or a wake-up may
// still reach a sink after its thread has ended); the list keeps them
// reachable.
struct ThreadSinks {
    Sink wait;
    Sink sync;
};
thread_local ThreadSinks* t_Sinks = nullptr;
std::vector<ThreadSinks*>& allThreadSinks()
{
    static auto* v = new std::vector<ThreadSinks*>;
    return *v;
}

// Event descriptors of sinks whose threads have ended, for the sinks of
// new threads (guarded by the lock): a late wake-up may still write to one,
// which costs its next owner a spurious wake-up at most, never a write to
// a descriptor that something else has opened meanwhile.
std::vector<int>& spareEvents()
{
    static auto* v = new std::vector<int>;
    return *v;
}

// Gives the thread's event descriptors back when it ends.
struct ThreadEnd {
    ~ThreadEnd()
    {
        ThreadSinks* s = t_Sinks;
        if (!s) {
            return;
        }
        std::lock_guard<std::mutex> lock(Kernel::mutex());
        for (Sink* sink : {&s->wait, &s->sync}) {
            int fd = sink->event.exchange(-1);
            if (fd >= 0) {
                spareEvents().push_back(fd);
            }
        }
    }
};
thread_local ThreadEnd t_End;

ThreadSinks& threadSinks()
{
    if (!t_Sinks) {
        auto* s = new ThreadSinks;
        s->sync.identity = &s->wait;
        allThreadSinks().push_back(s);
        t_Sinks = s;
        (void)&t_End;   // constructed now, so that it runs at the thread's end
    }
    return *t_Sinks;
}

const uint32_t kMinSpinNs = 2000;
const uint32_t kMaxSpinNs = 20000;

void adaptSpin(uint32_t& spinNs, uint64_t waitedNs)
{
    if (waitedNs <= kMaxSpinNs) {
        uint64_t next = waitedNs + waitedNs / 2;
        spinNs = static_cast<uint32_t>(next < kMinSpinNs ? kMinSpinNs : next > kMaxSpinNs ? kMaxSpinNs : next);
    } else if (spinNs / 2 >= kMinSpinNs) {
        spinNs /= 2;
    }
}

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void spinFor(const Sink& sink, uint64_t start)
{
    for (unsigned i = 1; sink.count.load(std::memory_order_acquire) == 0; ++i) {
        cpuRelax();
        if ((i & 63) == 0 && system::Clock::getHighResTick() - start > sink.spinNs) {
            return;
        }
    }
}

// The lock is held only for short bookkeeping: spin a little (some
// microseconds) before sleeping on it, so that a handoff between two busy
// threads costs no system call, while a holder that was preempted costs
// little processor time.
void lockSpinning(std::unique_lock<std::mutex>& lock)
{
    for (int i = 0; i < 200; ++i) {
        if (lock.try_lock()) {
            return;
        }
        cpuRelax();
    }
    lock.lock();
}

template <class C, class T>
bool eraseOne(C& container, const T& value)
{
    auto it = std::find(container.begin(), container.end(), value);
    if (it == container.end()) {
        return false;
    }
    container.erase(it);
    return true;
}
}

std::mutex& Kernel::mutex()
{
    // Never destroyed: threads of the layer may still run at process exit.
    static std::mutex* m = [] {
        auto* created = new std::mutex;
        // Fork with the lock held, so that the child's copy is consistent.
        ::pthread_atfork([] { Kernel::mutex().lock(); }, [] { Kernel::mutex().unlock(); },
                         [] {
                             Kernel::mutex().unlock();
                             Kernel::forkChild();
                             NameService::forkChild();
                         });
        return created;
    }();
    return *m;
}

logging::Logger& Kernel::logger()
{
    static logging::Logger* l = new logging::Logger("qrn.common.ipc");
    return *l;
}

Kernel::Guard::Guard() : m_Lock(mutex(), std::defer_lock)
{
    lockSpinning(m_Lock);
    ++t_GuardDepth;
}

namespace {
void wakeSleepers()
{
    for (int i = 0; i < t_Wake.count; ++i) {
        t_Wake.sinks[i]->wake();
    }
    t_Wake.count = 0;
}

void runDeferredActions()
{
    while (t_Deferred && !t_Deferred->empty()) {
        std::vector<std::function<void()>> actions;
        actions.swap(*t_Deferred);
        for (auto& a : actions) {
            a();
        }
    }
    delete t_Deferred;
    t_Deferred = nullptr;
}
}

Kernel::Guard::~Guard()
{
    m_Lock.unlock();
    if (--t_GuardDepth == 0) {
        wakeSleepers();
        runDeferredActions();
    }
}

void Kernel::Guard::runDeferred()
{
    bool wakes = t_Wake.count > 0;
    if (t_GuardDepth != 1 || (!t_Deferred && !wakes)) {
        return;
    }
    m_Lock.unlock();
    --t_GuardDepth;
    wakeSleepers();
    runDeferredActions();
    ++t_GuardDepth;
    m_Lock.lock();
}

void Kernel::beginDefer()
{
    ++t_GuardDepth;
}

void Kernel::endDefer()
{
    if (--t_GuardDepth == 0) {
        wakeSleepers();
        runDeferredActions();
    }
}

void Kernel::defer(std::function<void()> action)
{
    if (!t_Deferred) {
        t_Deferred = new std::vector<std::function<void()>>;
    }
    t_Deferred->push_back(std::move(action));
}

void Kernel::later(std::function<void()> action)
{
    if (t_GuardDepth > 0) {
        defer(std::move(action));
    } else {
        action();
    }
}

void Kernel::log(int level, const std::string& text)
{
    if (t_GuardDepth > 0) {
        defer([level, text] { logger().at(level) << text; });
    } else {
        logger().at(level) << text;
    }
}

Sink* Kernel::threadSink()
{
    return &threadSinks().wait;
}

Sink* Kernel::syncSink()
{
    return &threadSinks().sync;
}

void Kernel::forkChild()
{
    for (int fd : spareEvents()) {
        ::close(fd);
    }
    spareEvents().clear();
    for (ThreadSinks* s : allThreadSinks()) {
        for (Sink* sink : {&s->wait, &s->sync}) {
            int fd = sink->event.exchange(-1);
            if (fd >= 0) {
                ::close(fd);
            }
            sink->polling = false;
        }
    }
}

void Kernel::wakeLater(Sink* sink)
{
    if (t_Wake.count == WakeList::kSize) {
        sink->wake();   // rare: wake it now, under the lock
        return;
    }
    t_Wake.sinks[t_Wake.count++] = sink;
}

void Sink::notify()
{
    if (sleeping && t_Serving != this) {
        Kernel::wakeLater(this);
    }
}

void Sink::wake()
{
    cond.notify_one();
    int fd = event.load(std::memory_order_acquire);
    if (fd >= 0 && polling.load(std::memory_order_acquire)) {
        uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
}

int Sink::eventFd()
{
    int fd = event.load(std::memory_order_acquire);
    if (fd < 0) {
        std::vector<int>& spare = spareEvents();
        if (spare.empty()) {
            fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        } else {
            fd = spare.back();
            spare.pop_back();
        }
        event.store(fd, std::memory_order_release);
    }
    return fd;
}

void Sink::push(Transfer* t)
{
    done.push_back(t);
    count.store(static_cast<uint32_t>(done.size()), std::memory_order_release);
}

Transfer* Sink::pop()
{
    Transfer* t = done.front();
    done.pop_front();
    count.store(static_cast<uint32_t>(done.size()), std::memory_order_release);
    return t;
}

bool Sink::erase(Transfer* t)
{
    auto it = std::find(done.begin(), done.end(), t);
    if (it == done.end()) {
        return false;
    }
    done.erase(it);
    count.store(static_cast<uint32_t>(done.size()), std::memory_order_release);
    return true;
}

void Kernel::copyIn(Transfer& t, const void* data, uint32_t length)
{
    uint32_t n = std::min(length, t.m_Data ? t.m_Size : 0u);
    if (n) {
        std::memcpy(t.m_Data, data, n);
    }
    setLengths(t, n, length);
}

void Kernel::dropRef(Core* core)
{
    if (--core->refs > 0) {
        return;
    }
    core->shutdown();
    defer([core] { delete core; });
}

bool Kernel::arm(Object& handle, Transfer& t, int op, Transfer* reply, std::vector<uint8_t>* replyBytes, Sink* sink)
{
    TransferState& k = t.m_K;
    if (k.phase != ph_Free) {
        log(logging::LogLevel::ERROR, "IPC: a transfer was started while still armed");
        return false;
    }
    if (k.partner) {
        // A received call that was never answered: its sender must not hang.
        refuseCall(t);
    }
    k.phase = ph_Armed;
    k.op = static_cast<uint8_t>(op);
    k.handle = &handle;
    k.core = handle.m_Core;
    k.sink = sink;
    k.reply = reply;
    k.replyBytes = replyBytes;
    handle.m_Armed.push_back(&t);
    if (op == op_Receive) {
        sink->feeder = k.core->feederOfReceives();
    }
    setLengths(t, 0, 0);
    t.m_Error = 0;
    if (reply) {
        setLengths(*reply, 0, 0);
        setStatus(*reply, Transfer::Pending);
    }
    setStatus(t, Transfer::Pending);
    bool ok = op == op_Receive ? k.core->armReceive(t) : k.core->armSend(t);
    if (!ok) {
        if (k.phase == ph_Armed) {
            detach(t);
        }
        setFailure(t, ESRCH);
    }
    return ok;
}

void Kernel::fire(Transfer& t, Transfer::Status status, uint16_t error)
{
    TransferState& k = t.m_K;
    k.phase = ph_Fired;
    t.m_Error = status == Transfer::Failure ? (error != 0 ? error : EIO) : 0;
    setStatus(t, status);
    if (k.reply && k.op == op_Call) {
        setStatus(*k.reply, status);
    }
    k.sink->push(&t);
    k.sink->notify();
}

void Kernel::detach(Transfer& t)
{
    TransferState& k = t.m_K;
    if (k.handle) {
        eraseOne(k.handle->m_Armed, &t);
    }
    k.phase = ph_Free;
    k.handle = nullptr;
    k.core = nullptr;
    k.sink = nullptr;
}

bool Kernel::withdraw(Transfer& t)
{
    TransferState& k = t.m_K;
    switch (k.phase) {
    case ph_Armed:
        if (k.core) {
            k.core->removeArmed(t);
        }
        detach(t);
        break;
    case ph_Fired:
        k.sink->erase(&t);
        if (k.core) {
            k.core->undoFiring(t);
        }
        detach(t);
        break;
    default:
        if (k.partner && k.op == op_Receive) {
            refuseCall(t);
            setStatus(t, Transfer::Cancelled);
            return true;
        }
        return false;
    }
    setStatus(t, Transfer::Cancelled);
    return true;
}

void Kernel::linkCall(Transfer& caller, Transfer& receiver)
{
    caller.m_K.partner = &receiver;
    receiver.m_K.partner = &caller;
}

void Kernel::unlinkCall(Transfer& caller)
{
    if (caller.m_K.partner) {
        caller.m_K.partner.load()->m_K.partner = nullptr;
        caller.m_K.partner = nullptr;
    }
}

void Kernel::refuseCall(Transfer& received)
{
    Transfer* caller = received.m_K.partner;
    if (!caller) {
        return;
    }
    unlinkCall(*caller);
    fire(*caller, Transfer::Failure, ECONNREFUSED);
}

void Kernel::holdSend(Transfer& sender, Transfer& receiver)
{
    linkCall(sender, receiver);
}

void Kernel::endHeldSend(Core& core, Transfer& receiver, bool written)
{
    Transfer* sender = receiver.m_K.partner;
    if (!sender || sender->m_K.op != op_Send) {
        return;   // the sender withdrew meanwhile
    }
    if (written) {
        unlinkCall(*sender);
        fire(*sender, Transfer::Finished);
    } else {
        core.undoFiring(receiver);
    }
}

bool Kernel::replyTo(Transfer& received, const void* data, uint32_t length)
{
    Transfer* caller = received.m_K.partner;
    if (!caller || received.getStatus() != Transfer::WantReply) {
        return false;
    }
    TransferState& c = caller->m_K;
    if (c.replyBytes) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        c.replyBytes->assign(p, p + length);
    } else if (c.reply) {
        copyIn(*c.reply, data, length);
    }
    unlinkCall(*caller);
    setStatus(received, Transfer::Finished);
    fire(*caller, Transfer::Finished);
    return true;
}

namespace {
// With the lock held and the sink's owner marked sleeping: when what the
// owner receives on comes from a session of another process, the owner
// serves that session's socket itself while it waits. Returns the time
// left to wait (WAIT_FOREVER: no limit), the whole time when no feeder
// could be served.
uint32_t serveFeeder(Sink& sink, uint32_t timeoutMs, std::unique_lock<std::mutex>& lock)
{
    std::shared_ptr<Feeder> feeder = sink.feeder.lock();
    if (!feeder || sink.eventFd() < 0) {
        return timeoutMs;
    }
    uint64_t start = system::Clock::getHighResTick();
    sink.polling = true;
    lock.unlock();
    // Guards taken while serving are outermost ones: their writes and
    // wake-ups go out at once, not when this wait ends.
    int depth = t_GuardDepth;
    const Sink* serving = t_Serving;
    t_GuardDepth = 0;
    t_Serving = &sink;
    bool served = feeder->serveWhileWaiting(sink, timeoutMs);
    t_Serving = serving;
    t_GuardDepth = depth;
    feeder.reset();   // the last reference may end a session: not under the lock
    lockSpinning(lock);
    sink.polling = false;
    if (!served) {
        sink.feeder.reset();   // ended or served by another thread
    }
    if (timeoutMs == WAIT_FOREVER) {
        return timeoutMs;
    }
    uint64_t elapsedMs = (system::Clock::getHighResTick() - start) / 1000000;
    return elapsedMs >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - elapsedMs);
}
}

Transfer* Kernel::take(Sink& sink, uint32_t timeoutMs, std::unique_lock<std::mutex>& lock)
{
    if (sink.empty() && timeoutMs != 0) {
        uint64_t start = system::Clock::getHighResTick();
        // A thread that serves a feeder while it waits does not spin: what
        // arrived meanwhile would wake the feeder's own thread.
        bool spin = sink.feeder.expired();
        // Whoever this thread completed must not wait for its sleep to end.
        lock.unlock();
        wakeSleepers();
        if (spin) {
            spinFor(sink, start);
        }
        lockSpinning(lock);
        if (sink.empty()) {
            sink.sleeping = true;
            uint32_t left = serveFeeder(sink, timeoutMs, lock);
            bool woken = !sink.empty();
            if (!woken && left == WAIT_FOREVER) {
                sink.cond.wait(lock, [&sink] { return !sink.empty(); });
                woken = true;
            } else if (!woken) {
                woken = sink.cond.wait_for(lock, std::chrono::milliseconds(left), [&sink] { return !sink.empty(); });
            }
            sink.sleeping = false;
            if (!woken) {
                return nullptr;
            }
        }
        adaptSpin(sink.spinNs, system::Clock::getHighResTick() - start);
    }
    if (sink.empty()) {
        return nullptr;
    }
    Transfer* t = sink.pop();
    detach(*t);
    return t;
}

bool Kernel::runSync(Object& handle, Transfer& t, int op, Transfer* reply, std::vector<uint8_t>* replyBytes,
                     uint32_t timeoutMs)
{
    // A kind that carries the operation out itself does so without the lock.
    int direct = handle.m_Core->syncOperation(t, op, reply, replyBytes, timeoutMs);
    if (direct >= 0) {
        return direct != 0;
    }
    Guard guard;
    Sink& local = *syncSink();
    if (!arm(handle, t, op, reply, replyBytes, &local)) {
        return false;
    }
    guard.runDeferred();   // a remote object's frame must go out before we sleep
    if (!take(local, timeoutMs, guard.lock())) {
        withdraw(t);
        setStatus(t, Transfer::TimedOut);
        return false;
    }
    Transfer::Status s = t.getStatus();
    return s == Transfer::Finished || s == Transfer::WantReply;
}

}}}}
