/*
 * Blocks SIGTERM and SIGINT and takes them synchronously, with or without a time limit.
 */
#include "tools/common/StopSignals.h"

#include <pthread.h>
#include <time.h>

namespace qrn { namespace tools {

StopSignals::StopSignals()
{
    sigemptyset(&m_Signals);
    sigaddset(&m_Signals, SIGTERM);
    sigaddset(&m_Signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &m_Signals, nullptr);
}

bool StopSignals::asked(int waitMs)
{
    if (!m_Asked) {
        // 1500 ms becomes 1 s and 500000000 ns.
        const timespec wait = {waitMs / 1000, static_cast<long>(waitMs % 1000) * 1000000L};
        if (sigtimedwait(&m_Signals, nullptr, &wait) > 0) {
            // Taking the signal consumes it, so the flag must remember it for later calls.
            m_Asked = true;
        }
    }
    return m_Asked;
}

void StopSignals::wait()
{
    while (!m_Asked) {
        int signal = 0;
        if (sigwait(&m_Signals, &signal) == 0) {
            m_Asked = true;
        }
    }
}

}}
