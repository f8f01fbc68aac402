// The unit as a UPnP MediaRenderer:3 root device: bundles the
// implementations of its services, which live as long as the network task,
// and builds the device once the unit's hardware address is known (command
// 2003): a DeviceHandler serving the description at "/info" with one
// ServiceHandler per service beneath its own base path, eventing through
// the plumbing's notifier. The network task owns the object, calls
// createDevice at most once and hands the handler to
// NetworkPlumbing::setNewDeviceHandler, which owns it from then on.
#pragma once

#include <cstdint>

#include "app/media/network/AVTransportImpl.h"
#include "app/media/network/ConnectionManagerImpl.h"
#include "app/media/network/DeviceStatusImpl.h"
#include "app/media/network/RenderingControlImpl.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
class DeviceHandler;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkPlumbing;

class MediaRendererDevice {
public:
    static const char* const DEVICE_TYPE;

    // None of the pointers is owned; they are kept for the transport.
    MediaRendererDevice(TaskRunner* runner, StreamPlayer* player, StreamTrackChanger* changer,
                        StreamDecoderControl* decoder, ServerList* servers, NetworkTask* task);
    MediaRendererDevice(const MediaRendererDevice&) = delete;
    MediaRendererDevice& operator=(const MediaRendererDevice&) = delete;

    // On the network task thread. The UDN comes from the low 48 bits of
    // `hardwareAddress`. The caller owns the result; nothing is left
    // behind when a step throws.
    qrn::media::upnp::soap::DeviceHandler* createDevice(uint64_t hardwareAddress, NetworkPlumbing& plumbing);

    // The transport receives the playback side's reports.
    AVTransportImpl& getAVTransport() { return m_AVTransport; }
    // The device status receives the renderer list's UDNs.
    DeviceStatusImpl& getDeviceStatus() { return m_DeviceStatus; }

private:
    AVTransportImpl m_AVTransport;
    ConnectionManagerImpl m_ConnectionManager;
    RenderingControlImpl m_RenderingControl;
    DeviceStatusImpl m_DeviceStatus;
};

}}}}
