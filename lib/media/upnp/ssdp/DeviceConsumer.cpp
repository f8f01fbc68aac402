/*
 * Keeps the few SSDP header values the control point reads, one call per header, and ignores other
 * names.
 */
#include "lib/media/upnp/ssdp/DeviceConsumer.h"

#include "lib/media/upnp/TextUtils.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

void DeviceConsumer::handleHeader(std::string name, std::string value)
{
    static const std::string kMaxAge = "max-age=";
    if (equalsIgnoreCase(name, "LOCATION")) {
        m_Location = value;
    } else if (equalsIgnoreCase(name, "NTS")) {
        m_Nts = value;
    } else if (equalsIgnoreCase(name, "USN")) {
        m_Usn = value;
    } else if (equalsIgnoreCase(name, "CACHE-CONTROL")) {
        // Only a lone "max-age=<seconds>" directive is understood.
        uint32_t age;
        // The size test turns away a bare "max-age="; "max-age=60" stores 60. A value that does
        // not parse leaves the earlier m_MaxAge.
        if (value.size() > kMaxAge.size() && value.compare(0, kMaxAge.size(), kMaxAge) == 0
            && parseUnsigned(value.substr(kMaxAge.size()), age, 10)) {
            m_MaxAge = age;
        }
    }
}

}}}}
