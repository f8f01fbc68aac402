// A request to a peer process (the Bluetooth service, the Apple-device
// driver) whose answer a device task waits for, bounded in time: a peer that
// stops answering would otherwise keep the application's browse waiting for
// ever, since the application only asks again when the task announces the
// answer. The owner starts the wait when it sends the request, ends it when
// the answer comes, and on its time-out asks whether the wait ran out; one
// that ran out stays failed until the owner has answered the application's
// next poll with that failure (takeFailed). The owner's lock guards it; the
// times are the platform's tick counter.
#pragma once

#include <cstdint>

namespace qrn { namespace halden2 { namespace media { namespace common {

class AnswerWait {
public:
    // Several times what a slow peer takes for one browse answer, and well
    // within what an HMI waits for a list (the console's 20 s).
    static constexpr uint32_t TIMEOUT_MS = 10000;

    // A request went out at `now`; an earlier failure is forgotten.
    void start(uint32_t now);
    void answered() { m_Pending = false; }
    bool isPending() const { return m_Pending; }
    // True when the pending wait has run out at `now`: it is failed then.
    bool expire(uint32_t now);
    // Milliseconds until a pending wait runs out (0 when it has).
    uint32_t remaining(uint32_t now) const;
    // Folds this wait into the first end among several (the owner's timer):
    // when it is pending and, of those folded so far (`waiting`), ends
    // first, `ms` becomes its remaining time and `waiting` true.
    void foldEnd(uint32_t now, bool& waiting, uint32_t& ms) const;
    // Whether the wait ran out; the failure is answered once.
    bool takeFailed();
    // Neither pending nor failed.
    void reset();

private:
    bool m_Pending = false;
    bool m_Failed = false;
    uint32_t m_Since = 0;
};

}}}}
