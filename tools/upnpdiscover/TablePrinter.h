// Prints the changes of a control point's device table as lines on
// standard output: each record's key and generation with its new state, the
// description's friendly name, UDN and device type once it is usable, and
// one line per service with its resolved URLs; "removed" when a record left
// the table. Called on the tool's main thread, which alone removes records,
// so the pointers of a walk stay valid.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace qrn { namespace media { namespace upnp { namespace ssdp {
class ControlPoint;
class RemoteDevice;
}}}}

namespace qrn { namespace tools { namespace upnpdiscover {

class TablePrinter {
public:
    explicit TablePrinter(media::upnp::ssdp::ControlPoint& controlPoint) : m_ControlPoint(controlPoint) {}

    // Prints what changed since the last call.
    void printChanges();
    // Prints every record as it is now.
    void printTable(const char* label);

private:
    void printRecord(const char* label, media::upnp::ssdp::RemoteDevice& device, bool embedded);

    media::upnp::ssdp::ControlPoint& m_ControlPoint;
    // Key -> (generation, state) as last printed.
    std::map<uint32_t, std::pair<uint32_t, int>> m_Printed;
};

}}}
