// The HMI's file browser service: ten browser instances, each a FileBrowser
// listing of one folder of a mounted medium. The HMI opens an instance on a
// folder (start), pages through its sorted listing, counts, selects and
// filters files, changes folders, copies the marked files into an instance
// of their own and obtains resource locators (for general files in the
// picture store's "SALT#<generation>#" form, which the store imports from).
//
// Requests arrive from DSIFileBrowserProxy on the communication queue thread
// and are answered from the listings in memory; folders are read one at a
// time on the worker thread "qrn.halden2.media.FileBrowser.Worker", and each
// read comes back through the dispatch loop of the thread that called
// startWorker (the application's main thread), which then answers the work
// that waited for it. The service guards its state with a mutex of its own
// and never takes the application mutex. Every path the HMI hands over must
// lie on a mounted medium (MountedMediaRoots), asked at every check. A
// request that names a browser not in use (never started, or stopped) is
// answered with result 1, and a language that is no language code is
// answered as failed without being looked up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/hmi/dsi/filebrowser/DSIFileBrowser.h"
#include "app/hmi/dsi/filebrowser/DSIFileBrowserListener.h"
#include "app/media/common/LanguageCollator.h"
#include "app/media/filebrowser/FileBrowser.h"
#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/dispatch/ITransmissionCallback.h"
#include "common/dispatch/WorkerThread.h"
#include "common/ipc/Transfer.h"
#include "common/system/Mutex.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class FileBrowserImpl : public hmi::dsi::filebrowser::DSIFileBrowser,
                        public qrn::common::dispatch::ITransmissionCallback,
                        public qrn::media::common::Loggable {
public:
    typedef hmi::dsi::filebrowser::PathPtr PathPtr;
    typedef hmi::dsi::filebrowser::BrowsedFilePtr BrowsedFilePtr;
    typedef hmi::dsi::filebrowser::BrowsedFileSetPtr BrowsedFileSetPtr;
    typedef hmi::dsi::filebrowser::Text Text;
    typedef hmi::dsi::filebrowser::TextList TextList;
    typedef hmi::dsi::filebrowser::ResourceLocatorPtr ResourceLocatorPtr;

    static constexpr int32_t INSTANCE_COUNT = 10;

    enum Pending {
        PENDING_VIEW_WINDOW = 0x01,
        PENDING_FILE_COUNT = 0x02,
        PENDING_LOCATOR_WINDOW = 0x04,
        PENDING_LANGUAGE = 0x08,
        PENDING_TYPE_COUNT = 0x10,
        PENDING_STOP = 0x20,
    };
    enum FileType { FILE_TYPE_FOLDER = 3, FILE_TYPE_FILE = 6, FILE_TYPE_VCARD = 7 };

    FileBrowserImpl();
    ~FileBrowserImpl() override;

    void start(const PathPtr& folder) override;
    void stop(int32_t handle) override;
    void getViewWindow(int32_t handle, int32_t count, int32_t first) override;
    void getSelectedFiles(int32_t handle) override;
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
    void getViewWindowFromFile(int32_t handle, int32_t value1, const BrowsedFilePtr& file, int32_t value2) override;
    void getFileCountWithFileTypeFilter(int32_t handle, int32_t mask) override;
    void validateSpellerChars(int32_t handle, const Text& characters) override;
    void getViewWindowWithPreviews(int32_t handle, int32_t value1, int32_t value2) override;
    void deleteAllPreviewFiles() override;
    void createPreviewImage(const ResourceLocatorPtr& source, int32_t value1, int32_t value2) override;
    void cancelPreviewCreation() override;

    bool transmissionSignaled(qrn::common::ipc::Transfer& transfer) override;

    // Registers and arms the result wait on the calling thread, then starts
    // the worker. Called once, on the thread whose dispatch loop is to
    // deliver the results.
    void startWorker();
    bool isWorkerStarted() const { return m_Worker.isStarted(); }
    // A new generation for the locators of general files; any thread.
    void invalidateResourceLocators() { m_LocatorGeneration.fetch_add(1); }
    int getLocatorGeneration() const { return m_LocatorGeneration.load(); }

    // "<null>", mount point and folders joined by "/", with the markers
    // "<nullMountpoint>", "<nullFolders>", "<nullFolder>" for absent parts.
    static std::string pathText(const PathPtr& path);
    // True when the path's text is absolute, has no ".", ".." or empty
    // component, no folder name holds a "/", and it lies on a mounted medium.
    static bool isBrowsablePath(const PathPtr& path);

private:
    struct BrowserInstance {
        filebrowser::FileBrowser browser;
        int32_t pending = 0;
        PathPtr path;
        int32_t fileType = FILE_TYPE_FILE;
        int32_t viewCount = 0;
        int32_t viewStart = 0;
        int32_t locatorCount = 0;
        int32_t locatorStart = 0;
        int32_t countTypeMask = 0;
    };

    static bool isValidIndex(int32_t handle) { return handle >= 0 && handle < INSTANCE_COUNT; }
    // A valid index of a browser that start (or getSelectedFiles) opened and
    // stop has not closed: the handles the HMI may name.
    bool isInUse(int32_t handle) const { return isValidIndex(handle) && m_Instances[handle]->browser.isOpen(); }
    [[noreturn]] static void refuse();
    [[noreturn]] static void refuseUnsupported();

    int32_t firstClosedInstance() const;
    void closeInstance(int32_t index);
    void armResultReceive();
    void processPending();
    void serveInstance(int32_t index, BrowserInstance& instance);
    void serveClosedInstance(int32_t index, BrowserInstance& instance);
    void sendViewWindow(int32_t index, BrowserInstance& instance);
    void sendTypeCount(int32_t index, BrowserInstance& instance);
    void sendLocatorWindow(int32_t index, BrowserInstance& instance);
    void failWaitingWork(int32_t index, BrowserInstance& instance);
    ResourceLocatorPtr makeResourceLocator(const PathPtr& path, const std::string& name, int32_t type);
    BrowsedFilePtr browsedFile(const filebrowser::FileBrowser::Entry& entry, int32_t fileType) const;

    qrn::common::system::Mutex m_Mutex;
    hmi::dsi::filebrowser::DSIFileBrowserListener m_Listener;
    std::vector<BrowserInstance*> m_Instances;
    media::common::LanguageCollator m_Collator;
    // The collator handed to the instances: the last one a language was
    // made with, so a language that fails keeps the former order.
    filebrowser::FileBrowser::CollatorRef m_CollatorRef;
    std::atomic<int> m_LocatorGeneration{0};
    qrn::common::dispatch::WorkerThread::Queue m_RequestQueue;
    qrn::common::dispatch::WorkerThread::Queue m_ResultQueue;
    qrn::common::dispatch::WorkerThread m_Worker;
    qrn::common::ipc::Transfer m_Transfer;
    qrn::common::dispatch::BaseAsyncTransmission m_AsyncTransmission;
    BrowserInstance* m_BusyInstance = nullptr;
};

}}}}
