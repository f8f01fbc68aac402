/*
 * Moves a path of sibling indexes, one per level, through the device tree; the path and its depth
 * are the walk's whole position between calls.
 */
#include "lib/media/upnp/ssdp/DeviceIterator.h"

#include "lib/media/upnp/ssdp/ControlPoint.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

DeviceIterator::DeviceIterator() : m_ControlPoint(nullptr), m_Path(), m_Depth(0) {}

DeviceIterator::DeviceIterator(ControlPoint* controlPoint) : m_ControlPoint(controlPoint), m_Path(), m_Depth(0) {}

RemoteDevice* DeviceIterator::next()
{
    if (m_ControlPoint == nullptr) {
        return nullptr;
    }
    // Goes down first: to child 0 of the current record, or to table entry 0 when the walk starts.
    if (m_Depth < MAX_DEPTH) {
        m_Path[m_Depth++] = 0;
        if (RemoteDevice* device = lookUp()) {
            return device;
        }
        --m_Depth;
    }
    // With no child, tries the next sibling and drops a level where there is none: path 0,2 tries
    // 0,3 and then 1.
    while (m_Depth > 0) {
        ++m_Path[m_Depth - 1];
        if (RemoteDevice* device = lookUp()) {
            return device;
        }
        --m_Depth;
    }
    // The depth is 0 again, so a further call starts a new walk.
    return nullptr;
}

RemoteDevice* DeviceIterator::current() const
{
    return m_Depth == 0 ? nullptr : lookUp();
}

RemoteDevice* DeviceIterator::root() const
{
    if (m_ControlPoint == nullptr || m_Depth == 0) {
        return nullptr;
    }
    return m_ControlPoint->getDevice(m_Path[0]);
}

RemoteDevice* DeviceIterator::lookUp() const
{
    if (m_ControlPoint == nullptr || m_Depth == 0) {
        return nullptr;
    }
    RemoteDevice* device = m_ControlPoint->getDevice(m_Path[0]);
    for (uint32_t level = 1; level < m_Depth && device != nullptr; ++level) {
        device = device->getEmbeddedDevice(m_Path[level]);
    }
    return device;
}

}}}}
