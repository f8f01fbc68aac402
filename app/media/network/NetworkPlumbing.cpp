/*
 * Ties the HTTP server, HTTP client and SSDP listeners together and registers the unit's addresses
 * with them. The constructor wires the handlers and listeners; addInterface() then gives an
 * address to the HTTP server and the SSDP manager and keeps the ids that removeInterface() needs
 * to undo this. The device handler may come before or after the interfaces, because
 * setNewDeviceHandler() catches up on those already recorded. Addresses are kept with port 0 in
 * two lists under two mutexes, and where both are held, the interface mutex is taken first.
 */
#include "app/media/network/NetworkPlumbing.h"

#include <exception>
#include <memory>

#include "common/errors/Assert.h"
#include "lib/media/upnp/Subnet.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/StringInstance.h"
#include "lib/media/upnp/soap/DeviceHandler.h"
#include "lib/media/upnp/ssdp/Device.h"
#include "lib/media/upnp/ssdp/Downloader.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::system::MutexGuard;
using qrn::media::upnp::ConstCharView;
using qrn::media::upnp::NetworkAddress;
namespace http = qrn::media::upnp::http;
namespace ssdp = qrn::media::upnp::ssdp;

namespace {

const char* const GROUP_ADDRESS = "239.255.255.250:1900";
const char* const CALLBACK_PATH = "/callback/";

const std::string WELCOME_PAGE =
    "<html><head><title>Welcome</title></head><body><h1>Welcome</h1><p>It works!</p>"
    "<div style=\"float:left;background-color:#0068AE;color:#FFFFFF;font-family:Verdana,Arial;padding:12px\">"
    "<div style=\"font-size:28px;font-weight:bold\">Quarnel</div>"
    "<div style=\"font-size:10px;letter-spacing:6px;border-top:1px solid #FFFFFF;"
    "border-bottom:1px solid #FFFFFF\">AUTOMOTIVE</div></div>"
    "<img style=\"float:right\" alt=\"\" src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABgAAAAYCAIAAABvFaqvAAAARklEQVR42mP4TyXAMHQMYshYhwuRYBAeU3CZxUCqEbiMo41BJJmCZhYDJaYgmzVq0KhB1DWIail7UGZaapZHVC4hB7LwBwC8SnVGkkK7/AAAAABJRU5ErkJggg==\"/>"
    "</body></html>";

// Passes SSDP traffic on to the wrapped listener unless it comes from one
// of the unit's own addresses: the control point must not discover the
// unit's own device, nor the device answer the unit's own searches.
class InterfaceFilterListener : public ssdp::Listener {
public:
    // Takes ownership of the listener but only refers to the plumbing, which must outlive the
    // filter.
    InterfaceFilterListener(ssdp::Listener* listener, NetworkPlumbing& plumbing)
        : m_Listener(listener), m_Plumbing(plumbing)
    {
        QRN_ASSERT_FATAL(m_Listener.get() != NULL);
    }

    void handleMessage(uint32_t interfaceId, ConstCharView datagram, const NetworkAddress& sender) override
    {
        // A message from an own address ends here. Only this call is filtered; time and interface
        // events pass through unchanged.
        if (!m_Plumbing.isOwnAddress(sender))
            m_Listener->handleMessage(interfaceId, datagram, sender);
    }
    void advanceTime(uint32_t elapsedMs) override { m_Listener->advanceTime(elapsedMs); }
    void interfaceRemoved(uint32_t interfaceId) override { m_Listener->interfaceRemoved(interfaceId); }
    void getNextMessage(ssdp::Message& message) override { m_Listener->getNextMessage(message); }
    void interfaceAdded(uint32_t interfaceId, const NetworkAddress& address) override
    {
        m_Listener->interfaceAdded(interfaceId, address);
    }
    bool leave() override { return m_Listener->leave(); }

private:
    std::unique_ptr<ssdp::Listener> m_Listener;
    NetworkPlumbing& m_Plumbing;
};

// Answers "/" (any method) with the welcome page; other paths go on.
class RootHandler : public http::RequestHandler {
public:
    http::RequestInstance* handleRequest(std::unique_ptr<http::Request>& request) override
    {
        if (request->getPath() != "/")
            return nullptr;
        return new http::StringInstance(*request, "text/html", WELCOME_PAGE);
    }
};

}

NetworkPlumbing::NetworkPlumbing(const std::string& name)
    : Loggable(name), m_WorkClient(m_Client), m_ControlPoint(new ssdp::ControlPoint()), m_Observer(&m_Client, CALLBACK_PATH),
      m_Notifier(&m_Client), m_DeviceHandler(nullptr)
{
    m_Server.addRequestHandler(new RootHandler());
    m_Server.addRequestHandler(m_Observer.createHandler());
    // The filter owns the control point from here on, so the plain pointer m_ControlPoint is good
    // only while that filter exists.
    m_Manager.addNewListener(new InterfaceFilterListener(m_ControlPoint, *this));
    m_ControlPoint->setMaxDevices(MAX_DEVICES);
    m_ControlPoint->setMaxDevicesPerHost(MAX_DEVICES_PER_HOST);
    // A description must not send the unit's requests to another host, nor
    // to the unit itself.
    m_ControlPoint->setServiceHostCheck(true);
    m_ControlPoint->addListener(new ssdp::Downloader(&m_Client, m_ControlPoint));
}

// Members go in reverse order of declaration, so m_OwnMutex and m_OwnAddresses are gone before
// m_Manager. The filter reads both, so no SSDP message may be under way when destruction starts.
NetworkPlumbing::~NetworkPlumbing() {}

const std::string& NetworkPlumbing::welcomePage()
{
    return WELCOME_PAGE;
}

