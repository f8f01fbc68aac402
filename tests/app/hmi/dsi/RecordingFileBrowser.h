// A file browser service for tests: every request is journalled
// in the HMI test peer's notation (see ServiceRecorder). Registers as the
// last step of its construction and unregisters first in its destruction.
#pragma once

#include "app/hmi/dsi/filebrowser/DSIFileBrowser.h"
#include "tests/app/hmi/dsi/ServiceRecorder.h"

namespace qrn { namespace test {

// The order of the bases matters: DSIFileBrowser is constructed first and ServiceRecorder second,
// and they are destroyed the other way round. Registration therefore belongs in this class, not in
// a base, because only here do the service and its recorder both exist.
class RecordingFileBrowser : public halden2::hmi::dsi::filebrowser::DSIFileBrowser, public ServiceRecorder {
public:
    // These aliases let the signatures below, and tests using this class, name the interface's
    // types without its long namespace.
    typedef halden2::hmi::dsi::filebrowser::Text Text;
    typedef halden2::hmi::dsi::filebrowser::TextList TextList;
    typedef halden2::hmi::dsi::filebrowser::PathPtr PathPtr;
    typedef halden2::hmi::dsi::filebrowser::BrowsedFilePtr BrowsedFilePtr;
    typedef halden2::hmi::dsi::filebrowser::BrowsedFileSetPtr BrowsedFileSetPtr;
    typedef halden2::hmi::dsi::filebrowser::ResourceLocatorPtr ResourceLocatorPtr;

    // The journal must outlive this object: its mutex makes it impossible to copy, so the recorder
    // can only refer to the caller's. Objects sharing one journal need different tags to be told
    // apart.
    RecordingFileBrowser(int32_t instanceId, const std::string& tag, CallJournal& journal);
    ~RecordingFileBrowser() override;

    // With override, a changed signature in the interface stops the build here instead of leaving
    // a request unrecorded.
    void start(const PathPtr& folder) override;
    void stop(int32_t handle) override;
    void getViewWindow(int32_t handle, int32_t count, int32_t first) override;
    void getSelectedFiles(int32_t handle) override;
    // Changes no selection: a later getSelectedFiles is journalled just the same, whatever was
    // selected before.
    void setSelectionSingle(int32_t handle, const BrowsedFilePtr& file, bool selected) override;
    void setSelection(int32_t handle, int32_t mode) override;
    void changeFolder(int32_t handle, const PathPtr& folder) override;
    void setFileExtensionFilter(int32_t handle, const TextList& extensions) override;
    void setFileTypeFilter(int32_t handle, int32_t type) override;
    void setLanguage(const Text& language) override;
    void addSpellerChars(int32_t handle, const Text& characters) override;
    void startSpeller(int32_t handle, int32_t value) override;
    void removeSpellerChar(int32_t handle) override;
    void stopSpeller(int32_t handle) override;
    void getResourceLocators(int32_t handle, const BrowsedFileSetPtr& files) override;
    void getFileCount(int32_t handle) override;
    void getResourceLocatorWindow(int32_t handle, int32_t count, int32_t first) override;
    void setFileTypeActive(bool active) override;
    // The names value1 and value2 carry no meaning of their own; what counts for the journal is
    // their position around the file.
    void getViewWindowFromFile(int32_t handle, int32_t value1, const BrowsedFilePtr& file, int32_t value2) override;
    void getFileCountWithFileTypeFilter(int32_t handle, int32_t mask) override;
    void validateSpellerChars(int32_t handle, const Text& characters) override;
    void getViewWindowWithPreviews(int32_t handle, int32_t value1, int32_t value2) override;
    void deleteAllPreviewFiles() override;
    void createPreviewImage(const ResourceLocatorPtr& source, int32_t value1, int32_t value2) override;
    void cancelPreviewCreation() override;
};

}}
