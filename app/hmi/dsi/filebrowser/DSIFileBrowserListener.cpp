/*
 * Turns each result of the file browser service into one send call that carries the method's own
 * name, its numeric id and the arguments in parameter order. Nothing is checked, stored or
 * reordered on the way, so the service must pass values that already fit together. The ids are
 * written out because they have no fixed distance from the request ids: start is 1000 and answers
 * with 2000, but stop (1001) has no answer, so getViewWindow (1002) answers with 2001.
 */
#include "app/hmi/dsi/filebrowser/DSIFileBrowserListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

// The logger name contains the package "filebrowser", while the service's own logger is named
// without it, so a log filter for one does not match the other.
DSIFileBrowserListener::DSIFileBrowserListener(int32_t instanceId)
    : DSIInterfaceListener(instanceId, DSI_FILE_BROWSER_LISTENER_EVENT, DSI_SERVICE_HASH,
                           "qrn.halden2.hmi.dsi.cpp.filebrowser.DSIFileBrowserListener")
{
}

void DSIFileBrowserListener::indicateSelectionResult(int32_t handle, int32_t result, int32_t selectedCount)
{
    send("indicateSelectionResult", 3000, handle, result, selectedCount);
}

void DSIFileBrowserListener::startResult(int32_t handle, int32_t result, const PathPtr& folder)
{
    send("startResult", 2000, handle, result, folder);
}

void DSIFileBrowserListener::getViewWindowResult(int32_t handle, int32_t result, int32_t first,
                                                 const BrowsedFileSetPtr& window, int32_t total)
{
    // The start position comes before the window and the folder's total after it. If entry 50 of a
    // 12-entry folder is requested, the interface's rule gives first 12 and total 12.
    send("getViewWindowResult", 2001, handle, result, first, window, total);
}

void DSIFileBrowserListener::getSelectedFilesResult(int32_t handle, int32_t newHandle, int32_t result)
{
    send("getSelectedFilesResult", 2002, handle, newHandle, result);
}

void DSIFileBrowserListener::changeFolderResult(int32_t handle, int32_t result, const PathPtr& folder)
{
    send("changeFolderResult", 2003, handle, result, folder);
}

void DSIFileBrowserListener::spellerResult(int32_t handle, int32_t result, const Text& text1, const Text& text2)
{
    // No request has this exact name, so the id cannot be found by matching names;
    // validateSpellerChars has a separate answer, 2013, with the same argument types.
    send("spellerResult", 2004, handle, result, text1, text2);
}

void DSIFileBrowserListener::getResourceLocatorsResult(int32_t handle, int32_t result,
                                                       const ResourceLocatorList& locators)
{
    send("getResourceLocatorsResult", 2005, handle, result, locators);
}

void DSIFileBrowserListener::getFileCountResult(int32_t handle, int32_t result, int32_t count)
{
    send("getFileCountResult", 2006, handle, result, count);
}

void DSIFileBrowserListener::setFileExtensionFilterResult(int32_t handle, int32_t result)
{
    send("setFileExtensionFilterResult", 2007, handle, result);
}

void DSIFileBrowserListener::setFileTypeFilterResult(int32_t handle, int32_t result)
{
    send("setFileTypeFilterResult", 2008, handle, result);
}

void DSIFileBrowserListener::getResourceLocatorWindowResult(int32_t handle, int32_t result, int32_t first,
                                                            const ResourceLocatorList& locators, int32_t total)
{
    // Same layout as getViewWindowResult, with locators in the place of the entries.
    send("getResourceLocatorWindowResult", 2009, handle, result, first, locators, total);
}

void DSIFileBrowserListener::setLanguageResult(int32_t result, const Text& language)
{
    send("setLanguageResult", 2010, result, language);
}

void DSIFileBrowserListener::setFileTypeActiveResult(int32_t result)
{
    send("setFileTypeActiveResult", 2011, result);
}

void DSIFileBrowserListener::getFileCountWithFileTypeFilterResult(int32_t handle, int32_t result, int32_t mask,
                                                                  int32_t count)
{
    // The mask stands before the count, so the count is the fourth argument here but the third in
    // getFileCountResult.
    send("getFileCountWithFileTypeFilterResult", 2012, handle, result, mask, count);
}

void DSIFileBrowserListener::validateSpellerCharsResult(int32_t handle, int32_t result, const Text& text1,
                                                        const Text& text2)
{
    send("validateSpellerCharsResult", 2013, handle, result, text1, text2);
}

void DSIFileBrowserListener::getViewWindowWithPreviewsResult(int32_t handle, int32_t result, int32_t first,
                                                             const BrowsedFileSetPtr& window,
                                                             const PreviewInfoList& previews, int32_t total)
{
    // The previews are inserted before the total, which moves the total from fifth to sixth place
    // compared with getViewWindowResult.
    send("getViewWindowWithPreviewsResult", 2014, handle, result, first, window, previews, total);
}

void DSIFileBrowserListener::createPreviewImageResult(const ResourceLocatorPtr& source,
                                                      const ResourceLocatorPtr& preview, int32_t result)
{
    send("createPreviewImageResult", 2015, source, preview, result);
}

void DSIFileBrowserListener::cancelPreviewCreationResult(int32_t result)
{
    send("cancelPreviewCreationResult", 2016, result);
}

}}}}}