void NetworkPlumbing::start()
{
    m_Server.start();
    m_Client.start();
    m_Manager.start();
    m_Observer.start();
    m_Notifier.start();
}

void NetworkPlumbing::stop()
{
    // The observer stops first, while the client it was built on is still running.
    m_Observer.stop();
    m_Server.stop();
    m_Client.stop();
    m_Manager.stop();
    m_Notifier.stop();
}

NetworkAddress NetworkPlumbing::withPort(NetworkAddress address, uint16_t port)
{
    address.setPortNr(port);
    return address;
}

bool NetworkPlumbing::isOwnAddress(const NetworkAddress& address)
{
    // Ports play no part: a sender on port 1900 and the same host on port 49102 both become port 0
    // and match one entry.
    const NetworkAddress bare = withPort(address, 0);
    // Only this mutex is taken here, so the filter does not wait for addInterface(), which holds
    // the interface mutex during its registrations.
    MutexGuard lock(m_OwnMutex);
    for (const NetworkAddress& own : m_OwnAddresses) {
        if (own == bare)
            return true;
    }
    return false;
}

void NetworkPlumbing::addInterface(const NetworkAddress& given)
{
    if (!given.isValid())
        return;
    const NetworkAddress address = withPort(given, 0);
    {
        MutexGuard lock(m_InterfaceMutex);
        // isOwnAddress() takes the other mutex inside this one. With 14 records one more is
        // accepted; with 15 the call ends here.
        if (m_Interfaces.size() >= MAX_INTERFACES || isOwnAddress(address))
            return;
        m_Interfaces.push_back(Interface());
        Interface& record = m_Interfaces.back();
        record.address = address;
        // Each registration has its own try block: a failure is logged, the record stays and the
        // remaining steps still run.
        try {
            record.httpNumber = m_Server.addInterface(withPort(address, HTTP_PORT));
        } catch (const std::exception& e) {
            logLevel(5, "HTTP addInterface failed: %s", e.what());
        }
        try {
            record.ssdpId = m_Manager.addInterface(withPort(address, SSDP_UNICAST_PORT),
                                                   withPort(address, SSDP_MULTICAST_PORT),
                                                   NetworkAddress(GROUP_ADDRESS));
            // Announcements on this interface must point into its network.
            qrn::media::upnp::Subnet subnet;
            if (qrn::media::upnp::Subnet::ofLocalAddress(address, subnet))
                m_ControlPoint->setInterfaceNetwork(record.ssdpId, address, subnet.getPrefixLength());
        } catch (const std::exception& e) {
            logLevel(5, "SSDP addInterface failed: %s", e.what());
        }
        if (m_DeviceHandler != nullptr)
            record.deviceListenerId = addDeviceAnnouncer(address);
    }
    MutexGuard lock(m_OwnMutex);
    m_OwnAddresses.push_back(address);
}

void NetworkPlumbing::removeInterface(NetworkAddress address)
{
    // Records hold port 0, so an address given with port 49101 would otherwise match none.
    address.setPortNr(0);
    {
        MutexGuard lock(m_InterfaceMutex);
        for (auto it = m_Interfaces.begin(); it != m_Interfaces.end(); ++it) {
            if (it->address == address) {
                m_Server.removeInterface(it->httpNumber);
                m_Manager.removeInterface(it->ssdpId);
                if (it->deviceListenerId != 0)
                    m_Manager.removeListener(it->deviceListenerId);
                // The erase invalidates the iterator, so the loop must end here. One match is
                // enough, as addInterface() lets in no repeats.
                m_Interfaces.erase(it);
                break;
            }
        }
    }
    MutexGuard lock(m_OwnMutex);
    for (auto it = m_OwnAddresses.begin(); it != m_OwnAddresses.end(); ++it) {
        if (*it == address) {
            m_OwnAddresses.erase(it);
            break;
        }
    }
}

uint32_t NetworkPlumbing::addDeviceAnnouncer(const NetworkAddress& address)
{
    try {
        // The filter takes over the new device listener. An exception becomes id 0, which
        // removeInterface() reads as no listener.
        return m_Manager.addNewListener(
            new InterfaceFilterListener(m_DeviceHandler->createSsdpDevice(withPort(address, HTTP_PORT)), *this));
    } catch (const std::exception& e) {
        logLevel(5, "SSDP addListener failed: %s", e.what());
    }
    return 0;
}

void NetworkPlumbing::setNewDeviceHandler(qrn::media::upnp::soap::DeviceHandler* devh)
{
    QRN_ASSERT_FATAL(m_DeviceHandler == NULL);
    QRN_ASSERT_FATAL(devh != NULL);
    {
        MutexGuard lock(m_InterfaceMutex);
        // Set before the loop because addDeviceAnnouncer() uses the pointer, and under the mutex
        // because addInterface() tests it there.
        m_DeviceHandler = devh;
        for (Interface& record : m_Interfaces)
            record.deviceListenerId = addDeviceAnnouncer(record.address);
    }
    m_Server.addRequestHandler(devh);
}

bool NetworkPlumbing::findLocalAddress(const NetworkAddress& remote, NetworkAddress& local)
{
    MutexGuard lock(m_InterfaceMutex);
    // Starting at 0 means that an address without common leading bits does not count. With
    // prefixes 16, 24 and 24 the second record wins, as the third is not longer. Without a match
    // `local` stays as it was.
    int best = 0;
    for (const Interface& record : m_Interfaces) {
        const int prefix = record.address.getCommonPrefix(remote);
        if (prefix > best) {
            best = prefix;
            local = withPort(record.address, HTTP_PORT);
        }
    }
    return best > 0;
}

}}}}
