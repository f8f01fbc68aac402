/*
 * Turns received SSDP datagrams into changes of a table of root records and hands out queued
 * searches. An announcement passes from handleMessage through the start line, the header parser
 * and the LOCATION check to seen, which refreshes a record or finds a place for a new one. A
 * downloader asks nextUndescribed for a LOCATION and brings the result to setDescription, which
 * admits the record or marks it gone. Table, networks, back-off and search queue share
 * m_DeviceMutex; methods collect a changed flag under it and call notifyListeners only after that
 * scope has closed.
 */
#include "lib/media/upnp/ssdp/ControlPoint.h"

#include <arpa/inet.h>

#include "common/errors/Assert.h"
#include "lib/media/upnp/PeerHostRule.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/http/HeaderParser.h"
#include "lib/media/upnp/ssdp/DeviceConsumer.h"
#include "lib/media/upnp/ssdp/DeviceIterator.h"
#include "lib/media/upnp/ssdp/Manager.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

using qrn::common::logging::LogLevel;
using qrn::common::system::MutexGuard;

namespace {

// getNextMessage puts the search target between these two pieces, so the first must end right
// after "ST: " and the second must begin with the line break that closes the ST line.
const char* const kSearchHeaders = "MAN: \"ssdp:discover\"\r\nMX: 5\r\nST: ";
const char* const kSearchTrailer = "\r\nUSER-AGENT: Unknown/42 UPnP/2.0 Whatever/23\r\nContent-Length: 0\r\n";

// The IPv4 address of a host text (before any ':'), in host order.
bool parseHost(const std::string& text, uint32_t& address)
{
    std::string host = text.substr(0, text.find(':'));
    in_addr parsed;
    if (host.find('\0') != std::string::npos || inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
        return false;
    }
    address = ntohl(parsed.s_addr);
    return true;
}

// The dotted form of an address in host order.
std::string hostText(uint32_t address)
{
    in_addr raw;
    raw.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}

}

// One warning a minute about announcements that were not taken per
// sending host.
ControlPoint::ControlPoint()
    : m_Logger("qrn.upnp.ssdp.ControlPoint"), m_MaxDevices(-1), m_MaxDevicesPerHost(-1), m_KeyCounter(0),
      m_Sightings(0), m_ServiceHostCheck(false), m_SenderWarnings(60000)
{
}

ControlPoint::~ControlPoint()
{
    // Last first, each taken out of the vector before it is deleted: a
    // download that ends while the downloader waits for it notifies only
    // the listeners still there.
    for (;;) {
        CPListener* listener;
        {
            // The lock covers only the removal from the vector. The delete runs without it, so
            // that a notifyListeners call made meanwhile can take the mutex.
            MutexGuard guard(m_ListenerMutex);
            if (m_Listeners.empty()) {
                break;
            }
            listener = m_Listeners.back();
            m_Listeners.pop_back();
        }
        delete listener;
    }
    // Records go after the listeners, so that a listener still finishing its work does not meet a
    // deleted one.
    for (auto it = m_Places.rbegin(); it != m_Places.rend(); ++it) {
        delete it->device;
    }
    for (RemoteDevice* device : m_Aside) {
        delete device;
    }
}

void ControlPoint::handleMessage(uint32_t interfaceId, ConstCharView datagram, const NetworkAddress& sender)
{
    // Datagrams that cannot be read are noted at the lowest level only: any
    // program on the network can send them.
    int kind;
    if (!Manager::parseStartLine(datagram, kind)) {
        m_Logger << LogLevel::ROUTINE << "ignoring datagram from " << sender.toString() << ": unknown start line\n";
        return;
    }
    // A search is a question to devices; a control point has nothing to answer.
    if (kind == Message::MSearch) {
        return;
    }
    DeviceConsumer consumer;
    http::HeaderParser parser(consumer);
    if (!parser.consume(datagram)) {
        m_Logger << LogLevel::ROUTINE << "ignoring datagram from " << sender.toString() << ": head incomplete\n";
        return;
    }
    const std::string& nts = consumer.getNts();
    // A search response needs no NTS to count as a sign of life. A NOTIFY with an NTS other than
    // the three named here is dropped without a log line.
    if (kind == Message::SearchResponse || equalsIgnoreCase(nts, "ssdp:alive")
        || equalsIgnoreCase(nts, "ssdp:update")) {
        handleAnnouncement(interfaceId, consumer.getLocation(), consumer.getUsn(), consumer.getMaxAge(), sender);
    } else if (equalsIgnoreCase(nts, "ssdp:byebye")) {
        handleByebye(consumer.getUsn());
    }
}

