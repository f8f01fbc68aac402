/*
 * Offers the IPC layer as free functions over Object handles: connection pairs, names, calls and
 * sends, completion waits, semaphores and timers. Names are looked up in this process's registry
 * first and then through the name service. Functions that touch kernel state directly take
 * Kernel::Guard, while the calls to the name service are made without it. Functions given a null
 * object return false or null, and unlinkObject accepts null as well.
 */
#include "common/ipc/Ipc.h"

#include <cstring>

#include "common/ipc/CountingSemaphore.h"
#include "common/ipc/Endpoint.h"
#include "common/ipc/Kernel.h"
#include "common/ipc/NameService.h"
#include "common/ipc/NestableSemaphore.h"
#include "common/ipc/Registry.h"
#include "common/ipc/TimerCore.h"

namespace qrn { namespace common { namespace ipc {

using detail::Kernel;

namespace {
const size_t kMaxNameLength = 100;

// Holds transfers put back on a thread's queue by repost().
class ParkingCore : public detail::Core {
public:
    ObjectKind kind() const override { return ok_CountingSemaphore; }
};

// Creates one shared handle on first use and never deletes it, so reposted transfers can keep
// pointing to it.
Object* parking()
{
    static Object* p = new Object(new ParkingCore);
    return p;
}

uint32_t writtenBytes(const RpcBuffer& buffer)
{
    // The size may exceed the capacity when the content did not fit: size 300 with capacity 256
    // gives 256, the bytes that are really there.
    return buffer.getSize() < buffer.getCapacity() ? buffer.getSize() : buffer.getCapacity();
}
}

bool isValidName(const char* name)
{
    if (!name || !*name) {
        return false;
    }
    size_t length = std::strlen(name);
    // A name of 100 bytes passes and one of 101 does not; ".." is refused anywhere, so "a..b"
    // fails too.
    if (length > kMaxNameLength || std::strstr(name, "..") || std::strcmp(name, ".") == 0) {
        return false;
    }
    for (const char* p = name; *p; ++p) {
        // Unsigned, because a signed char above 0x7f would be negative and be taken for a control
        // character; UTF-8 names pass.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

bool createConnectionPair(Object*& first, Object*& second)
{
    auto* a = new detail::Endpoint;
    auto* b = new detail::Endpoint;
    detail::Endpoint::pair(*a, *b);
    first = new Object(a);
    second = new Object(b);
    return true;
}

bool registerNamedObject(const char* name, Object* object, int flags)
{
    if (!object || !isValidName(name)) {
        Kernel::logger() << logging::LogLevel::ERROR << "IPC: cannot register the name '" << (name ? name : "")
                         << "'";
        return false;
    }
    {
        Kernel::Guard guard;
        // The local entry comes first, so a name already taken in this process is never published
        // a second time from here.
        if (!detail::Registry::instance().add(name, object->getCore())) {
            Kernel::log(logging::LogLevel::ERROR, std::string("IPC: name '") + name + "' already registered");
            return false;
        }
    }
    if (!(flags & rn_LocalOnly) && !detail::NameService::instance().publish(name)) {
        // Two processes serving one name would each get part of its clients.
        Kernel::Guard guard;
        // Takes back the local entry made above, so a failed registration leaves no name behind.
        // The guard was released for publish and has to be taken again.
        detail::Registry::instance().remove(name);
        return false;
    }
    return true;
}

bool unregisterNamedObject(const char* name)
{
    if (!name) {
        return false;
    }
    bool removed;
    {
        Kernel::Guard guard;
        removed = detail::Registry::instance().remove(name);
    }
    // Only a name that was registered in this process is withdrawn from the name service.
    if (removed) {
        detail::NameService::instance().withdraw(name);
    }
    return removed;
}

Object* getNamedObject(const char* name)
{
    if (!isValidName(name)) {
        return nullptr;
    }
    {
        Kernel::Guard guard;
        // Lookup and new handle share one guard, so the name cannot be unregistered between them.
        if (detail::Core* core = detail::Registry::instance().find(name)) {
            return Kernel::newHandle(core);
        }
    }
    return detail::NameService::instance().open(name);
}

Object* linkObject(Object* object)
{
    return object ? new Object(object->getCore()) : nullptr;
}

void unlinkObject(Object* object)
{
    delete object;
}

bool call(Object* object, const RpcBuffer& request, RpcBuffer& reply, uint32_t timeoutMs)
{
    if (!object) {
        return false;
    }
    // The answer is collected here first, so a call that fails leaves the caller's reply buffer
    // untouched.
    std::vector<uint8_t> bytes;
    if (!object->call(request.getData(), writtenBytes(request), bytes, timeoutMs)) {
        return false;
    }
    reply.reset();
    reply.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!reply.fits() && reply.getData()) {
        // Caller memory too small: keep what fits; getSize() tells the rest.
        std::memcpy(reply.getData(), bytes.data(), reply.getCapacity());
    }
    // Back to the start, so that the caller reads the answer from its first byte.
    reply.setPos(0);
    return true;
}

bool send(Object* object, const RpcBuffer& message, uint32_t timeoutMs)
{
    return send(object, message.getData(), writtenBytes(message), timeoutMs);
}

bool send(Object* object, const void* data, uint32_t length, uint32_t timeoutMs)
{
    if (!object) {
        return false;
    }
    Transfer t;
    // init takes a pointer to writable memory because a transfer can also receive; for a send the
    // data is only the source.
    t.init(const_cast<void*>(data), length);
    return object->send(t, timeoutMs);
}

Transfer* wait(uint32_t timeoutMs)
{
    Kernel::Guard guard;
    return Kernel::take(*Kernel::threadSink(), timeoutMs, guard.lock());
}

size_t wait(Transfer** done, size_t max, uint32_t timeoutMs)
{
    // Leaves before anything is taken from the queue, as a completion could not be handed back.
    if (max == 0) {
        return 0;
    }
    Kernel::Guard guard;
    detail::Sink& sink = *Kernel::threadSink();
    // Only the first completion is waited for. The loop below uses a timeout of 0 and collects
    // what is already there, so with max 8 and three completions ready it returns 3.
    Transfer* first = Kernel::take(sink, timeoutMs, guard.lock());
    if (!first) {
        return 0;
    }
    done[0] = first;
    size_t taken = 1;
    while (taken < max) {
        Transfer* next = Kernel::take(sink, 0, guard.lock());
        if (!next) {
            break;
        }
        done[taken++] = next;
    }
    return taken;
}

bool repost(Transfer& transfer)
{
    Object* holder = parking();
    Kernel::Guard guard;
    detail::TransferState& k = Kernel::st(transfer);
    // A transfer that is still armed or fired belongs to another object and must not be queued
    // twice.
    if (k.phase != detail::ph_Free) {
        return false;
    }
    // Makes the transfer look like one that has just completed on the parking object, so a later
    // wait on this thread returns it again. All fields are set before the push, since from then on
    // the transfer can be taken.
    k.phase = detail::ph_Fired;
    k.handle = holder;
    k.core = holder->getCore();
    k.sink = Kernel::threadSink();
    Kernel::armedOf(*holder).push_back(&transfer);
    k.sink->push(&transfer);
    k.sink->notify();
    return true;
}

Object* createCountingSemaphore(unsigned initialCount)
{
    return new Object(new detail::CountingSemaphore(initialCount));
}

Object* createNestableSemaphore()
{
    return new Object(new detail::NestableSemaphore);
}

bool releaseSemaphore(Object* semaphore)
{
    return semaphore && semaphore->release();
}

bool waitForSemaphore(Object* semaphore, uint32_t timeoutMs)
{
    if (!semaphore) {
        return false;
    }
    Transfer t;
    t.init(nullptr, 0);
    // Taking a count is a receive without data: success means that the semaphore granted it within
    // the timeout.
    return semaphore->receive(t, timeoutMs);
}

Object* createTimer()
{
    return new Object(new detail::TimerCore);
}

bool setTimer(Object* timer, uint32_t ms, bool periodic)
{
    return timer && timer->setTimer(ms, periodic);
}

bool stopTimer(Object* timer)
{
    return timer && timer->stopTimer();
}

Batch::Batch()
{
    // Deferring begins here and ends in the destructor, so it also ends when the scope is left by
    // an exception.
    detail::Kernel::beginDefer();
}

Batch::~Batch()
{
    detail::Kernel::endDefer();
}

}}}
