/*
 * Describes the file browser interface as one table, from which the shared proxy base works. Each
 * row ties a method id and a name to a DSIFileBrowser member function, so a request with id 1006,
 * for example, leads to changeFolder. The constructor only passes this table to the base.
 */
#include "app/hmi/dsi/filebrowser/DSIFileBrowserProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

using base::dsiRequest;

const base::DSIInterface& DSIFileBrowserProxy::interfaceDescription()
{
    // Built once, on the first call, and initialised safely even if several threads arrive
    // together. A row names no argument types; they come from the member pointer, so changing a
    // signature in DSIFileBrowser also changes the request's form. Id and name are plain values
    // that the compiler does not compare with the member, so all three must be kept in step by
    // hand.
    static const base::DSIInterface description{
        "DSIFileBrowser",
        "filebrowser",
        DSI_FILE_BROWSER_REQUEST_EVENT,
        DSI_FILE_BROWSER_LISTENER_EVENT,
        DSI_SERVICE_HASH,
        {
            dsiRequest<&DSIFileBrowser::start>(1000, "start"),
            dsiRequest<&DSIFileBrowser::stop>(1001, "stop"),
            dsiRequest<&DSIFileBrowser::getViewWindow>(1002, "getViewWindow"),
            dsiRequest<&DSIFileBrowser::getSelectedFiles>(1003, "getSelectedFiles"),
            dsiRequest<&DSIFileBrowser::setSelectionSingle>(1004, "setSelectionSingle"),
            dsiRequest<&DSIFileBrowser::setSelection>(1005, "setSelection"),
            dsiRequest<&DSIFileBrowser::changeFolder>(1006, "changeFolder"),
            dsiRequest<&DSIFileBrowser::setFileExtensionFilter>(1007, "setFileExtensionFilter"),
            dsiRequest<&DSIFileBrowser::setFileTypeFilter>(1008, "setFileTypeFilter"),
            dsiRequest<&DSIFileBrowser::setLanguage>(1009, "setLanguage"),
            dsiRequest<&DSIFileBrowser::addSpellerChars>(1010, "addSpellerChars"),
            dsiRequest<&DSIFileBrowser::startSpeller>(1011, "startSpeller"),
            dsiRequest<&DSIFileBrowser::removeSpellerChar>(1012, "removeSpellerChar"),
            dsiRequest<&DSIFileBrowser::stopSpeller>(1013, "stopSpeller"),
            dsiRequest<&DSIFileBrowser::getResourceLocators>(1014, "getResourceLocators"),
            dsiRequest<&DSIFileBrowser::getFileCount>(1015, "getFileCount"),
            dsiRequest<&DSIFileBrowser::getResourceLocatorWindow>(1016, "getResourceLocatorWindow"),
            dsiRequest<&DSIFileBrowser::setFileTypeActive>(1017, "setFileTypeActive"),
            dsiRequest<&DSIFileBrowser::getViewWindowFromFile>(1018, "getViewWindowFromFile"),
            dsiRequest<&DSIFileBrowser::getFileCountWithFileTypeFilter>(1019, "getFileCountWithFileTypeFilter"),
            dsiRequest<&DSIFileBrowser::validateSpellerChars>(1020, "validateSpellerChars"),
            dsiRequest<&DSIFileBrowser::getViewWindowWithPreviews>(1021, "getViewWindowWithPreviews"),
            dsiRequest<&DSIFileBrowser::deleteAllPreviewFiles>(1022, "deleteAllPreviewFiles"),
            dsiRequest<&DSIFileBrowser::createPreviewImage>(1023, "createPreviewImage"),
            dsiRequest<&DSIFileBrowser::cancelPreviewCreation>(1024, "cancelPreviewCreation"),
        },
        {},
    };
    // The description is static, so the reference stays valid after the call.
    return description;
}

// Calling interfaceDescription here is possible before the object exists because it is a static
// member. The constructor is private and the base is a friend, which leaves creation to the base.
DSIFileBrowserProxy::DSIFileBrowserProxy() : DSIInterfaceProxy(interfaceDescription()) {}

}}}}}
