// When the network source searches for devices: one SSDP search for
// "upnp:rootdevice" every 900 seconds, and after each interface comes up
// (restart) one at once and five more 10 seconds apart before the long
// period resumes. The network task starts and stops it with its run loop
// and offers it every completed transfer; task thread only.
#pragma once

#include <cstdint>

#include "app/media/network/TaskContext.h"
#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {
class ControlPoint;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class DiscoveryTimer {
public:
    static constexpr uint32_t LONG_PERIOD_MS = 900000;
    static constexpr uint32_t SHORT_PERIOD_MS = 10000;
    static constexpr uint32_t SHORT_ROUNDS = 5;

    explicit DiscoveryTimer(qrn::media::upnp::ssdp::ControlPoint* controlPoint);
    ~DiscoveryTimer();
    DiscoveryTimer(const DiscoveryTimer&) = delete;
    DiscoveryTimer& operator=(const DiscoveryTimer&) = delete;

    void start();
    void stop();
    void restart();
    bool check(TaskContext& context, const qrn::common::ipc::Transfer* transfer);

private:
    void search();

    qrn::media::upnp::ssdp::ControlPoint* m_ControlPoint;
    qrn::common::ipc::Object* m_Timer;
    qrn::common::ipc::Transfer m_Transfer;
    uint8_t m_Data[64];
    uint32_t m_ShortRounds;
};

}}}}
