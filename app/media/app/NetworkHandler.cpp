/*
 * Acquires the application's network ports and keeps the task behind di_Net informed of the ports,
 * the interface addresses and the MAC address. The first device update requests the ports;
 * m_RegistrationState then goes from rs_None to rs_Requested and, with the reply, to rs_Granted or
 * rs_Disabled. Addresses that arrive before the grant are stored but not yet added at the task.
 * After the grant the ports are sent first, then the stored addresses are played back through
 * updateNetworkAddress, which also handles later changes.
 */
#include "app/media/app/NetworkHandler.h"

#include <algorithm>

#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceConnection.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/NetworkRegistrationData.h"
#include "common/errors/Assert.h"
#include "common/ipc/RpcBuffer.h"
#include "communication/ICommunicationClient.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;
using qrn::halden2::networking::api::sNetworkRegistrationData;

namespace {

const uint16_t SSDP_PUBLIC_PORT = 1900;
const uint16_t SSDP_PRIVATE_PORT = 49102;
const uint16_t HTTP_PORT = 49101;
const size_t PORT_COUNT = 3;
const int16_t FLAGS = 4;
const int16_t FLAG_ETHERNET = 1;
const uint32_t ETHERNET_UPNP_BIT = 8;

const int LOG_NOTABLE = 3;
const int LOG_ERROR = 5;

using PortRequestEvent =
    qrn::communication::event::QrnTemplateEvent3<std::string, std::vector<sNetworkRegistrationData>, int16_t>;

sNetworkRegistrationData portRequest(uint16_t port, bool udp, bool tcp)
{
    sNetworkRegistrationData data;
    data.port = port;
    data.udp = udp;
    data.tcp = tcp;
    return data;
}

}

NetworkHandler::NetworkHandler(MediaApplication* application)
    : m_Application(application), m_RegistrationState(rs_None), m_AppId(0)
{
}

bool NetworkHandler::isEthernetUpnpEnabled() const
{
    return (m_Application->getRuntimeOpts() & ETHERNET_UPNP_BIT) != 0;
}

void NetworkHandler::updateNetworkDevice(int32_t interfaceKind, bool connected, const std::string& address)
{
    // requestNetworkPorts leaves rs_None at once, so updates that arrive before the reply do not
    // request the ports again.
    if (m_RegistrationState == rs_None) {
        m_Application->getComClient()->send(QrnEventPtr(new QrnEvent(EV_ANNOUNCE)));
        requestNetworkPorts();
    }
    updateNetworkAddress(interfaceKind, connected ? address : std::string());
}

void NetworkHandler::requestNetworkPorts()
{
    const std::vector<sNetworkRegistrationData> ports = {portRequest(SSDP_PUBLIC_PORT, true, false),
                                                         portRequest(SSDP_PRIVATE_PORT, true, false),
                                                         portRequest(HTTP_PORT, false, true)};
    // Gives 5 with Ethernet enabled, otherwise 4.
    const int16_t flags = static_cast<int16_t>(FLAGS | (isEthernetUpnpEnabled() ? FLAG_ETHERNET : 0));
    m_Application->getComClient()->send(QrnEventPtr(new PortRequestEvent(EV_REQUEST_PORTS, APPLICATION_NAME, ports, flags)));
    m_RegistrationState = rs_Requested;
}

void NetworkHandler::updateNetworkPorts(const std::string& applicationName, uint16_t appId,
                                        const std::vector<uint16_t>& granted, const std::vector<uint16_t>& denied,
                                        bool success, const std::string& reason)
{
    // The state test also drops a second reply, since the first one moves on to rs_Granted or
    // rs_Disabled.
    if (m_RegistrationState != rs_Requested || applicationName != APPLICATION_NAME) {
        return;
    }
    if (!success) {
        m_Application->logLevel(LOG_NOTABLE, "Failed to acquire wlan ports, reason: %s, appId: %hu , ", reason.c_str(),
                                appId);
        for (uint16_t port : denied) {
            m_Application->logLevel(LOG_NOTABLE, "  denied port: %hu ", port);
        }
        // From here on, device updates neither request the ports again nor add an address at the
        // task.
        m_RegistrationState = rs_Disabled;
        m_Application->logLevel(LOG_ERROR, "media network functionality will be disabled.");
        return;
    }
    m_AppId = appId;
    m_Application->log("acquired all wlan ports with appId: %hu ", appId);
    // 1900 first, then the others as granted.
    std::vector<uint16_t> ports = {SSDP_PUBLIC_PORT};
    // 1900 is already in the list and is skipped, so two other ports must be granted: {49102,
    // 1900, 49101} yields {1900, 49102, 49101}, while {1900, 49101} ends with two and disables
    // networking below.
    for (uint16_t port : granted) {
        if (ports.size() == PORT_COUNT) {
            break;
        }
        if (port != SSDP_PUBLIC_PORT) {
            ports.push_back(port);
        }
    }
    if (ports.size() != PORT_COUNT) {
        m_RegistrationState = rs_Disabled;
        m_Application->logLevel(LOG_ERROR, "Somebody nicked our ports, media network functionality will be disabled.");
        for (uint16_t port : granted) {
            m_Application->logLevel(LOG_NOTABLE, "  requested port: %hu ", port);
        }
        for (uint16_t port : denied) {
            m_Application->logLevel(LOG_NOTABLE, "  denied port: %hu ", port);
        }
        return;
    }
    // The state must change before the call, because the overload returns early in any state but
    // rs_Granted.
    m_RegistrationState = rs_Granted;
    updateNetworkPorts(ports);
}

