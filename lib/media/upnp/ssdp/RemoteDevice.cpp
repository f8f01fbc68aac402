/*
 * Keeps the record of one remote device: its remaining lifetime, its state, the properties and
 * services read from its description, and a tree of embedded records. A record starts as
 * DeviceNew; loadDescription makes it usable or failed, expiry or markGone makes it gone, and
 * refresh turns a gone record back to new for another load. Methods call each other with m_Mutex
 * already held, so the mutex must be recursive, and locks are taken from parent to embedded
 * record. Embedded records are reused from one life to the next and deleted only with their
 * parent, so pointers to them stay valid that long.
 */
#include "lib/media/upnp/ssdp/RemoteDevice.h"

#include "common/logging/Logger.h"
#include "lib/media/upnp/PeerHostRule.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/xml/NamespaceReader.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

using qrn::common::logging::LogLevel;
using qrn::common::system::MutexGuard;
using xml::BaseReader;

namespace {

// These strings build on one another, and statics of one file are initialised in order of
// definition, so the namespace and kPrefix must stay above the rest. Element names are compared in
// the form namespace, "#", local name.
const std::string kDeviceNamespace = "urn:schemas-upnp-org:device-1-0";
const std::string kPrefix = kDeviceNamespace + "#";
const std::string kRoot = kPrefix + "root";
const std::string kDevice = kPrefix + "device";
const std::string kServiceList = kPrefix + "serviceList";
const std::string kService = kPrefix + "service";
const std::string kDeviceList = kPrefix + "deviceList";
const std::string kIconList = kPrefix + "iconList";
const std::string kServiceType = kPrefix + "serviceType";
const std::string kServiceId = kPrefix + "serviceId";
const std::string kScpdUrl = kPrefix + "SCPDURL";
const std::string kControlUrl = kPrefix + "controlURL";
const std::string kEventSubUrl = kPrefix + "eventSubURL";

// The text of the element at whose opening tag the reader stands; leaves
// the reader after the element.
std::string readElementText(BaseReader& reader)
{
    reader.next();
    std::string text = reader.readText();
    reader.next();
    return text;
}

// Steps past the closing tag that ends a child loop (nothing at the end).
void leaveElement(BaseReader& reader)
{
    if (reader.getType() == BaseReader::ClosingTag) {
        reader.next();
    }
}

// The end of the document counts as an end too, so a truncated description unwinds all the nested
// child loops instead of keeping them running.
bool atElementEnd(const BaseReader& reader)
{
    return reader.getType() == BaseReader::ClosingTag || reader.getType() == BaseReader::EndOfDocument;
}

}

RemoteDevice::RemoteDevice(uint32_t key, uint32_t remainingMs, const std::string& location, uint32_t interfaceId)
    : m_Key(key), m_Location(location), m_InterfaceId(interfaceId), m_State(DeviceNew), m_Generation(0),
      m_RemainingMs(remainingMs), m_FailureAccount(0)
{
}

// Takes no lock: no other thread may still use this record or one of its embedded records.
RemoteDevice::~RemoteDevice()
{
    clearDescription();
    for (RemoteDevice* device : m_EmbeddedDevices) {
        delete device;
    }
}

int RemoteDevice::getState()
{
    MutexGuard guard(m_Mutex);
    return m_State;
}

uint32_t RemoteDevice::getGeneration()
{
    MutexGuard guard(m_Mutex);
    return m_Generation;
}

bool RemoteDevice::getProperty(const std::string& name, std::string& value)
{
    MutexGuard guard(m_Mutex);
    auto it = m_Properties.find(name);
    if (it == m_Properties.end()) {
        return false;
    }
    value = it->second;
    return true;
}

uint32_t RemoteDevice::getEmbeddedDeviceCount()
{
    MutexGuard guard(m_Mutex);
    return static_cast<uint32_t>(m_EmbeddedDevices.size());
}

// The pointer is borrowed, not a copy; the parent keeps ownership. An index past the end gives
// null, since the count may have grown or been read earlier under a separate lock.
RemoteDevice* RemoteDevice::getEmbeddedDevice(uint32_t index)
{
    MutexGuard guard(m_Mutex);
    return index < m_EmbeddedDevices.size() ? m_EmbeddedDevices[index] : nullptr;
}

// Returns a copy that the caller must delete, so it outlives a later clearDescription. The first
// compatible service in document order wins; null means no match or a record that is not usable.
ServiceDescription* RemoteDevice::findService(const std::string& requestedType)
{
    MutexGuard guard(m_Mutex);
    if (m_State != DeviceUsable) {
        return nullptr;
    }
    for (const ServiceDescription* service : m_Services) {
        if (isTypeCompatible(service->serviceType, requestedType)) {
            return new ServiceDescription(*service);
        }
    }
    return nullptr;
}

