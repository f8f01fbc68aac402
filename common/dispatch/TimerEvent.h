// A timer whose expiry calls its listener's timerFired(id) on the thread that
// set it, from that thread's dispatch loop. One-shot timers fire once per
// setTimer; periodic ones until killTimerAlarm. Setting a running timer
// restarts it: an expiry of the old setting that was not dispatched yet is
// dropped. The application's health, mute and start timers, the last-state
// memory's timers and the stdout flush timer are TimerEvents.
#pragma once

#include <cstdint>
#include <string>

#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/dispatch/ITimerListener.h"
#include "common/ipc/Object.h"

namespace qrn { namespace common { namespace dispatch {

class TimerEvent : public ITransmissionCallback, private props::Uncopyable {
public:
    TimerEvent(ITimerListener* listener, int timerId, const char* name = nullptr);
    ~TimerEvent() override;

    void setTimer(uint32_t ms, bool periodic);
    void killTimerAlarm();
    bool isRunning() const { return m_Running; }
    int getId() const { return m_Id; }
    const std::string& getName() const { return m_Name; }

    bool transmissionSignaled(ipc::Transfer& transfer) override;

private:
    ITimerListener* m_Listener;
    int m_Id;
    std::string m_Name;
    ipc::Object* m_Timer;
    ipc::Transfer m_Transfer;
    BaseAsyncTransmission m_Transmission;
    bool m_Running = false;
    bool m_Periodic = false;
};

}}}
