/*
 * Serves time from the system's clocks, except that the tick counter reads a stored value while
 * manual mode is on. The calls that change the manual time or the mode store the new state first
 * and then run the registered listeners, so a listener that reads the tick counter sees the
 * change.
 */
#include "common/system/Clock.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace qrn { namespace common { namespace system {

namespace {
std::atomic<bool> g_Manual{false};
std::atomic<uint32_t> g_ManualTime{0};

std::mutex& listenerMutex()
{
    static std::mutex m;
    return m;
}

std::map<int, Clock::Listener>& listeners()
{
    static std::map<int, Clock::Listener> l;
    return l;
}

// Guarded by listenerMutex(), as the map is.
int g_NextListener = 1;

void notifyListeners()
{
    // Listeners run from a copy with the mutex released, so that one may add or remove listeners
    // without deadlocking.
    std::map<int, Clock::Listener> copy;
    {
        std::lock_guard<std::mutex> lock(listenerMutex());
        copy = listeners();
    }
    for (auto& l : copy) {
        l.second();
    }
}
}

uint32_t Clock::getTickCounter()
{
    if (g_Manual.load()) {
        return g_ManualTime.load();
    }
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the counter goes from 4294967295 back to 0 after about
    // 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint64_t Clock::getHighResTick()
{
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

uint64_t Clock::getSystemTimeValue()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Clock::useManualTime(uint32_t startMs)
{
    g_ManualTime.store(startMs);
    g_Manual.store(true);
    notifyListeners();
}

void Clock::advance(uint32_t ms)
{
    g_ManualTime.fetch_add(ms);
    notifyListeners();
}

void Clock::useRealTime()
{
    g_Manual.store(false);
    notifyListeners();
}

bool Clock::isManual()
{
    return g_Manual.load();
}

int Clock::addTimeListener(Listener listener)
{
    std::lock_guard<std::mutex> lock(listenerMutex());
    int id = g_NextListener++;
    listeners()[id] = std::move(listener);
    return id;
}

void Clock::removeTimeListener(int id)
{
    std::lock_guard<std::mutex> lock(listenerMutex());
    listeners().erase(id);
}

}}}