void ControlPoint::handleAnnouncement(uint32_t interfaceId, const std::string& location, const std::string& usn,
                                      uint32_t maxAge, const NetworkAddress& sender)
{
    if (location.empty()) {
        m_Logger << LogLevel::ROUTINE << "ignoring announcement from " << sender.toString() << ": no LOCATION\n";
        return;
    }
    uint32_t locationHost;
    if (!locationAllowed(interfaceId, location, sender, locationHost)) {
        return;
    }
    // Stays 0 when the sender's text is no IPv4 address; such senders are then counted together in
    // hostRefusal.
    uint32_t senderHost = 0;
    parseHost(sender.toString(), senderHost);
    // "uuid:X::upnp:rootdevice" gives "uuid:X"; a USN without "::" is taken whole.
    std::string udn = usn.substr(0, usn.find("::"));
    uint64_t age = maxAge > MINIMUM_MAX_AGE ? maxAge : MINIMUM_MAX_AGE;
    // A max-age of 1800 gives 1,980,000 ms, and one of 60 is first raised to 300 and gives 330,000
    // ms. The product is 64 bits wide because from 3,904,516 s on it no longer fits 32 bits; the
    // call below caps it there.
    uint64_t lifeMs = age * LIFE_MS_PER_SECOND;
    std::string refused;
    // Ages beyond the 32-bit millisecond range live as long as it allows.
    bool changed = seen(interfaceId, location, udn, lifeMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lifeMs),
                        locationHost, senderHost, refused);
    // Set only when a limit per host stood in the way. A full table without a place to give leaves
    // it empty, so that case passes without a warning.
    if (!refused.empty()) {
        warnAbout(sender, "LOCATION " + escapeControls(location) + " not taken: " + refused);
    }
    if (changed) {
        notifyListeners();
    }
}

void ControlPoint::handleByebye(const std::string& usn)
{
    // An empty USN names no device, yet it would be compared with the UDN of each record.
    if (usn.empty()) {
        return;
    }
    bool changed;
    {
        MutexGuard guard(m_DeviceMutex);
        changed = markGoneByUdn(usn);
    }
    if (changed) {
        notifyListeners();
    }
}

bool ControlPoint::locationAllowed(uint32_t interfaceId, const std::string& location, const NetworkAddress& sender,
                                   uint32_t& host)
{
    // No name is looked up: a LOCATION whose host is not a dotted IPv4 address is refused here. On
    // success host is set for the caller, who stores it with the place.
    bool allowed = parseHost(URL(location).getAuthority(), host);
    if (allowed) {
        MutexGuard guard(m_DeviceMutex);
        auto network = m_Networks.find(interfaceId);
        uint32_t senderHost;
        if (network != m_Networks.end()) {
            allowed = (host & network->second.mask) == (network->second.address & network->second.mask);
        } else {
            allowed = parseHost(sender.toString(), senderHost) && senderHost == host;
        }
    }
    if (!allowed) {
        // Called after the lock above has been released, because warnAbout takes the device mutex
        // itself.
        warnAbout(sender, "LOCATION " + escapeControls(location) + " is outside the network of interface "
                              + std::to_string(interfaceId));
    }
    return allowed;
}

void ControlPoint::warnAbout(const NetworkAddress& sender, const std::string& text)
{
    uint32_t held = 0;
    bool admitted;
    {
        MutexGuard guard(m_DeviceMutex);
        // The key is the sender's text before the colon, so datagrams from different ports of one
        // host share one allowance. The limiter reports through held how many warnings it kept
        // back, and the note below passes that on.
        admitted = m_SenderWarnings.admit(sender.toString().substr(0, sender.toString().find(':')), held);
    }
    if (admitted) {
        std::string note = held == 0 ? "" : " (" + std::to_string(held) + " more from this host held back)";
        m_Logger << LogLevel::WARNING << "ignoring announcement from " << sender.toString() << ": " << text << note
                 << "\n";
    }
}

