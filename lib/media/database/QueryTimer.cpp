/*
 * Takes the tick counter at start and logs at stop if the budget is reached.
 */
#include "lib/media/database/QueryTimer.h"

#include "common/system/Clock.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace media { namespace database {

using qrn::common::system::Clock;

// Keeps the class name as a pointer, so the text must outlive the timer; a string literal does.
QueryTimer::QueryTimer(qrn::media::common::Loggable* loggable, const char* className)
    : m_StartTick(0), m_Loggable(loggable), m_ClassName(className) {}

void QueryTimer::start()
{
    m_StartTick = Clock::getTickCounter();
}

void QueryTimer::stop(const char* operation, uint32_t budgetMs)
{
    // Unsigned difference: right across a wrap of the tick counter.
    uint32_t elapsed = Clock::getTickCounter() - m_StartTick;
    // A budget of 0 logs every stop when there is a logger.
    if (elapsed >= budgetMs && m_Loggable != nullptr) {
        m_Loggable->log("%s::%s: %u msec", m_ClassName, operation, elapsed);
    }
}

}}}
