// Service base of the network browser interface: the HMI sets the folder of
// a media server to browse by its path from the root and asks for windows
// of the folder's entries; attributes 1 (the browse folder) and 2 (the list
// size). The network browse service derives from it; DSIUPNPBrowserProxy
// calls the operations for the HMI's requests, and the service answers
// through its DSIUPNPBrowserListener.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/base/DSIService.h"
#include "app/hmi/dsi/upnp/ListEntry.h"
#include "app/hmi/dsi/upnp/UpnpPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

class DSIUPNPBrowser : public base::DSIService {
public:
    // Does not register; see DSIService for the registration order.
    explicit DSIUPNPBrowser(int32_t instanceId);
    DSIUPNPBrowser(int32_t instanceId, bool registerNow);

    // Requests 1000 and 1001.
    virtual void changeFolder(const ListEntryList& path) = 0;
    virtual void requestList(const Text& id, int32_t type, int32_t start, int32_t count) = 0;

    // Refreshes of the attributes 1 and 2.
    virtual void updateBrowseFolder() = 0;
    virtual void updateListSize() = 0;
};

}}}}}
