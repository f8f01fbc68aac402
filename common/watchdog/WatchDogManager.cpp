/*
 * Judges the registered watchdogs by the ticks passed since their last refresh. A refresh stamps
 * time and thread name and re-arms both reports; until the next one, a check logs a watchdog at
 * most once as late and once as expired. One mutex guards the list and those fields.
 */
#include "common/watchdog/WatchDogManager.h"

#include <algorithm>

#include "common/logging/Logger.h"
#include "common/system/Clock.h"
#include "common/system/Thread.h"

namespace qrn { namespace common { namespace watchdog {

namespace {
logging::Logger& logger()
{
    static logging::Logger* l = new logging::Logger("qrn.common.watchdog");
    return *l;
}
}

WatchDogManager& WatchDogManager::getInstance()
{
    // Never deleted, so that a watchdog destroyed during static destruction can still remove
    // itself.
    static WatchDogManager* m = new WatchDogManager;
    return *m;
}

void WatchDogManager::add(WatchDog* watchDog)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    watchDog->m_LastRefresh = system::Clock::getTickCounter();
    watchDog->m_Thread = system::Thread::currentName();
    m_WatchDogs.push_back(watchDog);
}

void WatchDogManager::remove(WatchDog* watchDog)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_WatchDogs.erase(std::remove(m_WatchDogs.begin(), m_WatchDogs.end(), watchDog), m_WatchDogs.end());
}

void WatchDogManager::refresh(WatchDog* watchDog)
{
    std::string thread = system::Thread::currentName();
    std::lock_guard<std::mutex> lock(m_Mutex);
    watchDog->m_LastRefresh = system::Clock::getTickCounter();
    watchDog->m_Thread = thread;
    watchDog->m_LateReported = false;
    watchDog->m_ExpiryReported = false;
}

bool WatchDogManager::checkHealthState(FailureInfo& info)
{
    uint32_t now = system::Clock::getTickCounter();
    std::lock_guard<std::mutex> lock(m_Mutex);
    bool healthy = true;
    for (WatchDog* w : m_WatchDogs) {
        uint32_t passed = now - w->m_LastRefresh;
        if (passed > w->m_TimeoutMs) {
            if (!w->m_ExpiryReported) {
                w->m_ExpiryReported = true;
                logger() << logging::LogLevel::WATCHDOG << "WatchDog '" << w->m_Name << "' expired: passed time "
                         << passed << " ms, of thread " << w->m_Thread;
            }
            // `healthy` is still true at the first expired watchdog, which therefore overwrites
            // whatever the caller's record held. Later ones must be worse: 12000 ms, then 15000 ms
            // leaves 15000.
            if (healthy || passed > info.passedTimeMs) {
                info.passedTimeMs = passed;
                info.threadName = w->m_Thread;
                info.watchDogName = w->m_Name;
            }
            healthy = false;
        } else if (passed > w->m_PeriodMs && !w->m_LateReported) {
            // With 5000 / 10000 ms, 7000 ms passed is logged as late but still healthy. A first
            // check at 12000 ms logs only the expiry.
            w->m_LateReported = true;
            logger() << logging::LogLevel::WARNING << "WatchDog '" << w->m_Name << "' late: passed time " << passed
                     << " ms, of thread " << w->m_Thread;
        }
    }
    return healthy;
}

}}}
