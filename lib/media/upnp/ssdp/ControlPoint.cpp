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

}

// One warning a minute about announcements from outside the network per
// sending host.
ControlPoint::ControlPoint()
    : m_Logger("qrn.upnp.ssdp.ControlPoint"), m_MaxDevices(-1), m_KeyCounter(0), m_ServiceHostCheck(false),
      m_OutsideWarnings(60000)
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
            MutexGuard guard(m_ListenerMutex);
            if (m_Listeners.empty()) {
                break;
            }
            listener = m_Listeners.back();
            m_Listeners.pop_back();
        }
        delete listener;
    }
    for (auto it = m_Devices.rbegin(); it != m_Devices.rend(); ++it) {
        delete *it;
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
    if (!locationAllowed(interfaceId, location, sender)) {
        return;
    }
    std::string udn = usn.substr(0, usn.find("::"));
    uint64_t age = maxAge > MINIMUM_MAX_AGE ? maxAge : MINIMUM_MAX_AGE;
    uint64_t lifeMs = age * LIFE_MS_PER_SECOND;
    // Ages beyond the 32-bit millisecond range live as long as it allows.
    if (seen(interfaceId, location, udn, lifeMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lifeMs))) {
        notifyListeners();
    }
}

void ControlPoint::handleByebye(const std::string& usn)
{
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

bool ControlPoint::locationAllowed(uint32_t interfaceId, const std::string& location, const NetworkAddress& sender)
{
    uint32_t host;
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
        uint32_t held = 0;
        bool admitted;
        {
            MutexGuard guard(m_DeviceMutex);
            admitted = m_OutsideWarnings.admit(sender.toString().substr(0, sender.toString().find(':')), held);
        }
        if (admitted) {
            std::string note = held == 0 ? "" : " (" + std::to_string(held) + " more from this host held back)";
            m_Logger << LogLevel::WARNING << "ignoring announcement from " << sender.toString() << ": LOCATION "
                     << escapeControls(location) << " is outside the network of interface " << interfaceId << note
                     << "\n";
        }
    }
    return allowed;
}

bool ControlPoint::seen(uint32_t interfaceId, const std::string& location, const std::string& udn, uint32_t lifeMs)
{
    MutexGuard guard(m_DeviceMutex);
    RemoteDevice* device = findByLocation(location);
    if (device != nullptr) {
        bool revived = device->refresh(lifeMs);
        device->setUdn(udn);
        return revived;
    }
    if (m_Devices.size() >= static_cast<uint32_t>(m_MaxDevices)) {
        return false;
    }
    device = new RemoteDevice(nextId(m_KeyCounter), lifeMs, location, interfaceId);
    m_Devices.push_back(device);
    device->setUdn(udn);
    return true;
}

void ControlPoint::advanceTime(uint32_t elapsedMs)
{
    bool expired = false;
    {
        MutexGuard guard(m_DeviceMutex);
        m_OutsideWarnings.advanceTime(elapsedMs);
        for (RemoteDevice* device : m_Devices) {
            expired = device->advanceTime(elapsedMs) || expired;
        }
    }
    if (expired) {
        notifyListeners();
    }
}