void NetworkHandler::updateNetworkPorts(std::vector<uint16_t> ports)
{
    QRN_ASSERT_FATAL(ports.size() == 3);
    if (m_RegistrationState != rs_Granted) {
        return;
    }
    // Sorting makes the order independent of the grant: 1900, 49101, 49102 are public SSDP, HTTP
    // and private SSDP, as the log line below takes them. A changed port number must keep this
    // order.
    std::sort(ports.begin(), ports.end());
    ipc::RpcBuffer command(16);
    command.storeInt(nc_SetPorts);
    for (uint16_t port : ports) {
        command.storeInt(port);
    }
    m_Application->getDeviceConnection(di_Net)->send(command);
    m_Application->log("updateNetworkPorts: (ssdp public: %hu, http: %hu, ssdp private: %hu) ", ports[0], ports[1],
                       ports[2]);
    // The network task learns the addresses only now: clear, then set again.
    const std::string wlan1 = m_WlanAddress1;
    const std::string wlan2 = m_WlanAddress2;
    const std::string ethernet = m_EthernetAddress;
    // The copies above are needed because clearing empties the slots, and the clearing because
    // updateNetworkAddress ignores an address equal to the stored one.
    updateNetworkAddress(IF_WLAN1, std::string());
    updateNetworkAddress(IF_WLAN2, std::string());
    updateNetworkAddress(IF_ETHERNET, std::string());
    updateNetworkAddress(IF_WLAN1, wlan1);
    updateNetworkAddress(IF_WLAN2, wlan2);
    updateNetworkAddress(IF_ETHERNET, ethernet);
}

std::string* NetworkHandler::addressSlot(int32_t interfaceKind)
{
    switch (interfaceKind) {
    case IF_WLAN1:
        return &m_WlanAddress1;
    case IF_WLAN2:
        return &m_WlanAddress2;
    case IF_ETHERNET:
        // With the option off, Ethernet has no slot, so its addresses are dropped rather than
        // stored.
        return isEthernetUpnpEnabled() ? &m_EthernetAddress : nullptr;
    default:
        return nullptr;
    }
}

void NetworkHandler::updateNetworkAddress(int32_t interfaceKind, const std::string& address)
{
    std::string* slot = addressSlot(interfaceKind);
    if (!slot || *slot == address) {
        return;
    }
    // A changed address sends the removal of the old one, then the addition of the new; the slot
    // is overwritten last because the removal needs its old text. Only the addition depends on
    // rs_Granted.
    if (!slot->empty()) {
        sendToNetworkTask(nc_RemoveAddress, *slot);
    }
    if (!address.empty() && m_RegistrationState == rs_Granted) {
        sendToNetworkTask(nc_AddAddress, address);
    }
    m_Application->log("updateNetworkAddress: device: %u, address: %s, registrationstate: %u ",
                       static_cast<uint32_t>(interfaceKind), address.c_str(),
                       static_cast<uint32_t>(m_RegistrationState));
    *slot = address;
}

// Sent in any registration state, unlike the addition of an address.
void NetworkHandler::macResponse(uint64_t macAddress)
{
    ipc::RpcBuffer command(12);
    command.storeInt(nc_SetMacAddress);
    command.storeInt64(static_cast<int64_t>(macAddress));
    m_Application->getDeviceConnection(di_Net)->send(command);
    m_Application->log("macResponse: %llu ", static_cast<unsigned long long>(macAddress));
}

void NetworkHandler::kickstartEthernet()
{
    // Goes on only when Ethernet holds the sole address.
    if (!isEthernetUpnpEnabled() || m_EthernetAddress.empty() || !m_WlanAddress1.empty() ||
        !m_WlanAddress2.empty()) {
        return;
    }
    m_Application->logLevel(LOG_NOTABLE, "NetworkHandler::kickstartEthernet()");
    // A copy, because the first call below empties the member. Sending the same address again
    // without clearing it would do nothing, as an unchanged address is ignored.
    const std::string address = m_EthernetAddress;
    updateNetworkAddress(IF_ETHERNET, std::string());
    updateNetworkAddress(IF_ETHERNET, address);
}

// Checks neither the registration state nor the text, so the caller decides when a command may go
// out.
void NetworkHandler::sendToNetworkTask(int32_t command, const std::string& text)
{
    ipc::RpcBuffer buffer(static_cast<uint32_t>(8 + text.size() + 1));
    buffer.storeInt(command);
    buffer.storeString(text);
    m_Application->getDeviceConnection(di_Net)->send(buffer);
}

}}}}
