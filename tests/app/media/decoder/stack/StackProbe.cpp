/*
 * Finds a thread's stack bounds through pthreads, paints from above the lowest page up to just
 * below the caller, and later scans upwards from the same low end, so the first changed byte marks
 * the deepest use.
 */
#include "tests/app/media/decoder/stack/StackProbe.h"

#include <pthread.h>

namespace qrn { namespace halden2 { namespace media { namespace decoder { namespace test {

namespace {

const uint8_t PAINT = 0xA5;
// Left alone below the caller's frame (the painting function's own frame).
const uintptr_t RESERVE = 512;
// The lowest page stays untouched: it may be the guard.
const uintptr_t GUARD = 4096;

__attribute__((noinline)) void paintRange(uintptr_t low, uintptr_t high)
{
    // Volatile keeps the compiler from dropping stores that nothing here reads back.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(low);
    for (uintptr_t a = low; a < high; ++a) {
        *p++ = PAINT;
    }
}

}

void StackProbe::paint()
{
    pthread_attr_t attr;
    void* address = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &address, &size);
    pthread_attr_destroy(&attr);
    m_Low = reinterpret_cast<uintptr_t>(address);
    m_High = m_Low + size;
    volatile char here = 0;
    uintptr_t frame = reinterpret_cast<uintptr_t>(&here);
    paintRange(m_Low + GUARD, frame - RESERVE);
}

size_t StackProbe::used() const
{
    const volatile uint8_t* p = reinterpret_cast<const volatile uint8_t*>(m_Low + GUARD);
    uintptr_t a = m_Low + GUARD;
    while (a < m_High && *p == PAINT) {
        ++a;
        ++p;
    }
    // If the first byte scanned is already changed, the result is its maximum, the size less 4096:
    // 1044480 for a 1 MB stack.
    return m_High - a;
}

}}}}}
