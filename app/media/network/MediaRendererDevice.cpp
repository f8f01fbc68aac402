/*
 * Builds the device tree around service implementations that are members of this object.
 * createDevice gives each a handler and ties the evented ones to one notifier. The handlers get
 * pointers to the members, so this object has to outlive the device it returns.
 */
#include "app/media/network/MediaRendererDevice.h"

#include <memory>

#include "app/media/network/NetworkPlumbing.h"
#include "lib/media/upnp/soap/DeviceHandler.h"
#include "lib/media/upnp/soap/ServiceHandler.h"
#include "lib/media/upnp/soap/Uuid.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::media::upnp::Uuid;
using qrn::media::upnp::soap::DeviceHandler;
using qrn::media::upnp::soap::Notifier;
using qrn::media::upnp::soap::ServiceHandler;

const char* const MediaRendererDevice::DEVICE_TYPE = "urn:schemas-upnp-org:device:MediaRenderer:3";

namespace {

// A handler for `service` under `basePath`, eventing through `notifier`
// unless it is null; the device owns it once added.
void addService(DeviceHandler& device, qrn::media::upnp::soap::Service& service, const char* basePath,
                Notifier* notifier)
{
    // The unique_ptr frees the handler if setNotifier throws; release() runs before addService is
    // entered, which takes over from there.
    std::unique_ptr<ServiceHandler> handler(new ServiceHandler(&service, basePath));
    handler->setNotifier(notifier);
    device.addService(handler.release());
}

}

MediaRendererDevice::MediaRendererDevice(TaskRunner* runner, StreamPlayer* player, StreamTrackChanger* changer,
                                         StreamDecoderControl* decoder, ServerList* servers, NetworkTask* task)
    : m_AVTransport(runner, player, changer, decoder, servers, task)
{
}

DeviceHandler* MediaRendererDevice::createDevice(uint64_t hardwareAddress, NetworkPlumbing& plumbing)
{
    std::unique_ptr<DeviceHandler> device(new DeviceHandler(Uuid(hardwareAddress), DEVICE_TYPE, "/info"));
    Notifier* notifier = plumbing.getNotifier();
    addService(*device, m_AVTransport.getService(), "/avt", notifier);
    // The transport gets the same notifier as its service handler, so its LastChange events go
    // through the one that "/avt" was set up with.
    m_AVTransport.attachLastChange(notifier);
    addService(*device, m_ConnectionManager.getService(), "/cm", notifier);
    addService(*device, m_RenderingControl.getService(), "/rc", notifier);
    // Nothing of the device status is evented: subscriptions are refused.
    addService(*device, m_DeviceStatus.getService(), "/ds", nullptr);
    device->setProperty("friendlyName", "Autoveld Infotainment");
    device->setProperty("modelName", "HALDEN_2/SOP3");
    device->setProperty("manufacturer", "Quarnel");
    device->setProperty("presentationURL", "/");
    // Released only when complete: until here a throwing step destroys the partly built device.
    return device.release();
}

}}}}
