// Counting semaphore between threads of the process: up() adds one and never
// blocks, down() waits for a count and takes it. An up() made before the
// down() still counts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/props/Uncopyable.h"

namespace qrn { namespace common { namespace system {

class Semaphore : private props::Uncopyable {
public:
    explicit Semaphore(unsigned initialCount = 0) : m_Count(initialCount) {}
    void up();
    void down();
    // Waits at most `timeoutMs` milliseconds; true when a count was taken.
    bool down(uint32_t timeoutMs);
    bool tryDown() { return down(0); }
    unsigned getCount() const;
private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cond;
    unsigned m_Count;
};

}}}
