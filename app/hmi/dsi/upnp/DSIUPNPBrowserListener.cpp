/*
 * Sends the network browser's events to the HMI, each method handing its number and arguments to
 * the inherited send. The attribute updates use 1 and 2, the same numbers under which
 * DSIUPNPBrowserProxy lists their refreshes.
 */
#include "app/hmi/dsi/upnp/DSIUPNPBrowserListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

DSIUPNPBrowserListener::DSIUPNPBrowserListener(int32_t instanceId)
    : DSIInterfaceListener(instanceId, DSI_UPNP_BROWSER_LISTENER_EVENT, DSI_SERVICE_HASH,
                           "qrn.halden2.hmi.dsi.cpp.upnp.DSIUPNPBrowserListener")
{
}

void DSIUPNPBrowserListener::invalidBrowsePath()
{
    send("invalidBrowsePath", 3000);
}

// Returns start but neither the id nor the count of requestList.
void DSIUPNPBrowserListener::responseList(const ListEntryList& entries, int32_t start)
{
    send("responseList", 2000, entries, start);
}

void DSIUPNPBrowserListener::updateBrowseFolder(const ListEntryList& path, int32_t state)
{
    send("updateBrowseFolder", 1, path, state);
}

void DSIUPNPBrowserListener::updateListSize(int32_t size, int32_t value, int32_t state)
{
    send("updateListSize", 2, size, value, state);
}

}}}}}
