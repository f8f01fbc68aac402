// Re-entrant mutex of the platform: the holding thread may lock it again and
// unlocks it as often. Objects that other threads call into own one.
#pragma once

#include <mutex>

#include "common/props/Uncopyable.h"

namespace qrn { namespace common { namespace system {

class Mutex : private props::Uncopyable {
public:
    void lock() { m_Mutex.lock(); }
    void unlock() { m_Mutex.unlock(); }
    bool tryLock() { return m_Mutex.try_lock(); }
    // For std::lock_guard / std::condition_variable_any.
    bool try_lock() { return tryLock(); }
private:
    std::recursive_mutex m_Mutex;
};

// Locks a Mutex for its own lifetime.
class MutexGuard : private props::Uncopyable {
public:
    explicit MutexGuard(Mutex& mutex) : m_Mutex(mutex) { m_Mutex.lock(); }
    ~MutexGuard() { m_Mutex.unlock(); }
private:
    Mutex& m_Mutex;
};

// Releases a mutex the thread holds once for its own lifetime and takes it
// again at the end (around slow work such as a file read).
class MutexRelease : private props::Uncopyable {
public:
    explicit MutexRelease(Mutex& mutex) : m_Mutex(mutex) { m_Mutex.unlock(); }
    ~MutexRelease() { m_Mutex.lock(); }
private:
    Mutex& m_Mutex;
};

}}}
