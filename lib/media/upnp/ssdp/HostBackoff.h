// The back-off of description downloads per LOCATION host: a host whose
// description failed is not fetched from again for a while, FIRST_MS after
// its first failure and twice as long after each further one up to MAX_MS,
// so that announcements that keep naming a host that cannot be described
// cannot make the unit download in a tight loop. A success forgets the
// host. At most a fixed number of hosts is tracked: hosts quiet for MAX_MS
// are forgotten first, then the one whose back-off ends soonest.
//
// The control point keeps one under its device mutex; time comes from the
// caller. Not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class HostBackoff {
public:
    static constexpr uint32_t FIRST_MS = 10000;
    static constexpr uint32_t MAX_MS = 300000;

    explicit HostBackoff(size_t maxHosts = 64);

    // A description from the host failed: the length of the back-off that
    // starts now. A failure while the host backs off already (one of several
    // downloads from it) changes nothing: 0.
    uint32_t fail(uint32_t host);
    void succeed(uint32_t host) { m_Hosts.erase(host); }
    bool holds(uint32_t host) const;
    // True when a back-off ended within this step.
    bool advanceTime(uint32_t elapsedMs);

private:
    struct Host {
        uint64_t untilMs;
        uint32_t lastMs;
    };
    void makeRoom();

    uint64_t m_NowMs;
    size_t m_MaxHosts;
    std::map<uint32_t, Host> m_Hosts;
};

}}}}
