// Told by a TimerEvent when its timer expires, on the dispatch thread.
#pragma once

namespace qrn { namespace common { namespace dispatch {

class ITimerListener {
public:
    virtual void timerFired(int timerId) = 0;
    virtual ~ITimerListener() = default;
};

}}}
