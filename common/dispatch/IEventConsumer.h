// Told by a SemaphoreEvent of each release of its semaphore, on the dispatch
// thread.
#pragma once

namespace qrn { namespace common { namespace dispatch {

class IEventConsumer {
public:
    virtual void consumeEvent(int eventId) = 0;
    virtual ~IEventConsumer() = default;
};

}}}
