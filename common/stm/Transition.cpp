/*
 * Orders the transition table by source, then event; rows that differ only in rank compare equal.
 */
#include "common/stm/Transition.h"

namespace qrn { namespace common { namespace stm {

int compareTransition(const Transition& a, const Transition& b)
{
    if (a.source != b.source) {
        return a.source < b.source ? -1 : 1;
    }
    if (a.event != b.event) {
        return a.event < b.event ? -1 : 1;
    }
    return 0;
}

}}}
