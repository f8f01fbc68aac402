#include "app/media/network/StreamUrlGate.h"

#include "lib/media/upnp/URL.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

StreamUrlGate::StreamUrlGate(const StreamUrlGate& other)
{
    std::lock_guard<std::mutex> lock(other.m_Mutex);
    m_Rule = other.m_Rule;
}

bool StreamUrlGate::addOwnAddress(const std::string& dotted)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Rule.addOwnAddress(dotted);
}

bool StreamUrlGate::removeOwnAddress(const std::string& dotted)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Rule.removeOwnAddress(dotted);
}

// The rule wants the port written out; the decoder's reader takes an http
// URL without one as port 80, and so does the gate.
bool StreamUrlGate::accepts(const std::string& url) const
{
    qrn::media::upnp::URL parsed(url);
    parsed.setAuthority(parsed.getHostAndPort());
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Rule.acceptsUrl(parsed);
}

}}}}
