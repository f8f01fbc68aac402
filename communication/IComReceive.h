// Receiver of events: implemented by every component that registers with the
// communication client for event ids. receiveEvent runs on the thread of the
// delivery queue the receiver registered with. The receiver may take the event
// out of the holder and keep it; an event left in the holder is destroyed
// after the call.
#pragma once

#include "communication/event/QrnEvent.h"

namespace qrn { namespace communication {

class IComReceive {
public:
    virtual ~IComReceive() = default;
    virtual void receiveEvent(event::QrnEventPtr& event) = 0;
};

}}
