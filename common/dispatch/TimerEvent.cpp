/*
 * setTimer() programs the ipc timer and arms a receive on it. The completion arms another receive
 * for a periodic timer or marks a one-shot one as ended, and then calls the listener.
 */
#include "common/dispatch/TimerEvent.h"

#include "common/ipc/Ipc.h"

namespace qrn { namespace common { namespace dispatch {

TimerEvent::TimerEvent(ITimerListener* listener, int timerId, const char* name)
    : m_Listener(listener), m_Id(timerId), m_Name(name ? name : ""), m_Timer(ipc::createTimer()),
      m_Transmission(this)
{
}

TimerEvent::~TimerEvent()
{
    killTimerAlarm();
    ipc::unlinkObject(m_Timer);
}

void TimerEvent::setTimer(uint32_t ms, bool periodic)
{
    // The transmission carries one transfer at a time and would refuse the new receive while the
    // old one is outstanding.
    m_Transmission.cancel();
    ipc::setTimer(m_Timer, ms, periodic);
    m_Transfer.init(nullptr, 0, static_cast<uint32_t>(m_Id));
    m_Transmission.asynchronousReceive(m_Timer, m_Transfer);
    m_Running = true;
    m_Periodic = periodic;
}

void TimerEvent::killTimerAlarm()
{
    ipc::stopTimer(m_Timer);
    m_Transmission.cancel();
    m_Running = false;
}

bool TimerEvent::transmissionSignaled(ipc::Transfer&)
{
    if (m_Periodic) {
        m_Transfer.init(nullptr, 0, static_cast<uint32_t>(m_Id));
        m_Transmission.asynchronousReceive(m_Timer, m_Transfer);
    } else {
        // Cleared before the callback, so that a listener calling setTimer() again keeps its new
        // running state.
        m_Running = false;
    }
    if (m_Listener) {
        m_Listener->timerFired(m_Id);
    }
    return true;
}

}}}
