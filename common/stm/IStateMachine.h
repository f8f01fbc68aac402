// The interface through which a state machine's owner drives it.
#pragma once

#include "common/stm/State.h"

namespace qrn { namespace common { namespace stm {

class IStateMachineObserver;

class IStateMachine {
public:
    virtual ~IStateMachine() {}
    virtual IDataPool* getDataPool() = 0;
    // Processes the event, including the completion events it triggers.
    virtual void processEvent(EventId event, IEventParameter* parameter) = 0;
    // Enters the initial state; false when the data pool or the parameter
    // is not of the machine's type.
    virtual bool start(IEventParameter* parameter) = 0;
    virtual StateId getCurrentState() = 0;
    virtual void doActivity(IEventParameter* parameter) = 0;
    // Back to the state before start, without exit actions.
    virtual void reset() = 0;
    virtual void addObserver(IStateMachineObserver* observer) = 0;
    virtual void removeObserver(IStateMachineObserver* observer) = 0;
};

}}}
