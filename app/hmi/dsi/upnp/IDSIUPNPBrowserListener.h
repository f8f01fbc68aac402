// What a network browse service can send to the HMI: the indication that the
// browse path became invalid (3000), a window of the folder (2000) and the
// updates of the attributes 1 and 2, whose last argument is the attribute's
// state (1 valid, 2 no valid value).
#pragma once

#include <cstdint>

#include "app/hmi/dsi/upnp/ListEntry.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

class IDSIUPNPBrowserListener {
public:
    virtual ~IDSIUPNPBrowserListener() = default;

    virtual void invalidBrowsePath() = 0;
    virtual void responseList(const ListEntryList& entries, int32_t start) = 0;
    virtual void updateBrowseFolder(const ListEntryList& path, int32_t state) = 0;
    virtual void updateListSize(int32_t size, int32_t value, int32_t state) = 0;
};

}}}}}
