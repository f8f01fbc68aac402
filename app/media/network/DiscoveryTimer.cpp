/*
 * Turns the ticks of one periodic timer into SSDP searches; each tick completes a receive, which
 * check must arm again for the next.
 */
#include "app/media/network/DiscoveryTimer.h"

#include "common/ipc/Ipc.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace ipc = qrn::common::ipc;

namespace {

const char* const SEARCH_TARGET = "upnp:rootdevice";

}

DiscoveryTimer::DiscoveryTimer(qrn::media::upnp::ssdp::ControlPoint* controlPoint)
    : m_ControlPoint(controlPoint), m_Timer(ipc::createTimer()), m_Data(), m_ShortRounds(0)
{
    m_Transfer.init(m_Data, sizeof m_Data);
}

DiscoveryTimer::~DiscoveryTimer()
{
    // The pending receive uses m_Transfer and m_Data, so it is cancelled before they go away.
    stop();
    ipc::unlinkObject(m_Timer);
}

void DiscoveryTimer::start()
{
    ipc::setTimer(m_Timer, m_ShortRounds > 0 ? SHORT_PERIOD_MS : LONG_PERIOD_MS, true);
    m_Timer->asynchronousReceive(m_Transfer);
}

void DiscoveryTimer::stop()
{
    ipc::stopTimer(m_Timer);
    m_Timer->cancel(m_Transfer);
}

void DiscoveryTimer::restart()
{
    // Set before start, which picks the period from it.
    m_ShortRounds = SHORT_ROUNDS;
    stop();
    search();
    start();
}

void DiscoveryTimer::search()
{
    if (m_ControlPoint != nullptr)
        m_ControlPoint->search(SEARCH_TARGET);
}

bool DiscoveryTimer::check(TaskContext&, const ipc::Transfer* transfer)
{
    if (transfer != &m_Transfer)
        return false;
    search();
    // The fifth short tick brings the count from 1 to 0; the timer is then set anew with the long
    // period, and start also arms the receive.
    if (m_ShortRounds > 0 && --m_ShortRounds == 0) {
        stop();
        start();
        return true;
    }
    m_Timer->asynchronousReceive(m_Transfer);
    return true;
}

}}}}