ServiceDescription* RemoteDevice::findServiceById(const std::string& serviceId)
{
    MutexGuard guard(m_Mutex);
    if (m_State != DeviceUsable) {
        return nullptr;
    }
    for (const ServiceDescription* service : m_Services) {
        if (service->serviceId == serviceId) {
            return new ServiceDescription(*service);
        }
    }
    return nullptr;
}

// Appends to `out` without clearing it; the caller owns the copies. A record that is not usable
// adds nothing.
void RemoteDevice::getServices(std::vector<ServiceDescription*>& out)
{
    MutexGuard guard(m_Mutex);
    if (m_State != DeviceUsable) {
        return;
    }
    for (const ServiceDescription* service : m_Services) {
        out.push_back(new ServiceDescription(*service));
    }
}

// Fills in a UDN only while the description is still to be loaded, and keeps one already there. A
// UDN element in the description later overwrites it through readProperty.
void RemoteDevice::setUdn(const std::string& udn)
{
    MutexGuard guard(m_Mutex);
    if (m_State != DeviceNew || udn.empty()) {
        return;
    }
    std::string& value = m_Properties["UDN"];
    if (value.empty()) {
        value = udn;
    }
}

// The lifetime is renewed in every state, but only a gone record starts a new life, which the
// result true reports. A failed or duplicate record stays as it is.
bool RemoteDevice::refresh(uint32_t remainingMs)
{
    MutexGuard guard(m_Mutex);
    m_RemainingMs = remainingMs;
    if (m_State != DeviceGone) {
        return false;
    }
    // Raised through the whole tree before any embedded record turns new, so whoever sees such a
    // record as new again also reads its new generation.
    incrementGenerationRecursive();
    // Clears this record alone; embedded records keep their old entries until takeEmbeddedRecord
    // hands them out again.
    clearDescription();
    setStateRecursive(DeviceNew);
    return true;
}

bool RemoteDevice::advanceTime(uint32_t elapsedMs)
{
    MutexGuard guard(m_Mutex);
    if (m_State == DeviceGone) {
        return false;
    }
    // Tested before the subtraction, which would wrap the unsigned value. With 1000 ms left, 400
    // elapsed leaves 600, while 1000 elapsed already means gone.
    if (m_RemainingMs <= elapsedMs) {
        m_RemainingMs = 0;
        setStateRecursive(DeviceGone);
        return true;
    }
    m_RemainingMs -= elapsedMs;
    return false;
}

bool RemoteDevice::markGone()
{
    MutexGuard guard(m_Mutex);
    if (m_State == DeviceGone) {
        return false;
    }
    setStateRecursive(DeviceGone);
    return true;
}

// Only a usable record can become a duplicate; true reports the change, so a second call answers
// false.
bool RemoteDevice::markDuplicate()
{
    MutexGuard guard(m_Mutex);
    if (m_State != DeviceUsable) {
        return false;
    }
    setStateRecursive(DeviceDuplicate);
    return true;
}

bool RemoteDevice::resetFailures()
{
    MutexGuard guard(m_Mutex);
    if (m_State == DeviceUsable) {
        m_FailureAccount = 0;
    }
    return false;
}

bool RemoteDevice::addFailure(uint32_t weight)
{
    MutexGuard guard(m_Mutex);
    if (m_State != DeviceUsable) {
        return false;
    }
    // Saturating, so that a huge weight cannot wrap the account back down.
    m_FailureAccount = weight > UINT32_MAX - m_FailureAccount ? UINT32_MAX : m_FailureAccount + weight;
    // An account exactly at the maximum is still tolerated. Once failed, the state check above
    // turns further failures away, so true is returned only for the call that tips the record
    // over.
    if (m_FailureAccount > MAX_FAILURE_ACCOUNT) {
        setStateRecursive(DeviceFailed);
        return true;
    }
    return false;
}

// True means that the document was processed, not that the device is usable; the caller learns
// that from the state. Elements other than root at the top level are skipped.
bool RemoteDevice::loadDescription(ConstCharView document, const PeerHostRule* peers)
{
    MutexGuard guard(m_Mutex);
    if (m_State != DeviceNew) {
        return false;
    }
    xml::NamespaceReader reader(document);
    reader.declareNamespace("", kDeviceNamespace);
    reader.next();
    while (reader.getType() != BaseReader::EndOfDocument) {
        if (reader.isOpeningTag(kRoot)) {
            readRoot(reader);
        } else {
            reader.skip();
        }
    }
    if (peers != nullptr) {
        uint32_t count = 0;
        std::string first;
        // Must run before hasServicesInTree below, so that a device whose services are all refused
        // ends as failed.
        leaveOutRefusedServices(*peers, URL(m_Location), count, first);
        if (count != 0) {
            static const qrn::common::logging::Logger logger("qrn.upnp.ssdp.RemoteDevice");
            logger << LogLevel::WARNING << "description from " << escapeControls(m_Location) << ": left out "
                   << count << " service(s) with a URL the unit does not connect to; first " << first
                   << "\n";
        }
    }
    // Embedded records read from this document are usable already; those
    // it no longer holds stay new.
    if (hasServicesInTree()) {
        m_State = DeviceUsable;
    } else {
        setStateRecursive(DeviceFailed);
    }
    return true;
}

