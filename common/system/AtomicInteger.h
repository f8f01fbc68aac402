// An integer shared between threads; exchangeAdd returns the value before the
// addition.
#pragma once

#include <atomic>

namespace qrn { namespace common { namespace system {

class AtomicInteger {
public:
    explicit AtomicInteger(int value = 0) : m_Value(value) {}
    int exchangeAdd(int delta) { return m_Value.fetch_add(delta); }
    int get() const { return m_Value.load(); }
    void set(int value) { m_Value.store(value); }
    int increment() { return m_Value.fetch_add(1) + 1; }
    int decrement() { return m_Value.fetch_sub(1) - 1; }
private:
    std::atomic<int> m_Value;
};

}}}