void ControlPoint::interfaceRemoved(uint32_t interfaceId)
{
    bool changed = false;
    {
        MutexGuard guard(m_DeviceMutex);
        m_Networks.erase(interfaceId);
        for (RemoteDevice* device : m_Devices) {
            if (device->getInterfaceId() == interfaceId) {
                changed = device->markGone() || changed;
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
        message.action = Message::Wait;
        message.delay = IDLE_POLL_MS;
        return;
    }
    message.action = Message::Multicast;
    message.kind = Message::MSearch;
    message.headers = kSearchHeaders + m_SearchQueue.front() + kSearchTrailer;
    m_SearchQueue.pop_front();
}

void ControlPoint::setMaxDevices(int32_t limit)
{
    MutexGuard guard(m_DeviceMutex);
    m_MaxDevices = limit;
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
    m_Listeners.push_back(listener);
}

void ControlPoint::setInterfaceNetwork(uint32_t interfaceId, const NetworkAddress& address, uint32_t prefixLength)
{
    Network network;
    network.address = 0;
    network.mask = prefixLength == 0 ? 0 : prefixLength >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength);
    parseHost(address.toString(), network.address);
    MutexGuard guard(m_DeviceMutex);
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
    return static_cast<uint32_t>(m_Devices.size());
}

RemoteDevice* ControlPoint::getDevice(uint32_t index)
{
    MutexGuard guard(m_DeviceMutex);
    return index < m_Devices.size() ? m_Devices[index] : nullptr;
}

void ControlPoint::removeLostDevices()
{
    bool removed = false;
    {
        MutexGuard guard(m_DeviceMutex);
        std::vector<RemoteDevice*> kept;
        for (RemoteDevice* device : m_Devices) {
            if (device->getState() == RemoteDevice::DeviceGone) {
                delete device;
                removed = true;
            } else {
                kept.push_back(device);
            }
        }
        m_Devices.swap(kept);
    }
    if (removed) {
        notifyListeners();
    }
}

bool ControlPoint::nextUndescribed(std::string& location, const std::set<std::string>& busy)
{
    MutexGuard guard(m_DeviceMutex);
    for (RemoteDevice* device : m_Devices) {
        if (device->getState() == RemoteDevice::DeviceNew && busy.count(device->getLocation()) == 0) {
            location = device->getLocation();
            return true;
        }
    }
    return false;
}

void ControlPoint::setDescription(const std::string& location, ConstCharView document)
{
    {
        MutexGuard guard(m_DeviceMutex);
        RemoteDevice* device = findByLocation(location);
        PeerHostRule peers;
        for (const auto& network : m_Networks) {
            peers.addOwnAddress(network.second.address);
        }
        if (device == nullptr || !device->loadDescription(document, m_ServiceHostCheck ? &peers : nullptr)) {
            return;
        }
        // An empty document is a failed download, which the downloader names.
        if (device->getState() == RemoteDevice::DeviceFailed && !document.isEmpty()) {
            m_Logger << LogLevel::WARNING << "description from " << escapeControls(location)
                     << " offers no usable service: device failed\n";
        }
        if (device->getState() == RemoteDevice::DeviceUsable) {
            std::string udn;
            if (device->getProperty("UDN", udn) && !udn.empty()) {
                // Only a record whose own description gave it the UDN counts:
                // announced UDNs and records that went away would otherwise
                // make every record of a device a duplicate.
                for (RemoteDevice* other : m_Devices) {
                    std::string otherUdn;
                    if (other != device && other->getState() == RemoteDevice::DeviceUsable
                        && other->getProperty("UDN", otherUdn) && equalsIgnoreCase(otherUdn, udn)) {
                        device->markDuplicate();
                        break;
                    }
                }
            }
            m_KeyCounter = device->assignKeys(m_KeyCounter);
        }
    }
    notifyListeners();
}

void ControlPoint::reportFailure(uint32_t key, uint32_t generation, uint32_t weight)
{
    bool failed = false;
    {
        MutexGuard guard(m_DeviceMutex);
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

RemoteDevice* ControlPoint::findByLocation(const std::string& location)
{
    for (RemoteDevice* device : m_Devices) {
        if (device->getLocation() == location) {
            return device;
        }
    }
    return nullptr;
}

RemoteDevice* ControlPoint::findRootByKey(uint32_t key, bool anyGeneration, uint32_t generation)
{
    DeviceIterator it(this);
    while (RemoteDevice* device = it.next()) {
        if (device->getKey() == key && (anyGeneration || device->getGeneration() == generation)) {
            return it.root();
        }
    }
    return nullptr;
}

bool ControlPoint::markGoneByUdn(const std::string& udn)
{
    bool changed = false;
    for (RemoteDevice* device : m_Devices) {
        std::string deviceUdn;
        if (device->getProperty("UDN", deviceUdn) && equalsIgnoreCase(deviceUdn, udn)) {
            changed = device->markGone() || changed;
        }
    }
    return changed;
}

void ControlPoint::notifyListeners()
{
    MutexGuard guard(m_ListenerMutex);
    for (CPListener* listener : m_Listeners) {
        listener->notify(*this);
    }
}

}}}}
