/*
 * Describes the network browser interface to the generic proxy base: two requests and two
 * attribute refreshes, each tied to a member of DSIUPNPBrowser.
 */
#include "app/hmi/dsi/upnp/DSIUPNPBrowserProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

using base::dsiAttribute;
using base::dsiRequest;

const base::DSIInterface& DSIUPNPBrowserProxy::interfaceDescription()
{
    // Requests and attributes are separate tables. An attribute entry has a number but no name,
    // and its refresh operation takes no arguments.
    static const base::DSIInterface description{
        "DSIUPNPBrowser",
        "upnp",
        DSI_UPNP_BROWSER_REQUEST_EVENT,
        DSI_UPNP_BROWSER_LISTENER_EVENT,
        DSI_SERVICE_HASH,
        {
            dsiRequest<&DSIUPNPBrowser::changeFolder>(1000, "changeFolder"),
            dsiRequest<&DSIUPNPBrowser::requestList>(1001, "requestList"),
        },
        {
            dsiAttribute<&DSIUPNPBrowser::updateBrowseFolder>(1),
            dsiAttribute<&DSIUPNPBrowser::updateListSize>(2),
        },
    };
    return description;
}

DSIUPNPBrowserProxy::DSIUPNPBrowserProxy() : DSIInterfaceProxy(interfaceDescription()) {}

}}}}}
