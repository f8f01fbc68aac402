// Collects what the control point needs of one received SSDP datagram: the
// LOCATION, NTS and USN values and the max-age of CACHE-CONTROL. Header
// names are compared ignoring case; a later line replaces an earlier one.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/upnp/http/HeaderConsumer.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class DeviceConsumer : public http::HeaderConsumer {
public:
    static constexpr uint32_t DEFAULT_MAX_AGE = 1800;

    DeviceConsumer() : m_MaxAge(DEFAULT_MAX_AGE) {}

    void handleHeader(std::string name, std::string value) override;

    const std::string& getLocation() const { return m_Location; }
    const std::string& getNts() const { return m_Nts; }
    const std::string& getUsn() const { return m_Usn; }
    // Seconds; the default unless a "max-age=" directive was read.
    uint32_t getMaxAge() const { return m_MaxAge; }

private:
    std::string m_Location;
    std::string m_Nts;
    std::string m_Usn;
    uint32_t m_MaxAge;
};

}}}}
