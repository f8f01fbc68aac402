// A request of the picture store, queued to its worker as a runnable. A
// request that exactly repeats the newest one still waiting in the queue is
// folded into it (absorb): a flood of one request then takes one place in
// the queue and does its file work once, while every request still gets the
// answer it would have had on its own. The store calls absorb under the
// queue's lock, so the worker has not taken the waiting action yet.
#pragma once

#include <cstdint>

#include "common/system/Runnable.h"

namespace qrn { namespace halden2 { namespace picturestore {

class StoreAction : public common::system::Runnable {
public:
    // The repeats one waiting action takes in; a longer flood takes further
    // places in the queue, whose bound then refuses it.
    static constexpr uint32_t MAX_REPEATS = 1024;

    // True when `later` repeats this waiting action exactly and is now done
    // by it; the caller then drops `later`. No action is a repeat unless its
    // class says so.
    virtual bool absorb(const StoreAction& later)
    {
        (void)later;
        return false;
    }
};

}}}
