/*
 * Ties a watchdog's place in the manager's list to its lifetime: construction enters its address,
 * destruction takes it out, and refreshes go through the manager.
 */
#include "common/watchdog/WatchDog.h"

#include "common/watchdog/WatchDogManager.h"

namespace qrn { namespace common { namespace watchdog {

WatchDog::WatchDog(const std::string& name, uint32_t periodMs, uint32_t timeoutMs)
    : m_Name(name), m_PeriodMs(periodMs), m_TimeoutMs(timeoutMs)
{
    WatchDogManager::getInstance().add(this);
}

WatchDog::~WatchDog()
{
    WatchDogManager::getInstance().remove(this);
}

void WatchDog::refresh()
{
    WatchDogManager::getInstance().refresh(this);
}

}}}
