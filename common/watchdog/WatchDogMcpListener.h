// Told of an expired watchdog with its failure record; the lifecycle client
// implements it to report the failure to the lifecycle manager.
#pragma once

#include "common/watchdog/WatchDogManager.h"

namespace qrn { namespace common { namespace watchdog {

class WatchDogMcpListener {
public:
    virtual ~WatchDogMcpListener() = default;
    virtual void onWatchdogFailure(const FailureInfo& info) = 0;
};

}}}
