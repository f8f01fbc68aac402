// Sends a file browser service's indication and responses to the HMI as
// events 0x2019800 | instance. Owned by the service as a member; each call
// sends one event through the process's communication client (and throws
// NullPointerException when there is none).
#pragma once

#include "app/hmi/dsi/base/DSIListener.h"
#include "app/hmi/dsi/filebrowser/IDSIFileBrowserListener.h"
#include "app/hmi/dsi/filebrowser/FileBrowserPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

// Joins the abstract answers of IDSIFileBrowserListener with the sending done by
// DSIInterfaceListener, so that code needing only the answers can depend on the interface alone.
// The class adds no fields of its own; the instance id given at construction is what separates its
// events from those of another instance. The overrides do not match an answer to a request, so the
// service itself passes back the handle it is answering for.
class DSIFileBrowserListener : public IDSIFileBrowserListener, public base::DSIInterfaceListener {
public:
    // Should be the id the service itself serves, because requests and answers then differ only in
    // bit 0x800: instance 1 receives 0x2019001 and sends 0x2019801.
    explicit DSIFileBrowserListener(int32_t instanceId);

    // The selection requests have no response in the 2000 range; this indication is their only
    // answer.
    void indicateSelectionResult(int32_t handle, int32_t result, int32_t selectedCount) override;
    void startResult(int32_t handle, int32_t result, const PathPtr& folder) override;
    void getViewWindowResult(int32_t handle, int32_t result, int32_t first, const BrowsedFileSetPtr& window,
                             int32_t total) override;
    // The new handle comes before the result, unlike in the other answers that start with a
    // handle. All three are int32_t, so swapped arguments compile without complaint.
    void getSelectedFilesResult(int32_t handle, int32_t newHandle, int32_t result) override;
    void changeFolderResult(int32_t handle, int32_t result, const PathPtr& folder) override;
    void spellerResult(int32_t handle, int32_t result, const Text& text1, const Text& text2) override;
    void getResourceLocatorsResult(int32_t handle, int32_t result, const ResourceLocatorList& locators) override;
    void getFileCountResult(int32_t handle, int32_t result, int32_t count) override;
    void setFileExtensionFilterResult(int32_t handle, int32_t result) override;
    void setFileTypeFilterResult(int32_t handle, int32_t result) override;
    void getResourceLocatorWindowResult(int32_t handle, int32_t result, int32_t first,
                                        const ResourceLocatorList& locators, int32_t total) override;
    void setLanguageResult(int32_t result, const Text& language) override;
    void setFileTypeActiveResult(int32_t result) override;
    void getFileCountWithFileTypeFilterResult(int32_t handle, int32_t result, int32_t mask, int32_t count) override;
    void validateSpellerCharsResult(int32_t handle, int32_t result, const Text& text1, const Text& text2) override;
    void getViewWindowWithPreviewsResult(int32_t handle, int32_t result, int32_t first, const BrowsedFileSetPtr& window,
                                         const PreviewInfoList& previews, int32_t total) override;
    // The request has no handle, so the source locator is what identifies the picture being
    // answered for, and the result comes last.
    void createPreviewImageResult(const ResourceLocatorPtr& source, const ResourceLocatorPtr& preview,
                                  int32_t result) override;
    void cancelPreviewCreationResult(int32_t result) override;
};

}}}}}
