// What a file browser service can send to the HMI: the indication 3000 and
// the responses 2000 to 2016, each answering the request of the same name.
// A result is 0 for success and 1 for failure (an invalid browse handle); a
// window starts at the requested entry, lowered to the folder's size, and
// ends with the number of entries of the folder.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/filebrowser/FileBrowserPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

class IDSIFileBrowserListener {
public:
    virtual ~IDSIFileBrowserListener() = default;

    // Answers setSelection and setSelectionSingle.
    virtual void indicateSelectionResult(int32_t handle, int32_t result, int32_t selectedCount) = 0;
    // The handle is -1, with result 1, when every handle is in use.
    virtual void startResult(int32_t handle, int32_t result, const PathPtr& folder) = 0;
    virtual void getViewWindowResult(int32_t handle, int32_t result, int32_t first, const BrowsedFileSetPtr& window,
                                     int32_t total) = 0;
    virtual void getSelectedFilesResult(int32_t handle, int32_t newHandle, int32_t result) = 0;
    virtual void changeFolderResult(int32_t handle, int32_t result, const PathPtr& folder) = 0;
    virtual void spellerResult(int32_t handle, int32_t result, const Text& text1, const Text& text2) = 0;
    virtual void getResourceLocatorsResult(int32_t handle, int32_t result, const ResourceLocatorList& locators) = 0;
    virtual void getFileCountResult(int32_t handle, int32_t result, int32_t count) = 0;
    virtual void setFileExtensionFilterResult(int32_t handle, int32_t result) = 0;
    virtual void setFileTypeFilterResult(int32_t handle, int32_t result) = 0;
    virtual void getResourceLocatorWindowResult(int32_t handle, int32_t result, int32_t first,
                                                const ResourceLocatorList& locators, int32_t total) = 0;
    virtual void setLanguageResult(int32_t result, const Text& language) = 0;
    virtual void setFileTypeActiveResult(int32_t result) = 0;
    virtual void getFileCountWithFileTypeFilterResult(int32_t handle, int32_t result, int32_t mask, int32_t count) = 0;
    virtual void validateSpellerCharsResult(int32_t handle, int32_t result, const Text& text1, const Text& text2) = 0;
    virtual void getViewWindowWithPreviewsResult(int32_t handle, int32_t result, int32_t first,
                                                 const BrowsedFileSetPtr& window, const PreviewInfoList& previews,
                                                 int32_t total) = 0;
    virtual void createPreviewImageResult(const ResourceLocatorPtr& source, const ResourceLocatorPtr& preview,
                                          int32_t result) = 0;
    virtual void cancelPreviewCreationResult(int32_t result) = 0;
};

}}}}}
