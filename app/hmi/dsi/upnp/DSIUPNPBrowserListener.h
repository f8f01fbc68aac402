// Sends a network browse service's indication, responses and attribute
// updates to the HMI as events 0x20A0800 | instance. Owned by the service as
// a member; each call sends one event through the process's communication
// client (and throws NullPointerException when there is none).
#pragma once

#include "app/hmi/dsi/base/DSIListener.h"
#include "app/hmi/dsi/upnp/IDSIUPNPBrowserListener.h"
#include "app/hmi/dsi/upnp/UpnpPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

class DSIUPNPBrowserListener : public IDSIUPNPBrowserListener, public base::DSIInterfaceListener {
public:
    explicit DSIUPNPBrowserListener(int32_t instanceId);

    void invalidBrowsePath() override;
    void responseList(const ListEntryList& entries, int32_t start) override;
    void updateBrowseFolder(const ListEntryList& path, int32_t state) override;
    void updateListSize(int32_t size, int32_t value, int32_t state) override;
};

}}}}}
