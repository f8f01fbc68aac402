// The system calls of an `strace -f` trace, for the tests that check which
// thread makes a call or in which order calls come. strace splits a call
// that another thread's call interrupts into "TID fsync(3 <unfinished ...>"
// and "TID <... fsync resumed>) = 0"; here each call is whole again, at the
// place of its end, with the id of its thread.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace qrn { namespace test {

struct TracedCall {
    std::string tid;
    // The call as strace prints it, "openat(AT_FDCWD, ...) = 3".
    std::string text;
    // The call's result, the text after its last "= " (empty without one).
    std::string result() const;
};

std::vector<TracedCall> readTracedCalls(std::istream& trace);

}}
