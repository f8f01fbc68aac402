// Service base of the file browser interface: the HMI opens browse handles
// on folders of mounted media (start), pages through their listings, filters
// them by extension, selects files and obtains resource locators for them.
// Almost every request names its handle first. Paths and locators arrive as
// the HMI sent them: the service confines them to mounted media. The
// interface has no attributes. The file browser service derives from it;
// DSIFileBrowserProxy calls the operations for the HMI's requests, and the
// service answers through its DSIFileBrowserListener.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/base/DSIService.h"
#include "app/hmi/dsi/filebrowser/FileBrowserPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

class DSIFileBrowser : public base::DSIService {
public:
    // Does not register; see DSIService for the registration order.
    explicit DSIFileBrowser(int32_t instanceId);
    DSIFileBrowser(int32_t instanceId, bool registerNow);

    // Requests 1000 to 1024.
    virtual void start(const PathPtr& folder) = 0;
    virtual void stop(int32_t handle) = 0;
    virtual void getViewWindow(int32_t handle, int32_t count, int32_t first) = 0;
    virtual void getSelectedFiles(int32_t handle) = 0;
    virtual void setSelectionSingle(int32_t handle, const BrowsedFilePtr& file, bool selected) = 0;
    // 0 select all files, 1 deselect all, 2 invert.
    virtual void setSelection(int32_t handle, int32_t mode) = 0;
    virtual void changeFolder(int32_t handle, const PathPtr& folder) = 0;
    // Extensions without the dot.
    virtual void setFileExtensionFilter(int32_t handle, const TextList& extensions) = 0;
    virtual void setFileTypeFilter(int32_t handle, int32_t type) = 0;
    virtual void setLanguage(const Text& language) = 0;
    virtual void addSpellerChars(int32_t handle, const Text& characters) = 0;
    virtual void startSpeller(int32_t handle, int32_t value) = 0;
    virtual void removeSpellerChar(int32_t handle) = 0;
    virtual void stopSpeller(int32_t handle) = 0;
    virtual void getResourceLocators(int32_t handle, const BrowsedFileSetPtr& files) = 0;
    virtual void getFileCount(int32_t handle) = 0;
    virtual void getResourceLocatorWindow(int32_t handle, int32_t count, int32_t first) = 0;
    virtual void setFileTypeActive(bool active) = 0;
    virtual void getViewWindowFromFile(int32_t handle, int32_t value1, const BrowsedFilePtr& file,
                                       int32_t value2) = 0;
    // Mask 1 counts files, 2 folders, 0x10 and 0x20 files by the handle's type.
    virtual void getFileCountWithFileTypeFilter(int32_t handle, int32_t mask) = 0;
    virtual void validateSpellerChars(int32_t handle, const Text& characters) = 0;
    virtual void getViewWindowWithPreviews(int32_t handle, int32_t value1, int32_t value2) = 0;
    virtual void deleteAllPreviewFiles() = 0;
    virtual void createPreviewImage(const ResourceLocatorPtr& source, int32_t value1, int32_t value2) = 0;
    virtual void cancelPreviewCreation() = 0;
};

}}}}}
