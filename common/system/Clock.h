// Time of the platform. getTickCounter gives monotonic milliseconds as a
// wrapping 32-bit value (differences are taken unsigned across the wrap);
// getHighResTick gives monotonic nanoseconds.
//
// Tests can replace the tick counter by a manual clock (useManualTime,
// advance): timers of the IPC layer read their time from here and register a
// listener so that an advance wakes them, so timer tests need no real waiting.
#pragma once

#include <cstdint>
#include <functional>

namespace qrn { namespace common { namespace system {

class Clock {
public:
    static uint32_t getTickCounter();
    static uint64_t getHighResTick();
    // Wall-clock time in milliseconds since 1970.
    static uint64_t getSystemTimeValue();

    // Test seam.
    static void useManualTime(uint32_t startMs);
    static void advance(uint32_t ms);
    static void useRealTime();
    static bool isManual();

    using Listener = std::function<void()>;
    // Listeners run after every change of the manual time (advance, switch).
    static int addTimeListener(Listener listener);
    static void removeTimeListener(int id);
};

}}}
