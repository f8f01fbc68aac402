#include "common/ipc/Kernel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>

#include "common/ipc/NameService.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

namespace {
thread_local std::vector<std::function<void()>>* t_Deferred = nullptr;
thread_local int t_GuardDepth = 0;

// Owner of a thread's sink: at thread exit the sink loses its owner and is
// freed once no transfer points to it any more.
struct ThreadSinkHolder {
    Sink* sink = nullptr;
    ~ThreadSinkHolder()
    {
        if (sink) {
            Kernel::Guard guard;
            Kernel::dropRef(sink);
        }
    }
};
thread_local ThreadSinkHolder t_Sink;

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

Kernel::Guard::Guard() : m_Lock(mutex())
{
    ++t_GuardDepth;
}

namespace {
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
        runDeferredActions();
    }
}

void Kernel::Guard::runDeferred()
{
    if (t_GuardDepth != 1 || !t_Deferred) {
        return;
    }
    m_Lock.unlock();
    --t_GuardDepth;
    runDeferredActions();
    ++t_GuardDepth;
    m_Lock.lock();
}

void Kernel::defer(std::function<void()> action)
{
    if (!t_Deferred) {
        t_Deferred = new std::vector<std::function<void()>>;
    }
    t_Deferred->push_back(std::move(action));
}

Sink* Kernel::threadSink()
{
    if (!t_Sink.sink) {
        t_Sink.sink = new Sink;
        t_Sink.sink->refs = 1;
    }
    return t_Sink.sink;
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

void Kernel::dropRef(Sink* sink)
{
    if (--sink->refs == 0 && sink->heap) {
        delete sink;
    }
}

bool Kernel::arm(Object& handle, Transfer& t, int op, Transfer* reply, std::vector<uint8_t>* replyBytes, Sink* sink)
{
    TransferState& k = t.m_K;
    if (k.phase != ph_Free) {
        logger() << logging::LogLevel::ERROR << "IPC: transfer " << static_cast<void*>(&t)
                 << " started while still armed";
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
    addRef(sink);
    handle.m_Armed.push_back(&t);
    setLengths(t, 0, 0);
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
        setStatus(t, Transfer::Failure);
    }
    return ok;
}

void Kernel::fire(Transfer& t, Transfer::Status status)
{
    TransferState& k = t.m_K;
    k.phase = ph_Fired;
    setStatus(t, status);
    if (k.reply && k.op == op_Call) {
        setStatus(*k.reply, status);
    }
    k.sink->done.push_back(&t);
    k.sink->notify();
}

void Kernel::detach(Transfer& t)
{
    TransferState& k = t.m_K;
    if (k.handle) {
        eraseOne(k.handle->m_Armed, &t);
    }
    Sink* sink = k.sink;
    k.phase = ph_Free;
    k.handle = nullptr;
    k.core = nullptr;
    k.sink = nullptr;
    if (sink) {
        dropRef(sink);
    }
}

bool Kernel::withdraw(Transfer& t)
{
    TransferState& k = t.m_K;
    switch (k.phase) {
    case ph_Armed:
        k.core->removeArmed(t);
        detach(t);
        break;
    case ph_Fired:
        eraseOne(k.sink->done, &t);
        k.core->undoFiring(t);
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
        caller.m_K.partner->m_K.partner = nullptr;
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
    fire(*caller, Transfer::Failure);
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

Transfer* Kernel::take(Sink& sink, uint32_t timeoutMs, std::unique_lock<std::mutex>& lock)
{
    if (sink.done.empty()) {
        if (timeoutMs == WAIT_FOREVER) {
            sink.cond.wait(lock, [&sink] { return !sink.done.empty(); });
        } else if (!sink.cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&sink] { return !sink.done.empty(); })) {
            return nullptr;
        }
    }
    Transfer* t = sink.done.front();
    sink.done.pop_front();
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
    Sink local;
    local.heap = false;
    local.identity = threadSink()->identity;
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
