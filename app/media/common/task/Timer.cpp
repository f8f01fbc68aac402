/*
 * Lets a timer's expiry complete a transfer that the task's wait returns. The owner passes that
 * transfer to expired(), which marks the timer inactive. Until then, or until stop(), it counts as
 * active and must not be destroyed.
 */
#include "app/media/common/task/Timer.h"

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace ipc = qrn::common::ipc;

Timer::Timer() : m_Active(false), m_Timer(ipc::createTimer()) {}

Timer::~Timer()
{
    QRN_ASSERT_FATAL(!m_Active);
    ipc::unlinkObject(m_Timer);
}

void Timer::start(uint32_t milliseconds)
{
    // There is one transfer for all starts, so a pending receive must be cancelled before init.
    stop();
    ipc::setTimer(m_Timer, milliseconds, false);
    m_Transfer.init(nullptr, 0);
    m_Timer->asynchronousReceive(m_Transfer);
    m_Active = true;
}

void Timer::stop()
{
    if (!m_Active) {
        return;
    }
    ipc::stopTimer(m_Timer);
    // Also drops an expiry that the task's wait has not returned yet.
    m_Timer->cancel(m_Transfer);
    m_Active = false;
}

bool Timer::expired(const ipc::Transfer* transfer)
{
    if (transfer != &m_Transfer) {
        return false;
    }
    m_Active = false;
    return true;
}

}}}}
