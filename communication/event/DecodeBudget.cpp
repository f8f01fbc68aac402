/*
 * Keeps a per-thread chain of budgets: the constructor makes the new one current and the
 * destructor restores the outer one, so budgets must end in reverse order.
 */
#include "communication/event/DecodeBudget.h"

namespace qrn { namespace communication { namespace event {

namespace {
thread_local DecodeBudget* t_Current = nullptr;
}

DecodeBudget::DecodeBudget(size_t limit) : m_Limit(limit), m_Outer(t_Current)
{
    t_Current = this;
}

DecodeBudget::~DecodeBudget()
{
    t_Current = m_Outer;
}

bool DecodeBudget::charge(size_t bytes, size_t blocks)
{
    DecodeBudget* budget = t_Current;
    if (budget == nullptr) {
        return true;
    }
    const size_t left = budget->m_Limit - budget->m_Charged;
    // Dividing and subtracting keeps huge counts from overflowing: with 100 bytes left, 2 blocks
    // leave 68. After one refusal every later charge fails too.
    if (budget->m_Exceeded || blocks > left / c_BlockOverhead || bytes > left - blocks * c_BlockOverhead) {
        budget->m_Exceeded = true;
        return false;
    }
    budget->m_Charged += bytes + blocks * c_BlockOverhead;
    return true;
}

}}}
