// What a thread that makes asynchronous persistence requests owns: the
// semaphore on which it learns that its request completed, and the flag that
// it has one outstanding. One per thread, shared by every client of the
// process. The thread and each of its requests hold a reference, so the
// context (and its semaphore) lives until the thread has ended and its last
// request has completed: the transmitter may still write to it and release
// its semaphore after the thread is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/ipc/Object.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace halden2 { namespace persistence { namespace client {

class PersThreadContext : private common::props::Uncopyable {
public:
    PersThreadContext();
    // Unlinks the semaphore.
    ~PersThreadContext();

    // The calling thread's context, made on its first use.
    static std::shared_ptr<PersThreadContext> current();

    common::ipc::Object* m_Semaphore;
    // 1 from queuing until the request completes, expires or is dropped. Set
    // by the requesting thread, cleared by the transmitter.
    std::atomic<int32_t> m_Pending{0};
};

}}}}