// Gives keys to embedded records and hands down properties, depth first; the returned counter lets
// numbering continue after the subtree. To be called on a loaded tree, since it copies what the
// description supplied.
uint32_t RemoteDevice::assignKeys(uint32_t counter)
{
    MutexGuard guard(m_Mutex);
    for (RemoteDevice* device : m_EmbeddedDevices) {
        // Key 0 marks a record fresh from takeEmbeddedRecord; a reused record keeps the key it
        // has.
        if (device->m_Key == 0) {
            device->m_Key = nextId(counter);
        }
        {
            MutexGuard embeddedGuard(device->m_Mutex);
            for (const auto& property : m_Properties) {
                // insert leaves an existing entry alone, so the embedded device's own value wins
                // and only missing ones are inherited. Because this precedes the recursion,
                // properties also reach deeper levels.
                device->m_Properties.insert(property);
            }
        }
        counter = device->assignKeys(counter);
    }
    return counter;
}

void RemoteDevice::setStateRecursive(int state)
{
    MutexGuard guard(m_Mutex);
    m_State = state;
    for (RemoteDevice* device : m_EmbeddedDevices) {
        device->setStateRecursive(state);
    }
}

void RemoteDevice::incrementGenerationRecursive()
{
    MutexGuard guard(m_Mutex);
    ++m_Generation;
    for (RemoteDevice* device : m_EmbeddedDevices) {
        device->incrementGenerationRecursive();
    }
}

// Does not lock: the caller holds m_Mutex, or is the destructor. Embedded records are left
// untouched.
void RemoteDevice::clearDescription()
{
    for (ServiceDescription* service : m_Services) {
        delete service;
    }
    m_Services.clear();
    m_Properties.clear();
}

// A device without services of its own still counts when a usable embedded record has some, at
// whatever depth.
bool RemoteDevice::hasServicesInTree()
{
    MutexGuard guard(m_Mutex);
    if (!m_Services.empty()) {
        return true;
    }
    // Only records read from the current document count; surplus records of
    // an earlier life stay new and may still hold old entries.
    for (RemoteDevice* device : m_EmbeddedDevices) {
        if (device->getState() == DeviceUsable && device->hasServicesInTree()) {
            return true;
        }
    }
    return false;
}

void RemoteDevice::readRoot(BaseReader& reader)
{
    reader.next();
    while (!atElementEnd(reader)) {
        if (reader.isOpeningTag(kDevice)) {
            // The budget travels by reference through all nested lists and so limits the tree as a
            // whole, while the nesting value is copied and limits the depth of each branch.
            uint32_t budget = MAX_EMBEDDED_DEVICES;
            readDevice(reader, MAX_NESTING, budget);
        } else {
            reader.skip();
        }
    }
    leaveElement(reader);
}

// Each branch must leave the reader after the element it handled, or the loop would take a child's
// tags for its own. For an embedded record the lock taken here covers the filling.
void RemoteDevice::readDevice(BaseReader& reader, uint32_t nesting, uint32_t& budget)
{
    MutexGuard guard(m_Mutex);
    reader.next();
    while (!atElementEnd(reader)) {
        if (reader.isOpeningTag(kServiceList)) {
            readServiceList(reader);
        } else if (reader.isOpeningTag(kDeviceList)) {
            readDeviceList(reader, nesting, budget);
        } else if (reader.isOpeningTag(kIconList)) {
            reader.skip();
        } else if (reader.getType() == BaseReader::OpeningTag) {
            readProperty(reader);
        } else {
            reader.skip();
        }
    }
    leaveElement(reader);
}

void RemoteDevice::readProperty(BaseReader& reader)
{
    // The name is copied first, because reading the text moves the reader on.
    // "urn:schemas-upnp-org:device-1-0#friendlyName" is stored as "friendlyName"; names from other
    // namespaces stay whole, and a repeated element replaces the earlier value.
    std::string name = reader.getName();
    if (name.size() > kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0) {
        name.erase(0, kPrefix.size());
    }
    m_Properties[name] = readElementText(reader);
}

void RemoteDevice::readServiceList(BaseReader& reader)
{
    reader.next();
    while (!atElementEnd(reader)) {
        if (reader.isOpeningTag(kService)) {
            readService(reader);
        } else {
            reader.skip();
        }
    }
    leaveElement(reader);
}

