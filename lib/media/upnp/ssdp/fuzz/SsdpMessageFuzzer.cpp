// libFuzzer target for what peers send the control point and the unit's own
// device: the input is one SSDP datagram (announcement, search response,
// byebye, search or anything else) handed to a control point, then the same
// bytes as a device description loaded into the record the datagram may
// have created, then expiry and removal; and the same datagram received
// twice by a device announcer, whose answers must all go to the sender,
// within the list's cap, and end. Nothing may crash, leak or hang.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/media/upnp/ssdp/ControlPoint.h"
#include "lib/media/upnp/ssdp/Device.h"
#include "lib/media/upnp/ssdp/DeviceIterator.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"

using namespace qrn::media::upnp;

namespace {

// Loopback is the device's interface (127.0.0.0/8 from the system).
void searchDevice(ConstCharView bytes)
{
    ssdp::Device device(Uuid(0x123456789ABCull), "http://127.0.0.1:49101/info",
                        "urn:schemas-upnp-org:device:MediaRenderer:3");
    device.addServiceType("urn:schemas-upnp-org:service:AVTransport:3");
    device.interfaceAdded(1, NetworkAddress("127.0.0.1:1900"));
    const NetworkAddress sender("127.0.0.2:1900");
    device.handleMessage(1, bytes, sender);
    device.handleMessage(1, bytes, sender);
    if (device.getPendingCount() > ssdp::Device::MAX_PENDING) {
        abort();
    }
    device.advanceTime(ssdp::Device::FIRST_ALIVE_MS + 30000);
    size_t answers = 0;
    for (;;) {
        ssdp::Message message;
        device.getNextMessage(message);
        if (message.action != ssdp::Message::Unicast || message.kind != ssdp::Message::SearchResponse) {
            break;
        }
        if (message.destination != sender || ++answers > ssdp::Device::MAX_PENDING) {
            abort();
        }
    }
    if (device.getPendingCount() != 0) {
        abort();
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    ConstCharView bytes(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    ssdp::ControlPoint controlPoint;
    controlPoint.setMaxDevices(25);
    // Any LOCATION on 10.0.0.0/8 is taken.
    controlPoint.setInterfaceNetwork(1, NetworkAddress("10.0.0.1:1900"), 8);
    controlPoint.handleMessage(1, bytes, NetworkAddress("10.0.0.2:1900"));

    std::string location;
    if (controlPoint.nextUndescribed(location)) {
        controlPoint.setDescription(location, bytes);
    }
    // Also as the description of a known device.
    ssdp::RemoteDevice device(1, 1000, "http://10.0.0.2:49152/dev/desc.xml", 1);
    device.loadDescription(bytes);
    device.assignKeys(1);
    delete device.findService("urn:schemas-upnp-org:service:ContentDirectory:1");

    ssdp::DeviceIterator it(&controlPoint);
    size_t visited = 0;
    while (it.next() != nullptr) {
        if (++visited > 1000) {
            abort();
        }
    }
    controlPoint.advanceTime(UINT32_MAX);
    controlPoint.removeLostDevices();
    if (controlPoint.getDeviceCount() != 0) {
        abort();
    }
    searchDevice(bytes);
    return 0;
}
