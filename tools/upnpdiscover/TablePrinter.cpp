/*
 * Turns walks over a control point's device table into lines on standard output. One path prints
 * differences: it compares each record's generation and state with what it last printed, then
 * reports the keys that no longer turn up. The other prints every record and leaves that memory
 * untouched. Both share one record printer and flush at the end, so a reader on a pipe need not
 * wait for the buffer to fill.
 */
#include "tools/upnpdiscover/TablePrinter.h"

#include <cstdio>
#include <set>
#include <vector>

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"
#include "lib/media/upnp/ssdp/DeviceIterator.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"

namespace qrn { namespace tools { namespace upnpdiscover {

using media::upnp::ssdp::DeviceIterator;
using media::upnp::ssdp::RemoteDevice;
using media::upnp::ssdp::ServiceDescription;

namespace {

const char* stateName(int state)
{
    // Indexed by the state number, so the order must follow the state values: 1 gives "usable",
    // while -1 or 5 gives "unknown".
    static const char* const names[] = {"new", "usable", "failed", "gone", "duplicate"};
    return state >= 0 && state <= 4 ? names[state] : "unknown";
}

// Texts from the network are printed escaped: a name must not be able to
// start a line of its own or reach the terminal as a control sequence.
std::string printable(const std::string& text)
{
    return media::upnp::escapeControls(text);
}

std::string property(RemoteDevice& device, const char* name)
{
    std::string value;
    device.getProperty(name, value);
    return printable(value);
}

}

void TablePrinter::printChanges()
{
    std::set<uint32_t> seen;
    DeviceIterator it(&m_ControlPoint);
    while (RemoteDevice* device = it.next()) {
        uint32_t key = device->getKey();
        if (key == 0) {
            continue;    // an embedded record of a failed description
        }
        seen.insert(key);
        std::pair<uint32_t, int> now(device->getGeneration(), device->getState());
        auto printed = m_Printed.find(key);
        // A record last printed as (1, 0) that is now (1, 1) gets a new line; if it is still (1,
        // 1) on the next call, nothing is printed.
        if (printed == m_Printed.end() || printed->second != now) {
            m_Printed[key] = now;
            printRecord(stateName(now.second), *device, device != it.root());
        }
    }
    // Keys missing from this walk have left the table. erase() returns the following entry, so the
    // iterator is advanced by hand only when an entry stays.
    for (auto it2 = m_Printed.begin(); it2 != m_Printed.end();) {
        if (seen.count(it2->first) == 0) {
            printf("removed %u\n", it2->first);
            it2 = m_Printed.erase(it2);
        } else {
            ++it2;
        }
    }
    fflush(stdout);
}

void TablePrinter::printTable(const char* label)
{
    DeviceIterator it(&m_ControlPoint);
    while (RemoteDevice* device = it.next()) {
        printRecord(label, *device, device != it.root());
    }
    fflush(stdout);
}

void TablePrinter::printRecord(const char* label, RemoteDevice& device, bool embedded)
{
    printf("%s %u.%u state=%s%s location=%s udn=%s name=\"%s\" type=%s\n", label, device.getKey(),
           device.getGeneration(), stateName(device.getState()), embedded ? " embedded" : "",
           printable(device.getLocation()).c_str(), property(device, "UDN").c_str(), property(device, "friendlyName").c_str(),
           property(device, "deviceType").c_str());
    std::vector<ServiceDescription*> services;
    device.getServices(services);
    for (ServiceDescription* service : services) {
        printf("  service %u type=%s id=%s scpd=%s control=%s event=%s\n", device.getKey(),
               printable(service->serviceType).c_str(), printable(service->serviceId).c_str(),
               printable(service->SCPDURL.toString()).c_str(), printable(service->controlURL.toString()).c_str(),
               printable(service->eventSubURL.toString()).c_str());
        // The descriptions filled in by getServices() are the caller's to free, here after their
        // last use.
        delete service;
    }
}

}}}
