/*
 * Keeps the browse instances by id and combines their waits for the caller. Only getInstance
 * creates an instance; findInstance gives null for an unknown id.
 */
#include "app/media/bluetooth/BtBrowserInstances.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

BtBrowserInstances::BtBrowserInstances() : Loggable("qrn.media.btTask") {}

std::shared_ptr<BtBrowserInstance> BtBrowserInstances::getInstance(uint32_t id)
{
    // The reference is to the map's own slot, so the assignment below stores the new instance.
    std::shared_ptr<BtBrowserInstance>& instance = m_Instances[id];
    if (!instance) {
        logLevel(3, "New browser instance [%u]", id);
        instance = std::make_shared<BtBrowserInstance>(id);
    }
    return instance;
}

std::shared_ptr<BtBrowserInstance> BtBrowserInstances::findInstance(uint32_t id) const
{
    const auto it = m_Instances.find(id);
    return it == m_Instances.end() ? nullptr : it->second;
}

std::vector<std::pair<uint32_t, int>> BtBrowserInstances::expireWaits(uint32_t now)
{
    std::vector<std::pair<uint32_t, int>> expired;
    for (const auto& entry : m_Instances) {
        if (const int bits = entry.second->expireWaits(now)) {
            expired.emplace_back(entry.first, bits);
        }
    }
    return expired;
}

bool BtBrowserInstances::nextWaitEnd(uint32_t now, uint32_t& ms) const
{
    bool waiting = false;
    for (const auto& entry : m_Instances) {
        uint32_t left = 0;
        // Keeps the smallest remainder: 900 and 400 ms give 400. Without a wait, ms stays
        // unwritten.
        if (entry.second->nextWaitEnd(now, left) && (!waiting || left < ms)) {
            ms = left;
            waiting = true;
        }
    }
    return waiting;
}

void BtBrowserInstances::clear()
{
    logLevel(3, "Clear browser instances");
    // Drops the map's references only; an instance whose pointer a caller still holds lives on
    // until that is released.
    m_Instances.clear();
}

}}}}