// Decides under one lock whether an announcement refreshes a known LOCATION, revives a gone record
// or needs a place. A live record skips the host limits, since it already holds its place.
bool ControlPoint::seen(uint32_t interfaceId, const std::string& location, const std::string& udn, uint32_t lifeMs,
                        uint32_t locationHost, uint32_t senderHost, std::string& refused)
{
    MutexGuard guard(m_DeviceMutex);
    Place* known = findByLocation(location);
    if (known != nullptr) {
        // A gone record that comes back takes its place anew.
        if (known->device->getState() == RemoteDevice::DeviceGone) {
            // hostRefusal does not count gone records, so a revival adds one to its hosts' totals
            // and must pass the same limits as a new LOCATION.
            refused = hostRefusal(locationHost, senderHost);
            if (!refused.empty()) {
                return false;
            }
        }
        bool revived = known->device->refresh(lifeMs);
        known->device->setUdn(udn);
        if (revived) {
            // A revived record counts as newly seen; with its old number placeToGive could push it
            // out ahead of records that have waited longer.
            known->sighting = ++m_Sightings;
        }
        return revived;
    }
    refused = hostRefusal(locationHost, senderHost);
    if (!refused.empty()) {
        return false;
    }
    size_t index = m_Places.size();
    // The limit -1 becomes 4294967295 in this cast, a size the table does not reach, so it means
    // no limit.
    if (index >= static_cast<uint32_t>(m_MaxDevices)) {
        index = placeToGive();
        // The table's size is placeToGive's way of saying that there is no place. refused is still
        // empty here, so the newcomer is dropped quietly and can try again with its next
        // announcement.
        if (index == m_Places.size()) {
            return false;
        }
        RemoteDevice* leaving = m_Places[index].device;
        // Marked gone but not deleted, because getDevice may have handed its pointer out. m_Aside
        // owns it from here until removeLostDevices or the destructor.
        leaving->markGone();
        m_Aside.push_back(leaving);
    }
    Place place = {new RemoteDevice(nextId(m_KeyCounter), lifeMs, location, interfaceId), locationHost, senderHost,
                   ++m_Sightings};
    place.device->setUdn(udn);
    // An index equal to the size means that the table had room. Otherwise the new record
    // overwrites the place just vacated, so the other records keep their indexes for a walk
    // through getDevice.
    if (index == m_Places.size()) {
        m_Places.push_back(place);
    } else {
        m_Places[index] = place;
    }
    return true;
}

std::string ControlPoint::hostRefusal(uint32_t locationHost, uint32_t senderHost)
{
    // A negative limit switches the check off; the cast further down relies on this return.
    if (m_MaxDevicesPerHost < 0) {
        return std::string();
    }
    uint32_t byLocation = 0;
    uint32_t bySender = 0;
    // The two hosts are counted apart, since one sender may announce LOCATIONs on several hosts
    // and several senders may name one host. With a limit of 4, a host holding 3 live places gets
    // a fourth, and its next request is refused.
    for (const Place& place : m_Places) {
        if (place.device->getState() != RemoteDevice::DeviceGone) {
            byLocation += place.locationHost == locationHost ? 1 : 0;
            bySender += place.senderHost == senderHost ? 1 : 0;
        }
    }
    const uint32_t limit = static_cast<uint32_t>(m_MaxDevicesPerHost);
    if (byLocation >= limit) {
        return "its host holds " + std::to_string(limit) + " places of the device table already";
    }
    if (bySender >= limit) {
        return "the sender holds " + std::to_string(limit) + " places of the device table already";
    }
    return std::string();
}

