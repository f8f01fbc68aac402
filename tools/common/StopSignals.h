// How a stand-in or tool ends on SIGTERM or SIGINT: the signals are blocked
// in the thread that makes this object and in every thread it starts after
// (threads inherit the mask), and only asked() or wait() take them. No
// thread runs a handler at an arbitrary moment, and a signal is never lost
// to a thread that sleeps in a call: it stays pending on the process until
// the serving loop looks. (A sanitizer's runtime may hold a handler back
// until the thread that received the signal next wakes, which a thread
// waiting on a socket may not do for long.)
//
// Make it in main before starting any thread (and after starting any child
// process, which would inherit the blocked signals); call asked() from the
// loops that serve, from any number of threads, or wait() where main has
// nothing else to do.
#pragma once

#include <signal.h>

#include <atomic>

namespace qrn { namespace tools {

class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // True once SIGTERM or SIGINT has come, waiting up to `waitMs` for one.
    bool asked(int waitMs = 0);

    // Returns when SIGTERM or SIGINT comes.
    void wait();

private:
    sigset_t m_Signals;
    std::atomic<bool> m_Asked{false};
};

}}
