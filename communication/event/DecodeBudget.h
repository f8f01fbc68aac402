// A bound on what decoding one event may build in memory. Counts read from
// the wire are checked against the bytes left, but one wire byte can become
// far more in memory (an absent-or-empty text in a list is a pointer, a
// control block and a string), so a decoder of outside input installs a
// budget around its read: the field codec charges every vector, long string
// and shared value before it builds it and, once the budget would be
// exceeded, sets the buffer's error and builds nothing more. Without an
// installed budget nothing is charged.
//
// The budget belongs to the thread that installs it; budgets nest, the
// innermost one being charged.
#pragma once

#include <cstddef>

namespace qrn { namespace communication { namespace event {

class DecodeBudget {
public:
    // Bookkeeping the allocator keeps per heap block, charged beside its bytes.
    static constexpr size_t c_BlockOverhead = 16;

    // Installs a budget of `limit` bytes for this thread.
    explicit DecodeBudget(size_t limit);
    ~DecodeBudget();
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Charges `bytes` in `blocks` heap blocks to the thread's budget, if one
    // is installed; false (and the budget marked exceeded) when they do not
    // fit in what is left.
    static bool charge(size_t bytes, size_t blocks);

    bool isExceeded() const { return m_Exceeded; }
    size_t getLimit() const { return m_Limit; }

private:
    size_t m_Limit;
    size_t m_Charged = 0;
    bool m_Exceeded = false;
    DecodeBudget* m_Outer;
};

}}}