// A gone record's place first, then the place of the record that has waited
// longest for its description. Nothing while the records set aside are as
// many as the table holds: they are deleted by removeLostDevices only.
size_t ControlPoint::placeToGive()
{
    // This bounds memory: under an unchanged limit of 32 there are at most 32 records in the table
    // and 32 aside.
    if (m_Aside.size() >= static_cast<uint32_t>(m_MaxDevices)) {
        return m_Places.size();
    }
    size_t oldest = m_Places.size();
    for (size_t index = 0; index < m_Places.size(); ++index) {
        int state = m_Places[index].device->getState();
        if (state == RemoteDevice::DeviceGone) {
            // A gone record wins at once, even over a waiting one found earlier in the walk.
            return index;
        }
        // The lowest sighting number is the longest wait: of waiting records numbered 7, 3 and 9,
        // the one with 3 gives way. If each record is described, oldest keeps the table's size,
        // meaning none.
        if (state == RemoteDevice::DeviceNew
            && (oldest == m_Places.size() || m_Places[index].sighting < m_Places[oldest].sighting)) {
            oldest = index;
        }
    }
    return oldest;
}

void ControlPoint::advanceTime(uint32_t elapsedMs)
{
    bool changed = false;
    {
        MutexGuard guard(m_DeviceMutex);
        m_SenderWarnings.advanceTime(elapsedMs);
        for (const Place& place : m_Places) {
            // The call stands before the "||" so that it runs for each record; the other way
            // round, the records after the first change would not age.
            changed = place.device->advanceTime(elapsedMs) || changed;
        }
        // Records of a host whose back-off ended can be fetched now: the
        // downloader learns of them as of a change.
        if (m_Backoff.advanceTime(elapsedMs)) {
            for (const Place& place : m_Places) {
                // Here the short circuit is harmless, because the loop only asks questions and
                // changes no record.
                changed = changed
                    || (place.device->getState() == RemoteDevice::DeviceNew && !m_Backoff.holds(place.locationHost));
            }
        }
    }
    if (changed) {
        notifyListeners();
    }
}

void ControlPoint::interfaceRemoved(uint32_t interfaceId)
{
    bool changed = false;
    {
        MutexGuard guard(m_DeviceMutex);
        // Until a network is registered for this id again, locationAllowed compares the LOCATION
        // with the sender instead.
        m_Networks.erase(interfaceId);
        for (const Place& place : m_Places) {
            if (place.device->getInterfaceId() == interfaceId) {
                // markGone comes first so that it is not skipped once changed is true. The records
                // stay in the table until removeLostDevices or until a newcomer takes their place.
                changed = place.device->markGone() || changed;
            }
        }
    }
    if (changed) {
        notifyListeners();
    }
}

void ControlPoint::getNextMessage(Message& message)
{
    MutexGuard guard(m_DeviceMutex);
    if (m_SearchQueue.empty()) {
        // With nothing queued the caller is told to come back after IDLE_POLL_MS; search only
        // appends to the queue and wakes nobody.
        message.action = Message::Wait;
        message.delay = IDLE_POLL_MS;
        return;
    }
    message.action = Message::Multicast;
    message.kind = Message::MSearch;
    // One search goes out per call, in the order in which they were queued.
    message.headers = kSearchHeaders + m_SearchQueue.front() + kSearchTrailer;
    m_SearchQueue.pop_front();
}

void ControlPoint::setMaxDevices(int32_t limit)
{
    MutexGuard guard(m_DeviceMutex);
    // Lowering the limit removes nothing. A table already above it stops growing, and new
    // LOCATIONs can only replace records.
    m_MaxDevices = limit;
}

void ControlPoint::setMaxDevicesPerHost(int32_t limit)
{
    MutexGuard guard(m_DeviceMutex);
    m_MaxDevicesPerHost = limit;
}

void ControlPoint::search(const std::string& target)
{
    MutexGuard guard(m_DeviceMutex);
    m_SearchQueue.push_back(target);
}

void ControlPoint::addListener(CPListener* listener)
{
    QRN_ASSERT_FATAL(listener != NULL);
    MutexGuard guard(m_ListenerMutex);
    // The listener is not called for what the table already holds; it first hears of the next
    // change.
    m_Listeners.push_back(listener);
}

void ControlPoint::setInterfaceNetwork(uint32_t interfaceId, const NetworkAddress& address, uint32_t prefixLength)
{
    Network network;
    network.address = 0;
    // Prefix 24 gives ~0x000000FF = 0xFFFFFF00. Lengths from 32 on get a constant because shifting
    // a 32-bit value by 32 or more is undefined.
    network.mask = prefixLength == 0 ? 0 : prefixLength >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength);
    parseHost(address.toString(), network.address);
    MutexGuard guard(m_DeviceMutex);
    // Replaces an earlier network of the same interface. Records already in the table are not
    // checked again.
    m_Networks[interfaceId] = network;
}

