// The browser instances of the Bluetooth task by instance id (the
// application's browser slot). Commands create an instance on first use;
// answers only find one. A clear drops them all: the application then
// starts again at the root by naming an instance. The task's lock guards it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/media/bluetooth/BtBrowserInstance.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

class BtBrowserInstances : public qrn::media::common::Loggable {
public:
    BtBrowserInstances();

    std::shared_ptr<BtBrowserInstance> getInstance(uint32_t id);
    // The instance when it exists, else null.
    std::shared_ptr<BtBrowserInstance> findInstance(uint32_t id) const;
    void clear();
    size_t size() const { return m_Instances.size(); }

    // The task's time-out: each instance's expired requests (instance id and
    // its BtBrowserInstance::Expired bits).
    std::vector<std::pair<uint32_t, int>> expireWaits(uint32_t now);
    // Whether any instance awaits an answer, and then the milliseconds until
    // the first wait runs out.
    bool nextWaitEnd(uint32_t now, uint32_t& ms) const;

private:
    std::map<uint32_t, std::shared_ptr<BtBrowserInstance>> m_Instances;
};

}}}}
