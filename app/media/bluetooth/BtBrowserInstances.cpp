#include "app/media/bluetooth/BtBrowserInstances.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

BtBrowserInstances::BtBrowserInstances() : Loggable("qrn.media.btTask") {}

std::shared_ptr<BtBrowserInstance> BtBrowserInstances::getInstance(uint32_t id)
{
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

void BtBrowserInstances::clear()
{
    logLevel(3, "Clear browser instances");
    m_Instances.clear();
}

}}}}
