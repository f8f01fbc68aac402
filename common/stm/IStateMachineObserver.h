// Observer of a state machine's run: told of every event, action, entered
// state and transition, e.g. by a tracing tool. Nothing in this program
// implements it; the runtime calls it when one is attached.
#pragma once

#include <cstdint>

#include "common/stm/State.h"

namespace qrn { namespace common { namespace stm {

class IStateMachineObserver {
public:
    enum ActionKind { ak_Entry = 0, ak_DoActivity = 1, ak_Exit = 2 };

    virtual ~IStateMachineObserver() {}
    virtual void onAttached(const uint8_t* versionInformation, uint16_t length) = 0;
    // Before any processing of the event.
    virtual void onEvent(EventId event) = 0;
    virtual void onAction(int actionKind, StateId state) = 0;
    virtual void onStateEntered(StateId from, bool endsThere, StateId entered) = 0;
    // Only for transitions with an action; `number` is the row index + 1.
    virtual void onTransition(StateId source, EventId event, StateId target, uint32_t number, bool internal) = 0;
    virtual void onInitialTransition(StateId state) = 0;
    virtual void onEventDiscarded(EventId event) = 0;
    // A target state, the current state or a valid parameter was missing.
    virtual void onNoState() = 0;
};

}}}
