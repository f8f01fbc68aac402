// The process's list of watchdogs. checkHealthState looks at every watchdog
// against the platform clock: one not refreshed within its time-out is
// expired, and the failure record names the time passed since its last
// refresh and the thread that made it (the lifecycle client reports it to
// the lifecycle manager). A watchdog past its period is logged as late once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/watchdog/WatchDog.h"

namespace qrn { namespace common { namespace watchdog {

struct FailureInfo {
    uint32_t passedTimeMs = 0;
    std::string threadName;
    std::string watchDogName;
};

class WatchDogManager {
public:
    static WatchDogManager& getInstance();

    // True when no watchdog has expired. Otherwise false, with `info` filled
    // for the watchdog that has gone longest without refresh.
    bool checkHealthState(FailureInfo& info);

    void add(WatchDog* watchDog);
    void remove(WatchDog* watchDog);
    void refresh(WatchDog* watchDog);

private:
    WatchDogManager() = default;
    std::mutex m_Mutex;
    std::vector<WatchDog*> m_WatchDogs;
};

}}}