void ControlPoint::setServiceHostCheck(bool on)
{
    MutexGuard guard(m_DeviceMutex);
    m_ServiceHostCheck = on;
}

uint32_t ControlPoint::getDeviceCount()
{
    MutexGuard guard(m_DeviceMutex);
    // Counts gone records still in the table, but not those set aside.
    return static_cast<uint32_t>(m_Places.size());
}

RemoteDevice* ControlPoint::getDevice(uint32_t index)
{
    MutexGuard guard(m_DeviceMutex);
    // The pointer is used after the lock has ended; it holds until removeLostDevices or the
    // destructor deletes the record. Null past the end stops an index walk even if the table has
    // shrunk meanwhile.
    return index < m_Places.size() ? m_Places[index].device : nullptr;
}

void ControlPoint::removeLostDevices()
{
    bool removed = false;
    {
        MutexGuard guard(m_DeviceMutex);
        std::vector<Place> kept;
        for (const Place& place : m_Places) {
            if (place.device->getState() == RemoteDevice::DeviceGone) {
                delete place.device;
                removed = true;
            } else {
                // Survivors keep their order but move to lower indexes, so an index from before
                // this call may name another record.
                kept.push_back(place);
            }
        }
        m_Places.swap(kept);
        // The listeners were told when these gave up their places.
        for (RemoteDevice* device : m_Aside) {
            delete device;
        }
        m_Aside.clear();
    }
    if (removed) {
        notifyListeners();
    }
}

bool ControlPoint::nextUndescribed(std::string& location, const std::set<std::string>& busy)
{
    MutexGuard guard(m_DeviceMutex);
    for (const Place& place : m_Places) {
        // The first match in table order is taken, not the longest waiting. Leaving out busy
        // locations lets several downloads run side by side without fetching one description
        // twice; location stays untouched when nothing fits.
        if (place.device->getState() == RemoteDevice::DeviceNew && busy.count(place.device->getLocation()) == 0
            && !m_Backoff.holds(place.locationHost)) {
            location = place.device->getLocation();
            return true;
        }
    }
    return false;
}

void ControlPoint::setDescription(const std::string& location, ConstCharView document)
{
    std::string backoffNote;
    bool loaded = false;
    {
        MutexGuard guard(m_DeviceMutex);
        Place* place = findByLocation(location);
        // Built anew for each description, so that it follows interfaces that came or went. It is
        // handed on only while the service host check is on.
        PeerHostRule peers;
        for (const auto& network : m_Networks) {
            peers.addOwnAddress(network.second.address);
        }
        // The record may have vanished during the download. The null test must come first, and the
        // else branches below rely on it when they use place.
        loaded = place != nullptr && place->device->loadDescription(document, m_ServiceHostCheck ? &peers : nullptr);
        if (!loaded) {
            // A failed download backs its host off whatever became of the
            // record meanwhile.
            uint32_t host;
            // The host comes from the LOCATION itself, as there may be no place to read it from. A
            // document that did arrive for a vanished record costs its host nothing.
            if (document.isEmpty() && parseHost(URL(location).getAuthority(), host)) {
                backoffNote = backOff(host);
            }
        } else if (place->device->getState() == RemoteDevice::DeviceFailed) {
            // An empty document is a failed download, which the downloader
            // names.
            if (!document.isEmpty()) {
                m_Logger << LogLevel::WARNING << "description from " << escapeControls(location)
                         << " offers no usable service: device dropped\n";
            }
            // loaded stays true, so listeners also hear of the dropped record, and its place is
            // free for a newcomer at once.
            place->device->markGone();
            backoffNote = backOff(place->locationHost);
        } else {
            m_Backoff.succeed(place->locationHost);
            admitDescribed(*place->device);
        }
    }
    if (!backoffNote.empty()) {
        m_Logger << LogLevel::NOTABLE << backoffNote;
    }
    if (loaded) {
        notifyListeners();
    }
}

