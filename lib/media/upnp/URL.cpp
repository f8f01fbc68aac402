/*
 * Splits a URL reference into scheme, authority and path by position alone, with no validation or
 * decoding, and joins the pieces again. An empty scheme or authority means that the text named
 * none, and resolve() uses this to decide how much it takes from the base. The base is used as it
 * stands, so it has to be absolute already.
 */
#include "lib/media/upnp/URL.h"

namespace qrn { namespace media { namespace upnp {

void URL::parse(const std::string& text)
{
    m_Scheme.clear();
    m_Authority.clear();
    m_Path.clear();

    size_t pos = 0;
    // A colon ends a scheme only if no slash or bracket comes before it: "/a:b" stays a path.
    size_t special = text.find_first_of("/:[");
    if (special != std::string::npos && text[special] == ':') {
        m_Scheme = text.substr(0, special);
        pos = special + 1;
    }
    if (text.size() - pos > 2 && text.compare(pos, 2, "//") == 0) {
        size_t start = pos + 2;
        size_t slash = text.find('/', start);
        if (slash != std::string::npos) {
            m_Authority = text.substr(start, slash - start);
            m_Path = text.substr(slash);
        } else {
            m_Authority = text.substr(start);
            m_Path = "/";
        }
        return;
    }
    m_Path = text.substr(pos);
}

std::string URL::toString() const
{
    std::string result;
    if (!m_Scheme.empty()) {
        result += m_Scheme;
        result += ':';
    }
    if (!m_Authority.empty()) {
        result += "//";
        result += m_Authority;
    }
    result += m_Path;
    return result;
}

void URL::resolve(const URL& base)
{
    if (!m_Scheme.empty()) {
        return;
    }
    m_Scheme = base.m_Scheme;
    if (!m_Authority.empty()) {
        return;
    }
    m_Authority = base.m_Authority;
    if (!m_Path.empty() && m_Path[0] == '/') {
        return;
    }
    // The reference replaces what follows the base's last slash: "c.xml" against "/a/b.xml" gives
    // "/a/c.xml".
    size_t slash = base.m_Path.rfind('/');
    std::string directory = slash == std::string::npos ? base.m_Path : base.m_Path.substr(0, slash + 1);
    m_Path = directory + m_Path;
}

std::string URL::getHostAndPort() const
{
    if (m_Scheme != "http" || m_Authority.empty() || m_Authority.find(':') != std::string::npos) {
        return m_Authority;
    }
    return m_Authority + ":80";
}

bool URL::operator==(const URL& other) const
{
    return m_Scheme == other.m_Scheme && m_Authority == other.m_Authority && m_Path == other.m_Path;
}

}}}
