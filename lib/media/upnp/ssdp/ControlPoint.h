// The discovering side of SSDP: an SSDP listener that sends the searches it
// is asked for, reads search responses and NOTIFY announcements, and keeps
// the table of discovered root devices (RemoteDevice records) with their
// expiry, failure accounting and description loading. Every change of the
// table is reported to the registered CPListeners (the description
// downloader and the network source's list builder), always after the
// device mutex has been released.
//
// The table is keyed by LOCATION. An announcement is taken only when its
// LOCATION points into the network of the interface it arrived on (or,
// with no network registered for that interface, to the sender itself), so
// that a datagram cannot make the unit fetch from elsewhere. With the
// service host check on (the unit's own control point), a description's
// service URL must moreover name the LOCATION's host, and neither loopback
// nor an address of the unit's interfaces (PeerHostRule): a service that
// names another is left out, so that nothing ever connects there.
//
// The table keeps its size, and a record holds its place only while it is
// worth it: one whose description could not be loaded is dropped at once
// (it becomes gone), and its LOCATION host backs off (HostBackoff), so that
// records of that host wait before they are fetched again. In a full table
// a new LOCATION takes the place of a gone record or else of the oldest one
// still waiting for its description; described records are never pushed
// out. With a limit per host, no LOCATION host and no sender holds more
// places than that. A record that gave up its place is kept aside, gone,
// until removeLostDevices deletes it, so that a walk in progress never
// touches a deleted record; while as many records as the table holds are
// aside, a full table takes nobody new.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/logging/Logger.h"
#include "common/system/Mutex.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/ssdp/HostBackoff.h"
#include "lib/media/upnp/ssdp/Listener.h"
#include "lib/media/upnp/ssdp/WarningLimiter.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class RemoteDevice;

class ControlPoint : public Listener {
public:
    class CPListener {
    public:
        virtual ~CPListener() {}
        virtual void notify(ControlPoint& controlPoint) = 0;
    };

    static constexpr uint32_t MINIMUM_MAX_AGE = 300;
    // A record lives max-age x this many milliseconds after an announcement.
    static constexpr uint32_t LIFE_MS_PER_SECOND = 1100;
    static constexpr int32_t IDLE_POLL_MS = 1000;

    ControlPoint();
    ~ControlPoint() override;

    void handleMessage(uint32_t interfaceId, ConstCharView datagram, const NetworkAddress& sender) override;
    void advanceTime(uint32_t elapsedMs) override;
    void interfaceRemoved(uint32_t interfaceId) override;
    void getNextMessage(Message& message) override;

    // -1: no limit.
    void setMaxDevices(int32_t limit);
    // Most places one host holds, as the LOCATION host or as the sender of
    // the announcement; -1 (the default): no limit.
    void setMaxDevicesPerHost(int32_t limit);
    // Queues a search target; it goes out within IDLE_POLL_MS.
    void search(const std::string& target);
    // The control point owns the listener from now on.
    void addListener(CPListener* listener);
    // The network of an SSDP interface (its address and prefix length):
    // announcements on that interface must point into it.
    void setInterfaceNetwork(uint32_t interfaceId, const NetworkAddress& address, uint32_t prefixLength);
    // Off at first: tools and tests also talk to devices on loopback. The
    // unit's own addresses are those of the interface networks.
    void setServiceHostCheck(bool on);

    uint32_t getDeviceCount();
    RemoteDevice* getDevice(uint32_t index);
    // Deletes the gone root records; their pointers become invalid.
    void removeLostDevices();
    // The LOCATION of the first root record still waiting for its
    // description, leaving out the locations in `busy` (being fetched) and
    // those whose host backs off.
    bool nextUndescribed(std::string& location, const std::set<std::string>& busy = std::set<std::string>());
    // Loads a downloaded description (empty: the download failed). A
    // description that cannot be used drops its record.
    void setDescription(const std::string& location, ConstCharView document);
    void reportFailure(uint32_t key, uint32_t generation, uint32_t weight);
    void reportSuccess(uint32_t key);
    void removeDevice(uint32_t key);

private:
    struct Network {
        uint32_t address;    // host order
        uint32_t mask;
    };
    // One place of the table: a root record, the hosts (host order) of its
    // LOCATION and of the announcement that made it, and when it was seen
    // new (a count of such sightings).
    struct Place {
        RemoteDevice* device;
        uint32_t locationHost;
        uint32_t senderHost;
        uint64_t sighting;
    };

    void handleAnnouncement(uint32_t interfaceId, const std::string& location, const std::string& usn,
                            uint32_t maxAge, const NetworkAddress& sender);
    void handleByebye(const std::string& usn);
    // True when a listener is to be told; `refused` names why an
    // announcement that would take a place did not get one.
    bool seen(uint32_t interfaceId, const std::string& location, const std::string& udn, uint32_t lifeMs,
              uint32_t locationHost, uint32_t senderHost, std::string& refused);
    // Why the hosts may not take one more place (device mutex held); empty
    // when they may.
    std::string hostRefusal(uint32_t locationHost, uint32_t senderHost);
    // The index of the place a new record takes in a full table (device
    // mutex held); the table's size when there is none.
    size_t placeToGive();
    bool locationAllowed(uint32_t interfaceId, const std::string& location, const NetworkAddress& sender,
                         uint32_t& locationHost);
    // A record whose description has just made it usable: a duplicate when
    // another usable record has its UDN; its embedded records get their keys
    // (device mutex held).
    void admitDescribed(RemoteDevice& device);
    // Backs the host off after a failed description (device mutex held);
    // the line to log when a back-off starts, else empty.
    std::string backOff(uint32_t host);
    // One warning about an announcement, limited per sender.
    void warnAbout(const NetworkAddress& sender, const std::string& text);
    Place* findByLocation(const std::string& location);
    // The root record of the first record with that key (and generation,
    // unless any generation is accepted).
    RemoteDevice* findRootByKey(uint32_t key, bool anyGeneration, uint32_t generation);
    // Marks gone every root record whose UDN equals udn ignoring case.
    bool markGoneByUdn(const std::string& udn);
    void notifyListeners();

    qrn::common::logging::Logger m_Logger;
    qrn::common::system::Mutex m_DeviceMutex;
    std::vector<Place> m_Places;
    // Records that gave up their place, gone, until removeLostDevices.
    std::vector<RemoteDevice*> m_Aside;
    int32_t m_MaxDevices;
    int32_t m_MaxDevicesPerHost;
    uint32_t m_KeyCounter;
    uint64_t m_Sightings;
    std::list<std::string> m_SearchQueue;
    std::map<uint32_t, Network> m_Networks;
    bool m_ServiceHostCheck;
    HostBackoff m_Backoff;
    // Warnings about announcements that were not taken, per sender; under
    // the device mutex.
    WarningLimiter m_SenderWarnings;

    qrn::common::system::Mutex m_ListenerMutex;
    std::vector<CPListener*> m_Listeners;
};

}}}}
