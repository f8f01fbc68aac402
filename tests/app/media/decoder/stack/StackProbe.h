// Measures how much of its stack a thread has used: paint() fills the unused
// part below the caller's frame with a pattern, used() finds the deepest
// byte that was overwritten since. Only meaningful without sanitizers,
// which change frame sizes and keep frames elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrn { namespace halden2 { namespace media { namespace decoder { namespace test {

class StackProbe {
public:
    // On the thread to measure.
    void paint();
    // On the same thread, after the work: bytes from the stack's top.
    size_t used() const;
    size_t size() const { return m_High - m_Low; }

private:
    uintptr_t m_Low = 0;
    uintptr_t m_High = 0;
};

}}}}}
