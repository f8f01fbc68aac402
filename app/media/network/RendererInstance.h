// A renderer that the network source can control (a tablet's, or any with
// "-allapps"): its identity, the SOAP stubs of its ConnectionManager,
// RenderingControl and AVTransport, the URL of the RenderingControl's
// service description (the renderer list reads the volume range from it),
// the connection prepared on first use, and the renderer's status as the
// tablet status handler keeps it and as its events report it. Created and
// destroyed by the renderer list on the network task's thread; the event
// listeners run on the GENA observer's thread, under the instance's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/media/network/DeviceInfo.h"
#include "app/media/network/RendererStatus.h"
#include "common/system/Mutex.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/upnp/URL.h"

namespace qrn { namespace media { namespace upnp {
namespace mediaserver {
class AVTransport3;
class ConnectionManager3;
class RenderingControl3;
}
namespace soap {
class Observer;
}
namespace ssdp {
class RemoteDevice;
}
}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class FailureReporter;
class NetworkPlumbing;

class RendererInstance : public DeviceInfo {
public:
    enum ConnectionState { NotPrepared = 0, Prepared = 1, FailedForGood = 2 };

    struct ConnectionIds {
        int32_t state;
        int32_t connectionId;
        int32_t avTransportId;
        int32_t rcsId;
    };

    static const char* const CONNECTION_MANAGER_TYPE;
    static const char* const RENDERING_CONTROL_TYPE;
    static const char* const AV_TRANSPORT_TYPE;

    // Null unless the device offers the three services and is a tablet or
    // every device is accepted.
    static RendererInstance* create(NetworkPlumbing& plumbing, qrn::media::upnp::ssdp::RemoteDevice& device,
                                    bool acceptAll);

    RendererInstance(const DeviceInfo& info, qrn::media::upnp::mediaserver::ConnectionManager3* cm,
                     qrn::media::upnp::mediaserver::RenderingControl3* rc,
                     qrn::media::upnp::mediaserver::AVTransport3* avt);
    ~RendererInstance();
    RendererInstance(const RendererInstance&) = delete;
    RendererInstance& operator=(const RendererInstance&) = delete;

    // Prepares the connection on first use (blocks on the SOAP call).
    ConnectionIds getConnectionIds(const FailureReporter& reporter);
    // A copy of the event status; its changed bits are cleared.
    RendererStatus takeEventStatus();
    // The InstanceID whose LastChange events count: the AVTransport's or
    // RenderingControl's id once the connection is prepared, else 0.
    int32_t eventInstanceId(bool avTransport);
    // Observer thread: reads a LastChange document of the AVTransport's or
    // RenderingControl's events into the event status.
    void applyLastChange(bool avTransport, const std::string& document);

    RendererStatus& getKeptStatus() { return m_KeptStatus; }
    // The control stubs; the tablet tasks call them on the network worker.
    qrn::media::upnp::mediaserver::AVTransport3& getAVTransport() { return *m_AVTransport; }
    qrn::media::upnp::mediaserver::RenderingControl3& getRenderingControl() { return *m_RenderingControl; }
    const qrn::media::upnp::URL& getRenderingControlScpdUrl() const { return m_ScpdUrl; }
    void setRenderingControlScpdUrl(const qrn::media::upnp::URL& url) { m_ScpdUrl = url; }
    uint32_t getDownloadJobId() const { return downloadJobId; }
    void setDownloadJobId(uint32_t id) { downloadJobId = id; }

    const DeviceInfo& getInfo() const { return *this; }

private:
    class Listener;

    // With m_Mutex held.
    int32_t instanceIdLocked(bool avTransport) const;

    std::unique_ptr<qrn::media::upnp::mediaserver::ConnectionManager3> m_ConnectionManager;
    std::unique_ptr<qrn::media::upnp::mediaserver::RenderingControl3> m_RenderingControl;
    std::unique_ptr<qrn::media::upnp::mediaserver::AVTransport3> m_AVTransport;
    qrn::media::upnp::URL m_ScpdUrl;
    int32_t m_ConnectionState;
    int32_t m_ConnectionId;
    int32_t m_AVTransportId;
    int32_t m_RcsId;
    RendererStatus m_KeptStatus;
    qrn::common::system::Mutex m_Mutex;
    RendererStatus m_EventStatus;
    qrn::media::upnp::soap::Observer* m_Observer;
    uint32_t m_RcsSubscriptionId;
    uint32_t m_AvtSubscriptionId;
};

}}}}
