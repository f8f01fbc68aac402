// Walks all device records of a control point depth first in document
// order: a record, then its embedded devices, then its next sibling; the
// root records in table order. Each step looks the path up again through
// the control point and the records, so no lock is held between steps.
// Records nested deeper than MAX_DEPTH levels (root included) are not
// visited.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class ControlPoint;
class RemoteDevice;

class DeviceIterator {
public:
    static constexpr uint32_t MAX_DEPTH = 7;

    // Without a control point next() ends at once.
    DeviceIterator();
    explicit DeviceIterator(ControlPoint* controlPoint);

    // The next record, or none at the end.
    RemoteDevice* next();
    RemoteDevice* current() const;
    // The table entry of the current path; none at depth 0.
    RemoteDevice* root() const;

private:
    RemoteDevice* lookUp() const;

    ControlPoint* m_ControlPoint;
    uint32_t m_Path[MAX_DEPTH];
    uint32_t m_Depth;
};

}}}}
