// The UPnP stack of the network source, bound to the unit's interfaces: one
// HTTP server (port 49101 on every interface), one HTTP client, the SSDP
// manager with the control point, the GENA observer and notifier, and, once
// the unit's MediaRenderer device exists, that device's SSDP announcer per
// interface. The SSDP traffic is filtered so that neither the control point
// nor the device sees the unit's own messages; "/" on the HTTP server gives
// a welcome page.
//
// The network task owns it, starts and stops its threads and forwards the
// interface commands (2000, 2001) and the renderer device (2003); the lists
// and instances reach the stack through it. Interface changes and lookups
// run on the network task's thread; the filter runs on the SSDP thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/media/network/BoundedWork.h"
#include "common/system/Mutex.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/http/Server.h"
#include "lib/media/upnp/soap/Notifier.h"
#include "lib/media/upnp/soap/Observer.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"
#include "lib/media/upnp/ssdp/Manager.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
class DeviceHandler;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkPlumbing : private qrn::media::common::Loggable {
public:
    static constexpr uint16_t HTTP_PORT = 49101;
    static constexpr uint16_t SSDP_UNICAST_PORT = 49102;
    static constexpr uint16_t SSDP_MULTICAST_PORT = 1900;
    static constexpr size_t MAX_INTERFACES = 15;
    static constexpr int32_t MAX_DEVICES = 25;
    // Places of the control point's table that one host may hold, as the
    // LOCATION host or as the sender of the announcements.
    static constexpr int32_t MAX_DEVICES_PER_HOST = 8;

    explicit NetworkPlumbing(const std::string& name);
    ~NetworkPlumbing() override;

    void start();
    void stop();

    // Dotted addresses; invalid ones, repeats and the 16th are ignored.
    void addInterface(const qrn::media::upnp::NetworkAddress& address);
    void removeInterface(qrn::media::upnp::NetworkAddress address);
    // Once; the HTTP server owns the handler from then on.
    void setNewDeviceHandler(qrn::media::upnp::soap::DeviceHandler* handler);
    // The own interface (port 49101) that shares the longest prefix with
    // `remote`, the first on a tie; false without a comparable interface.
    bool findLocalAddress(const qrn::media::upnp::NetworkAddress& remote, qrn::media::upnp::NetworkAddress& local);
    // True when the address (any port) is one of the unit's own.
    bool isOwnAddress(const qrn::media::upnp::NetworkAddress& address);

    qrn::media::upnp::ssdp::ControlPoint* getControlPoint() { return m_ControlPoint; }
    qrn::media::upnp::http::JobHandler* getHttpClient() { return &m_Client; }
    // The HTTP client as the SOAP stubs of servers and renderers use it:
    // their calls inside the task runner's work are bounded and cancelled
    // through it.
    BoundedWork* getWorkClient() { return &m_WorkClient; }
    qrn::media::upnp::soap::Observer* getObserver() { return &m_Observer; }
    qrn::media::upnp::soap::Notifier* getNotifier() { return &m_Notifier; }
    // The welcome page served at "/".
    static const std::string& welcomePage();

private:
    struct Interface {
        qrn::media::upnp::NetworkAddress address;
        uint32_t httpNumber = 0;
        uint32_t ssdpId = 0;
        uint32_t deviceListenerId = 0;
    };

    // Registers the device's announcer for one interface (interfaces
    // mutex held); returns the listener id, 0 when it failed.
    uint32_t addDeviceAnnouncer(const qrn::media::upnp::NetworkAddress& address);
    static qrn::media::upnp::NetworkAddress withPort(qrn::media::upnp::NetworkAddress address, uint16_t port);

    qrn::common::system::Mutex m_InterfaceMutex;
    std::vector<Interface> m_Interfaces;
    qrn::media::upnp::http::Server m_Server;
    qrn::media::upnp::http::Client m_Client;
    BoundedWork m_WorkClient;
    qrn::media::upnp::ssdp::Manager m_Manager;
    qrn::media::upnp::ssdp::ControlPoint* m_ControlPoint;
    qrn::media::upnp::soap::Observer m_Observer;
    qrn::media::upnp::soap::Notifier m_Notifier;
    qrn::media::upnp::soap::DeviceHandler* m_DeviceHandler;
    qrn::common::system::Mutex m_OwnMutex;
    std::vector<qrn::media::upnp::NetworkAddress> m_OwnAddresses;
};

}}}}
