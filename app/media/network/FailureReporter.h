// How browsing and remote-control code tells the SSDP control point whether
// a device answered: a success clears the device's failure account, and a
// transport fault (9000 to 9002, no answer from the device) adds a third of
// what makes it failed, so three of them without a success in between put
// the device out of use. A fault the device answered itself never counts.
// A fault of a call that the unit cut short itself (the work it belonged to
// was cancelled or ran out of time, BoundedWork) is not the device's and
// does not count either. A value around the network task's control point.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace upnp {
namespace soap {
class Fault;
}
namespace ssdp {
class ControlPoint;
}
}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class BoundedWork;

class FailureReporter {
public:
    static constexpr uint32_t FAILURE_WEIGHT = 21846;

    explicit FailureReporter(qrn::media::upnp::ssdp::ControlPoint* controlPoint, const BoundedWork* work = nullptr)
        : m_ControlPoint(controlPoint), m_Work(work)
    {
    }

    void reportSuccess(uint32_t key) const;
    // True when the fault was counted against the device.
    bool reportFault(uint32_t key, uint32_t generation, const qrn::media::upnp::soap::Fault& fault) const;

private:
    qrn::media::upnp::ssdp::ControlPoint* m_ControlPoint;
    const BoundedWork* m_Work;
};

}}}}
