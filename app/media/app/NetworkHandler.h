// Connects the process's UPnP stack to the unit's network service: reserves
// the three ports the stack needs (SSDP public 1900, SSDP private 49102,
// HTTP 49101), learns the addresses of the unit's wireless and Ethernet
// interfaces, and passes ports, addresses and the MAC address to the network
// task (device 8) as network commands. The system-event handler calls it
// for the network service's events on the delivery thread with the
// application mutex held; the application owns it.
//
// Registration states: 0 nothing requested, 2 ports requested, 3 the three
// ports granted, 4 network media disabled (final: addresses are still kept
// and removed, never added). Addresses that come before the grant are kept
// and sent when the grant re-registers them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class NetworkHandler {
public:
    enum RegistrationState {
        rs_None = 0,
        rs_Requested = 2,
        rs_Granted = 3,
        rs_Disabled = 4,
    };
    // Interface kinds of the network service's device event.
    static constexpr int32_t IF_WLAN2 = 2;
    static constexpr int32_t IF_WLAN1 = 3;
    static constexpr int32_t IF_ETHERNET = 5;

    static constexpr uint32_t EV_ANNOUNCE = 0x09200064;
    static constexpr uint32_t EV_REQUEST_PORTS = 0x0920008A;
    static constexpr const char* APPLICATION_NAME = "qrn.halden2.media.upnp";

    explicit NetworkHandler(MediaApplication* application);

    // "-ethupnp" is set.
    bool isEthernetUpnpEnabled() const;
    // The network service's device event: announces the process and asks
    // for the ports on the first one, then records the interface's address
    // (none while it is not connected).
    void updateNetworkDevice(int32_t interfaceKind, bool connected, const std::string& address);
    void requestNetworkPorts();
    // The network service's answer to the port request.
    void updateNetworkPorts(const std::string& applicationName, uint16_t appId, const std::vector<uint16_t>& granted,
                            const std::vector<uint16_t>& denied, bool success, const std::string& reason);
    // The three granted ports, to the network task; then every address again.
    void updateNetworkPorts(std::vector<uint16_t> ports);
    void updateNetworkAddress(int32_t interfaceKind, const std::string& address);
    void macResponse(uint64_t macAddress);
    // Registers the Ethernet address again when it is the only one known.
    void kickstartEthernet();

    int32_t getRegistrationState() const { return m_RegistrationState; }
    uint16_t getAppId() const { return m_AppId; }

private:
    void sendToNetworkTask(int32_t command, const std::string& text);
    // The address slot of an interface kind; null for one not handled.
    std::string* addressSlot(int32_t interfaceKind);

    MediaApplication* m_Application;
    int32_t m_RegistrationState;
    uint16_t m_AppId;
    std::string m_WlanAddress1;
    std::string m_WlanAddress2;
    std::string m_EthernetAddress;
};

}}}}
