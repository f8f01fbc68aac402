// What the server and renderer lists share in reconciling their instances
// with the control point's device table: whether a usable record still
// matches an instance, and the order by name.
#pragma once

#include <algorithm>
#include <vector>

#include "lib/media/playlist/SortPredicate.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"
#include "lib/media/upnp/ssdp/DeviceIterator.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

// True when a usable record (embedded ones included) has the instance's
// key and generation.
template <class Instance>
bool isInDeviceTable(qrn::media::upnp::ssdp::ControlPoint* controlPoint, const Instance& instance)
{
    qrn::media::upnp::ssdp::DeviceIterator devices(controlPoint);
    while (qrn::media::upnp::ssdp::RemoteDevice* device = devices.next()) {
        if (instance.isSameDevice(*device))
            return true;
    }
    return false;
}

// The instance of `instances` that matches the record, or null.
template <class Instance>
Instance* matching(const std::vector<Instance*>& instances, qrn::media::upnp::ssdp::RemoteDevice& device)
{
    for (Instance* instance : instances) {
        if (instance->isSameDevice(device))
            return instance;
    }
    return nullptr;
}

template <class Instance>
void sortByName(std::vector<Instance*>& instances, qrn::media::playlist::SortPredicate& predicate)
{
    std::stable_sort(instances.begin(), instances.end(), [&](const Instance* a, const Instance* b) {
        return predicate.compare(a->getName(), b->getName()) < 0;
    });
}

}}}}
