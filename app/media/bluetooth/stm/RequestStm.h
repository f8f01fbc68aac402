// The request machine that a Bluetooth browser instance holds, one for its
// item requests and one for its path changes, with the operations its
// owner fires and reads. It has no lock: the Bluetooth task serialises the
// task thread and the event delivery thread around it.
#pragma once

#include "app/media/bluetooth/stm/RequestBaseStm.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth { namespace stm {

class RequestStm : public RequestBaseStm {
public:
    RequestStm() = default;

    void fireRequest() { processEvent(evRequest, nullptr); }
    void fireAnswer() { processEvent(evAnswer, nullptr); }
    void fireTaken() { processEvent(evTaken, nullptr); }
    void fireRerequest() { processEvent(evRerequest, nullptr); }

    bool isIdle() { return getCurrentState() == Idle; }
    bool isRequested() { return getCurrentState() == Requested; }
    bool isAnswered() { return getCurrentState() == Answered; }
};

}}}}}