std::string ControlPoint::backOff(uint32_t host)
{
    uint32_t ms = m_Backoff.fail(host);
    // Zero means that no wait started, so there is nothing to log. Otherwise 30000 ms reads as "30
    // s".
    if (ms == 0) {
        return std::string();
    }
    return "descriptions from " + hostText(host) + " wait " + std::to_string(ms / 1000) + " s after a failed one\n";
}

void ControlPoint::admitDescribed(RemoteDevice& device)
{
    std::string udn;
    if (device.getProperty("UDN", udn) && !udn.empty()) {
        // Only a record whose own description gave it the UDN counts:
        // announced UDNs and records that went away would otherwise make
        // every record of a device a duplicate.
        for (const Place& other : m_Places) {
            std::string otherUdn;
            // The record itself is already in the table, so without the first test it could be
            // found as its own duplicate.
            if (other.device != &device && other.device->getState() == RemoteDevice::DeviceUsable
                && other.device->getProperty("UDN", otherUdn) && equalsIgnoreCase(otherUdn, udn)) {
                device.markDuplicate();
                break;
            }
        }
    }
    // Duplicates get keys too. Storing the returned counter makes the next new record continue
    // after the keys given out here.
    m_KeyCounter = device.assignKeys(m_KeyCounter);
}

void ControlPoint::reportFailure(uint32_t key, uint32_t generation, uint32_t weight)
{
    bool failed = false;
    {
        MutexGuard guard(m_DeviceMutex);
        // The generation must match: a failure reported for an earlier generation of the record
        // finds nothing and is not held against the present one. Failures are counted on the root,
        // even when the key belongs to an embedded device.
        RemoteDevice* root = findRootByKey(key, false, generation);
        failed = root != nullptr && root->addFailure(weight);
    }
    if (failed) {
        notifyListeners();
    }
}

void ControlPoint::reportSuccess(uint32_t key)
{
    MutexGuard guard(m_DeviceMutex);
    // A success counts whatever the generation, so the 0 passed here is not looked at.
    if (RemoteDevice* root = findRootByKey(key, true, 0)) {
        root->resetFailures();
    }
}

void ControlPoint::removeDevice(uint32_t key)
{
    bool changed = false;
    {
        MutexGuard guard(m_DeviceMutex);
        RemoteDevice* root = findRootByKey(key, true, 0);
        if (root != nullptr) {
            // The root is marked directly because a record without a UDN would not be reached by
            // the search below. That search then takes along records of the same device under
            // other LOCATIONs.
            changed = root->markGone();
            std::string udn;
            if (root->getProperty("UDN", udn) && !udn.empty()) {
                changed = markGoneByUdn(udn) || changed;
            }
        }
    }
    if (changed) {
        notifyListeners();
    }
}

ControlPoint::Place* ControlPoint::findByLocation(const std::string& location)
{
    for (Place& place : m_Places) {
        if (place.device->getLocation() == location) {
            // Points into the vector, so it is valid only until places are added or swapped and
            // only under the device mutex. LOCATIONs are compared byte for byte.
            return &place;
        }
    }
    return nullptr;
}

RemoteDevice* ControlPoint::findRootByKey(uint32_t key, bool anyGeneration, uint32_t generation)
{
    DeviceIterator it(this);
    while (RemoteDevice* device = it.next()) {
        if (device->getKey() == key && (anyGeneration || device->getGeneration() == generation)) {
            // The match may be an embedded device, but the caller gets its root, which carries
            // state and failures. The caller holds the device mutex.
            return it.root();
        }
    }
    return nullptr;
}

bool ControlPoint::markGoneByUdn(const std::string& udn)
{
    bool changed = false;
    for (const Place& place : m_Places) {
        std::string deviceUdn;
        if (place.device->getProperty("UDN", deviceUdn) && equalsIgnoreCase(deviceUdn, udn)) {
            changed = place.device->markGone() || changed;
        }
    }
    return changed;
}

void ControlPoint::notifyListeners()
{
    // Held during the callbacks, so that the destructor cannot take out and delete a listener
    // while it is being notified.
    MutexGuard guard(m_ListenerMutex);
    for (CPListener* listener : m_Listeners) {
        listener->notify(*this);
    }
}

}}}}
