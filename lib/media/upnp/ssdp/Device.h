// The SSDP side of one of the unit's own UPnP devices on one network
// interface: announces the device with bursts of NOTIFY ssdp:alive, answers
// M-SEARCH requests after a random delay within the searcher's MX window,
// and says ssdp:byebye before it goes. It never touches a socket: the SSDP
// manager feeds it datagrams and time and asks it what to send.
//
// The device keeps to its own interface, the manager interface whose address
// is the host of its LOCATION: its announcements leave only there, it
// answers only searches received there from hosts on that interface's
// subnet (as the operating system has it), each host has a limited number
// of searches answered (SearchLimiter), and at most MAX_PENDING answers
// wait at a time. So one device per interface, all with the same UDN, gives
// each network exactly one device, and removing one says byebye on its
// network only.
//
// The device handler creates it (DeviceHandler::createSsdpDevice) and adds
// the service types; the network source registers it with the manager,
// which owns it. Every other call comes on the manager thread under its
// listener mutex.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/Subnet.h"
#include "lib/media/upnp/soap/Uuid.h"
#include "lib/media/upnp/ssdp/Listener.h"
#include "lib/media/upnp/ssdp/SearchLimiter.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class Device : public Listener {
public:
    struct Target {
        // Also the ST that it answers.
        std::string nt;
        std::string usn;
        // Device and service types: a search for an older version matches.
        bool versioned;
    };

    static constexpr uint32_t PERIOD_MS = 900000;
    static constexpr uint32_t FIRST_ALIVE_MS = 1000;
    static constexpr uint32_t ALIVE_GAP_MS = 100;
    static constexpr uint32_t ANSWER_GAP_MS = 50;
    static constexpr size_t MAX_PENDING = 128;
    static const char* const SERVER;

    // The location's host is the address of the device's own interface.
    Device(const Uuid& udn, const std::string& location, const std::string& deviceType);
    ~Device() override;

    // Before registration: one more target, announced and searchable.
    void addServiceType(const std::string& serviceType);

    void handleMessage(uint32_t interfaceId, ConstCharView datagram, const NetworkAddress& sender) override;
    void advanceTime(uint32_t elapsedMs) override;
    void interfaceAdded(uint32_t interfaceId, const NetworkAddress& interfaceAddress) override;
    void interfaceRemoved(uint32_t interfaceId) override;
    void getNextMessage(Message& message) override;
    // Drops the waiting answers; true, with one byebye per target to send,
    // while the device's interface is active.
    bool leave() override;

    const std::vector<Target>& getTargets() const { return m_Targets; }
    size_t getPendingCount() const { return m_Pending.size(); }
    // 0 while the device's interface is not active.
    uint32_t getInterfaceId() const { return m_InterfaceId; }
    const std::string& getLocation() const { return m_Location; }

private:
    // Answers one search for `st` from `sender`, first after `delay` ms.
    void answerSearch(const std::string& st, uint32_t delay, const NetworkAddress& sender);
    void queueResponse(const std::string& headers, uint32_t delay, const NetworkAddress& sender);
    // The notification of the target at `index` with NTS alive or byebye.
    void fillNotify(Message& message, size_t index, bool alive) const;
    bool fromOwnSubnet(const NetworkAddress& sender);

    std::string m_UdnText;
    std::string m_Location;
    // The LOCATION's host; the device's own interface has this address.
    NetworkAddress m_Host;
    std::vector<Target> m_Targets;
    uint32_t m_BurstPosition;
    uint32_t m_Period;
    uint32_t m_Countdown;
    std::vector<Message> m_Pending;

    uint32_t m_InterfaceId;
    Subnet m_Subnet;
    SearchLimiter m_Limiter;
    std::minstd_rand m_Random;
    bool m_Leaving;
    size_t m_ByebyePosition;
};

}}}}
