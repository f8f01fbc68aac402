// A track URI that a control point hands over, parsed: a plain "http://"
// URL, or a "dlna-playcontainer://" URI that names a server (by UDN), a
// container, the first item's id and its index. The track changer and the
// renderer's AVTransport logic read URIs with it. A value.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace network {

class PlayContainerUri {
public:
    enum Kind { Unrecognised = 0, HttpUrl = 1, PlayContainer = 2 };

    explicit PlayContainerUri(const std::string& uri);

    int32_t kind = Unrecognised;
    std::string text;
    std::string serverUdn;
    std::string containerId;
    std::string firstItemId;
    uint32_t firstItemIndex = 0;

private:
    void parsePlayContainer(const std::string& rest);
};

}}}}
