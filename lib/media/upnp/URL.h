// A URL as the UPnP stack uses it: scheme, authority (host and port) and
// path, where query and fragment stay part of the path. Device descriptions,
// SSDP locations, control and event URLs and media locations are parsed,
// resolved against their base and printed with it.
#pragma once

#include <string>

namespace qrn { namespace media { namespace upnp {

class URL {
public:
    URL() = default;
    explicit URL(const std::string& text) { parse(text); }

    void parse(const std::string& text);
    std::string toString() const;
    // Makes this reference absolute against the base; dot segments stay.
    void resolve(const URL& base);

    bool operator==(const URL& other) const;
    bool operator!=(const URL& other) const { return !(*this == other); }

    const std::string& getScheme() const { return m_Scheme; }
    const std::string& getAuthority() const { return m_Authority; }
    const std::string& getPath() const { return m_Path; }
    // The host and port to connect to: the authority, with port 80 added
    // when an "http" URL names none, as HTTP URLs mean.
    std::string getHostAndPort() const;
    void setScheme(const std::string& scheme) { m_Scheme = scheme; }
    void setAuthority(const std::string& authority) { m_Authority = authority; }
    void setPath(const std::string& path) { m_Path = path; }

private:
    std::string m_Scheme;
    std::string m_Authority;
    std::string m_Path;
};

}}}
