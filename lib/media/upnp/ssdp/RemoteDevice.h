// The control point's record of one UPnP device seen on the network: where
// its description lives (the LOCATION of its announcement), the interface
// it was seen on, its life state, a generation that changes each time it
// comes back after being gone, a failure account and, once its description
// has been loaded, its properties, services and embedded devices (records
// of this same class). Root records belong to the control point's table,
// embedded ones to their parent.
//
// Users identify a record by (key, generation) and use it only while it is
// usable; every operation takes the record's own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/props/Uncopyable.h"
#include "common/system/Mutex.h"
#include "lib/media/upnp/DataConsumer.h"
#include "lib/media/upnp/ssdp/ServiceDescription.h"

namespace qrn { namespace media { namespace upnp {
class PeerHostRule;
namespace xml {
class BaseReader;
}
}}}

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class RemoteDevice : private qrn::common::props::Uncopyable {
public:
    enum State { DeviceNew = 0, DeviceUsable = 1, DeviceFailed = 2, DeviceGone = 3, DeviceDuplicate = 4 };

    // Embedded devices read per root device element, and levels of nesting
    // read below it.
    static constexpr uint32_t MAX_EMBEDDED_DEVICES = 15;
    static constexpr uint32_t MAX_NESTING = 5;
    // A failure account above this makes a usable device failed.
    static constexpr uint32_t MAX_FAILURE_ACCOUNT = 65535;

    RemoteDevice(uint32_t key, uint32_t remainingMs, const std::string& location, uint32_t interfaceId);
    ~RemoteDevice();

    uint32_t getKey() const { return m_Key; }
    const std::string& getLocation() const { return m_Location; }
    uint32_t getInterfaceId() const { return m_InterfaceId; }

    int getState();
    uint32_t getGeneration();
    bool getProperty(const std::string& name, std::string& value);
    uint32_t getEmbeddedDeviceCount();
    RemoteDevice* getEmbeddedDevice(uint32_t index);

    // Lookups answer only while usable; the caller owns the copies.
    ServiceDescription* findService(const std::string& requestedType);
    ServiceDescription* findServiceById(const std::string& serviceId);
    void getServices(std::vector<ServiceDescription*>& out);

    // While new: sets "UDN" unless it already holds a non-empty value.
    void setUdn(const std::string& udn);
    // The device was announced again; true when it came back from gone.
    bool refresh(uint32_t remainingMs);
    // True when the record expired with this step.
    bool advanceTime(uint32_t elapsedMs);
    bool markGone();
    bool markDuplicate();
    bool resetFailures();
    // True when the record became failed with this weight.
    bool addFailure(uint32_t weight);
    // While new: parses the description and becomes usable when the tree
    // holds a service entry, failed otherwise; false in any other state.
    // With `peers`, a service with a URL that the rule refuses for this
    // location is left out (one log line per document).
    bool loadDescription(ConstCharView document, const PeerHostRule* peers = nullptr);
    // Gives keys to embedded records that have none and passes properties
    // down to them; returns the advanced counter.
    uint32_t assignKeys(uint32_t counter);

private:
    void setStateRecursive(int state);
    void incrementGenerationRecursive();
    void clearDescription();
    bool hasServicesInTree();
    void readRoot(xml::BaseReader& reader);
    void readDevice(xml::BaseReader& reader, uint32_t nesting, uint32_t& budget);
    void readServiceList(xml::BaseReader& reader);
    void readService(xml::BaseReader& reader);
    void readDeviceList(xml::BaseReader& reader, uint32_t nesting, uint32_t& budget);
    void readProperty(xml::BaseReader& reader);
    RemoteDevice* takeEmbeddedRecord();
    // Drops the service entries of this record and of the embedded records
    // read from the current document that name a URL the rule refuses;
    // counts them and describes the first in `first`.
    void leaveOutRefusedServices(const PeerHostRule& peers, const URL& location, uint32_t& count,
                                 std::string& first);
    URL resolveAgainstLocation(const std::string& text) const;

    // Set once for embedded records, read without the mutex.
    std::atomic<uint32_t> m_Key;
    const std::string m_Location;
    const uint32_t m_InterfaceId;
    qrn::common::system::Mutex m_Mutex;
    int m_State;
    uint32_t m_Generation;
    std::vector<ServiceDescription*> m_Services;
    std::vector<RemoteDevice*> m_EmbeddedDevices;
    std::map<std::string, std::string> m_Properties;
    uint32_t m_RemainingMs;
    uint32_t m_FailureAccount;
};

}}}}
