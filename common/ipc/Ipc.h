// The IPC operations of the platform, our stand-in for the unit's message
// passing: connection pairs, named objects, calls and sends, counting and
// nestable semaphores, timers, and the per-thread wait for completed
// transfers. Every subsystem blocks and wakes through these.
//
// Named objects are found in this process first. A name registered by
// another process is reached through a Unix-domain socket of that name in the
// directory given by QRN_IPC_DIR (default Paths::resolve(Paths::IPC)), with
// the same call/send/receive/reply semantics; objects used only inside the
// process never go through a socket. Names must not contain '/' or "..".
//
// Timers take their time from qrn::common::system::Clock, so a test that
// switches the clock to manual time fires them with Clock::advance. The
// time-outs of wait, call, send and waitForSemaphore are real time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace common { namespace ipc {

// Registration flag: the name is known inside this process only.
const int rn_LocalOnly = 1;

// Makes a connection pair; what is sent on one end is received on the other.
bool createConnectionPair(Object*& first, Object*& second);

// Registers the object under the name (the registry keeps the object alive).
// False for a name in use in this process, served by another process (unless
// rn_LocalOnly), or not allowed (empty, "/", "..", control characters,
// longer than 100 bytes).
bool registerNamedObject(const char* name, Object* object, int flags = 0);
bool unregisterNamedObject(const char* name);
// A new handle on the named object, or null when no process registered it.
Object* getNamedObject(const char* name);

// A second handle on the same object. Null for null.
Object* linkObject(Object* object);
// Drops the handle (withdrawing its transfers); the object goes with its last
// handle. Null is ignored.
void unlinkObject(Object* object);

// Sends the request's written bytes and waits for the reply, which replaces
// the content of `reply` (an owning buffer grows to it; a buffer over caller
// memory keeps what fits and reports the full size through getSize()).
// True when the reply came within the time-out.
bool call(Object* object, const RpcBuffer& request, RpcBuffer& reply, uint32_t timeoutMs = WAIT_FOREVER);
// One-way send; true once a receiver has taken the message in time.
bool send(Object* object, const RpcBuffer& message, uint32_t timeoutMs = WAIT_FOREVER);
bool send(Object* object, const void* data, uint32_t length, uint32_t timeoutMs = WAIT_FOREVER);

// The calling thread's next completed transfer, in completion order, or null
// when none completed within the time-out (WAIT_FOREVER waits without limit).
Transfer* wait(uint32_t timeoutMs);
// Waits as wait() does for the first, then takes the completions that are
// there already, up to `max`, in one go: a thread that keeps many transfers
// in flight takes them with one hold of the layer's lock. Returns how many
// it put into `done` (0 on time-out).
size_t wait(Transfer** done, size_t max, uint32_t timeoutMs);
// Puts a transfer that wait() returned back behind the calling thread's
// completed transfers, so that a later wait() returns it again.
bool repost(Transfer& transfer);

// Counting semaphore: a release before the wait still counts, none is lost.
Object* createCountingSemaphore(unsigned initialCount);
// Nestable semaphore: held by one thread at a time, which may take it again
// and gives it back as often; releases by other threads are refused.
Object* createNestableSemaphore();
bool releaseSemaphore(Object* semaphore);
// Takes the semaphore; false on time-out.
bool waitForSemaphore(Object* semaphore, uint32_t timeoutMs = WAIT_FOREVER);

// A stopped timer. Its expiry completes one transfer armed on it with
// asynchronousReceive; an expiry before anything is armed is kept until a
// transfer is armed (periodic expiries in between fold into one).
Object* createTimer();
bool setTimer(Object* timer, uint32_t ms, bool periodic);
bool stopTimer(Object* timer);

// While a Batch lives, the frames that operations of its thread send to
// other processes, and the wake-ups of other threads, wait; they go out when
// it ends, the frames to one process in as few writes as they fit. A thread
// that answers or starts many operations in a row does so in a Batch. It
// must not wait for IPC (a call, a receive that blocks) meanwhile: what it
// waits for may be among what is held back.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
};

// True when the name may be registered (see registerNamedObject).
bool isValidName(const char* name);

}}}
