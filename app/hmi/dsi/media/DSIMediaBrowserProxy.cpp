/*
 * Describes the media browser interface as one constant table: two event numbers, the service
 * hash, 19 requests and 8 attribute refreshes. A request number selects an entry, and the entry's
 * member pointer selects the DSIMediaBrowser method to call. For example, 1008 leads to
 * requestList, which the service answers through responseList with id 2000.
 */
#include "app/hmi/dsi/media/DSIMediaBrowserProxy.h"

#include "app/hmi/dsi/media/MediaPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

using base::dsiAttribute;
using base::dsiRequest;

// An entry gets no separate list of arguments, so the parameter types come from the member pointer
// itself. Changing a signature in DSIMediaBrowser therefore changes what the HMI has to send.
const base::DSIInterface& DSIMediaBrowserProxy::interfaceDescription()
{
    // Pointer, number and name of an entry must be kept in step by hand. setContentFilter and
    // setBrowseMode both take one int32_t, so swapping their pointers would still compile, and
    // 1004 would then set the browse mode.
    static const base::DSIInterface description{
        "DSIMediaBrowser",
        "media",
        DSI_MEDIA_BROWSER_REQUEST_EVENT,
        DSI_MEDIA_BROWSER_LISTENER_EVENT,
        DSI_SERVICE_HASH,
        {
            dsiRequest<&DSIMediaBrowser::enableRecurseSubdirectories>(1000, "enableRecurseSubdirectories"),
            dsiRequest<&DSIMediaBrowser::addSelection>(1001, "addSelection"),
            dsiRequest<&DSIMediaBrowser::undoLastSelection>(1002, "undoLastSelection"),
            dsiRequest<&DSIMediaBrowser::resetSelection>(1003, "resetSelection"),
            dsiRequest<&DSIMediaBrowser::setContentFilter>(1004, "setContentFilter"),
            dsiRequest<&DSIMediaBrowser::setBrowseMode>(1005, "setBrowseMode"),
            dsiRequest<&DSIMediaBrowser::setBrowseMedia>(1006, "setBrowseMedia"),
            dsiRequest<&DSIMediaBrowser::changeFolder>(1007, "changeFolder"),
            dsiRequest<&DSIMediaBrowser::requestList>(1008, "requestList"),
            dsiRequest<&DSIMediaBrowser::requestPickList>(1009, "requestPickList"),
            dsiRequest<&DSIMediaBrowser::activateSearchSpeller>(1010, "activateSearchSpeller"),
            dsiRequest<&DSIMediaBrowser::deactivateSearchSpeller>(1011, "deactivateSearchSpeller"),
            dsiRequest<&DSIMediaBrowser::requestSearchList>(1012, "requestSearchList"),
            dsiRequest<&DSIMediaBrowser::setSearchString>(1013, "setSearchString"),
            dsiRequest<&DSIMediaBrowser::resetSearchString>(1014, "resetSearchString"),
            dsiRequest<&DSIMediaBrowser::selectSearchResult>(1015, "selectSearchResult"),
            dsiRequest<&DSIMediaBrowser::setSearchCriteria>(1016, "setSearchCriteria"),
            dsiRequest<&DSIMediaBrowser::requestSearchListExt>(1017, "requestSearchListExt"),
            dsiRequest<&DSIMediaBrowser::requestFullyQualifiedName>(1018, "requestFullyQualifiedName"),
        },
        {
            dsiAttribute<&DSIMediaBrowser::updateBrowseMode>(1),
            dsiAttribute<&DSIMediaBrowser::updateContentFilter>(2),
            dsiAttribute<&DSIMediaBrowser::updateBrowseMedia>(3),
            dsiAttribute<&DSIMediaBrowser::updateBrowseFolder>(4),
            dsiAttribute<&DSIMediaBrowser::updateListSize>(5),
            dsiAttribute<&DSIMediaBrowser::updateSearchSpellerState>(6),
            dsiAttribute<&DSIMediaBrowser::updateSearchSize>(7),
            dsiAttribute<&DSIMediaBrowser::updateAlphabeticalIndex>(8),
        },
    };
    // Later calls return this same object without building the table again.
    return description;
}

// Private, so the proxy is created through the befriended base template.
DSIMediaBrowserProxy::DSIMediaBrowserProxy() : DSIInterfaceProxy(interfaceDescription()) {}

}}}}}
