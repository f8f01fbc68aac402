// The transition record of the state-machine tables. The transition table is
// sorted by source and then event; rows with the same source and event stand
// in guard priority order, rank 0 first.
#pragma once

#include <cstdint>

#include "common/stm/State.h"

namespace qrn { namespace common { namespace stm {

struct Transition {
    StateId source;
    StateId target;
    uint8_t internal;     // only the action runs; no state is exited or entered
    uint8_t withHistory;  // the target is entered through its recorded history
    EventId event;        // 0 for a completion transition
    GuardFunction guard;  // null: always enabled
    ActionFunction action;
    uint16_t rank;        // position among the rows with the same source and event
};

// Orders two rows by source, then event: -1, 0 or 1.
int compareTransition(const Transition& a, const Transition& b);

}}}