void RemoteDevice::readService(BaseReader& reader)
{
    ServiceDescription entry;
    reader.next();
    while (!atElementEnd(reader)) {
        if (reader.isOpeningTag(kServiceType)) {
            entry.serviceType = readElementText(reader);
        } else if (reader.isOpeningTag(kServiceId)) {
            entry.serviceId = readElementText(reader);
        } else if (reader.isOpeningTag(kScpdUrl)) {
            entry.SCPDURL = resolveAgainstLocation(readElementText(reader));
        } else if (reader.isOpeningTag(kControlUrl)) {
            entry.controlURL = resolveAgainstLocation(readElementText(reader));
        } else if (reader.isOpeningTag(kEventSubUrl)) {
            entry.eventSubURL = resolveAgainstLocation(readElementText(reader));
        } else {
            reader.skip();
        }
    }
    leaveElement(reader);
    // An incomplete service is dropped without failing the device. The URLs were resolved against
    // the location by now, so a relative one such as "/control" can take its authority from there.
    if (!entry.serviceType.empty() && !entry.serviceId.empty() && !entry.SCPDURL.getAuthority().empty()
        && !entry.controlURL.getAuthority().empty() && !entry.eventSubURL.getAuthority().empty()) {
        m_Services.push_back(new ServiceDescription(entry));
    }
}

void RemoteDevice::readDeviceList(BaseReader& reader, uint32_t nesting, uint32_t& budget)
{
    if (nesting == 0) {
        reader.skip();
        return;
    }
    reader.next();
    while (!atElementEnd(reader)) {
        // With a budget of 3 and two devices, the first holding two more, the first and its
        // children use up all 3 and the second is skipped.
        if (reader.isOpeningTag(kDevice) && budget != 0) {
            RemoteDevice* record = takeEmbeddedRecord();
            --budget;
            record->readDevice(reader, nesting - 1, budget);
            MutexGuard guard(record->m_Mutex);
            // Set only after reading, and needed before the next turn: takeEmbeddedRecord would
            // otherwise hand out the same record again and wipe it.
            record->m_State = DeviceUsable;
        } else {
            reader.skip();
        }
    }
    leaveElement(reader);
}

// Reuses the first record not yet filled from this document. If an earlier life had three embedded
// devices and the new document has two, the first two are reused and the third stays new.
RemoteDevice* RemoteDevice::takeEmbeddedRecord()
{
    for (RemoteDevice* device : m_EmbeddedDevices) {
        MutexGuard guard(device->m_Mutex);
        if (device->m_State != DeviceUsable) {
            device->clearDescription();
            return device;
        }
    }
    // Starts with key 0, for assignKeys to replace, and no lifetime of its own: the parent's state
    // changes reach it through setStateRecursive.
    RemoteDevice* device = new RemoteDevice(0, 0, m_Location, m_InterfaceId);
    m_EmbeddedDevices.push_back(device);
    return device;
}

// `count` and `first` are shared across the recursion, so they cover the whole tree and `first`
// keeps the earliest refusal only.
void RemoteDevice::leaveOutRefusedServices(const PeerHostRule& peers, const URL& location, uint32_t& count,
                                           std::string& first)
{
    MutexGuard guard(m_Mutex);
    std::vector<ServiceDescription*> kept;
    for (ServiceDescription* service : m_Services) {
        const std::pair<const char*, const URL*> urls[] = {
            {"SCPDURL", &service->SCPDURL}, {"controlURL", &service->controlURL}, {"eventSubURL", &service->eventSubURL}};
        PeerHostRule::Verdict verdict = PeerHostRule::Accepted;
        for (const auto& url : urls) {
            verdict = peers.judgeServiceUrl(*url.second, location);
            if (verdict != PeerHostRule::Accepted) {
                if (count++ == 0) {
                    first = escapeControls(service->serviceId) + ": " + url.first + " " +
                            escapeControls(url.second->toString()) + " is " + PeerHostRule::describe(verdict);
                }
                // One refused URL is enough: the service counts once, and the verdict that decides
                // below stays the refusing one.
                break;
            }
        }
        if (verdict == PeerHostRule::Accepted) {
            kept.push_back(service);
        } else {
            delete service;
        }
    }
    // Replaces the list, whose refused entries are already deleted, before the lock is released.
    m_Services.swap(kept);
    // Records left from an earlier life stay new and hold no usable entry.
    for (RemoteDevice* device : m_EmbeddedDevices) {
        if (device->getState() == DeviceUsable) {
            device->leaveOutRefusedServices(peers, location, count, first);
        }
    }
}

URL RemoteDevice::resolveAgainstLocation(const std::string& text) const
{
    URL url(text);
    url.resolve(URL(m_Location));
    return url;
}

}}}}
