#include "app/media/network/StreamUrlGate.h"

#include "lib/media/upnp/URL.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

bool StreamUrlGate::addOwnAddress(const std::string& dotted)
{
    return m_Rule.addOwnAddress(dotted);
}

bool StreamUrlGate::removeOwnAddress(const std::string& dotted)
{
    return m_Rule.removeOwnAddress(dotted);
}

bool StreamUrlGate::accepts(const std::string& url) const
{
    return m_Rule.acceptsUrl(qrn::media::upnp::URL(url));
}

}}}}
