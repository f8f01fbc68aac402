// One of the HMI's five media browser services (instances 0 to 4, browse
// slots 0, 1, 5, 2, 3): the HMI picks a medium, browses it by folders
// (PhysicalBrowser) or by database categories (the database browsers), pages
// through the current list, fetches entries by id (pick lists), gets the
// list's alphabetical index and marks the selection that the media player
// then plays. Requests arrive from DSIMediaBrowserProxy on the communication
// queue thread; work a device task finishes later is parked as a waiting
// flag and resumed by the task's completion message for the slot, which the
// application delivers on the main thread. Both sides run under the
// application mutex. The application finds it by instance (findBrowserImpl)
// and by slot (findBrowserHandler).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/hmi/dsi/media/DSIMediaBrowser.h"
#include "app/hmi/dsi/media/DSIMediaBrowserListener.h"
#include "app/media/app/Browser.h"
#include "app/media/app/BrowserHandler.h"
#include "app/media/app/MediumKey.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class DeviceConnection;
class EntryDetailHandler;
class MediaApplication;

class MediaBrowserImpl : public hmi::dsi::media::DSIMediaBrowser,
                         public BrowserHandler,
                         public qrn::media::common::Loggable {
public:
    enum SelectionState {
        NoSelection = 0,
        UnverifiedSelection = 1,
        EmptySelection = 2,
        VerifiedSelection = 3,
        VerifiedRecursiveSelection = 4,
    };
    enum WaitFlags {
        WaitChangeFolder = 1,
        WaitList = 2,
        WaitSelection = 4,
        WaitIndex = 8,
        WaitPickList = 0x10,
    };
    // Ids of a pick list asked of the browser at a time.
    static constexpr size_t PICK_CHUNK = 25;

    MediaBrowserImpl(MediaApplication* application, int32_t instance, int32_t target, int32_t detail);
    ~MediaBrowserImpl() override;

    using hmi::dsi::media::DSIMediaBrowser::getInstanceId;
    int32_t getTarget() const { return getBrowseSlot(); }
    int32_t getDetail() const { return m_DetailMode; }
    MediaApplication* getApplication() const { return m_Application; }

    void enableRecurseSubdirectories(bool enable) override;
    void addSelection(bool select, int32_t mode, int64_t entryId, int32_t entryType, bool flag) override;
    void undoLastSelection() override;
    void resetSelection() override;
    void setContentFilter(int32_t filter) override;
    void setBrowseMode(int32_t mode) override;
    void setBrowseMedia(int64_t deviceId, int64_t mediumId) override;
    void changeFolder(const hmi::dsi::media::ListEntryList& path) override;
    void requestList(int64_t entryId, int32_t entryType, int32_t start, int32_t count) override;
    void requestPickList(const hmi::dsi::media::EntryIdList& entryIds) override;
    void activateSearchSpeller() override;
    void deactivateSearchSpeller() override;
    void requestSearchList(int64_t key, int32_t start, int32_t count) override;
    void setSearchString(const hmi::dsi::media::Text& text) override;
    void resetSearchString() override;
    void selectSearchResult(int64_t key) override;
    void setSearchCriteria(int32_t criteria) override;
    void requestSearchListExt(int64_t key, int32_t start, int32_t count) override;
    void requestFullyQualifiedName(int64_t entryId) override;
    void updateBrowseMode() override;
    void updateContentFilter() override;
    void updateBrowseMedia() override;
    void updateBrowseFolder() override;
    void updateListSize() override;
    void updateSearchSpellerState() override;
    void updateSearchSize() override;
    void updateAlphabeticalIndex() override;

    // Completions of the slot's device work (main thread, mutex held).
    void handleDeviceMessage(int32_t deviceId, int32_t kind) override;
    void handleBrowseFolderChanged() override;
    void handleBrowserLost(const MediumKey& medium) override;
    // Messages 22 (track list of the active medium) and 23/24 (database).
    void handleTrackListChanged();
    void handleDatabaseChanged(int32_t deviceId, uint8_t mediumIndex, bool available);

    bool isRecursiveSelection() const { return m_Selection == VerifiedRecursiveSelection; }
    // Makes the verified selection the playing range of its medium.
    bool configureDevicePlaybackRange();
    void setDetailHandler(EntryDetailHandler* handler) { m_DetailHandler = handler; }
    // Goes on with the pick list being collected; false when there is none
    // (or no browser or browse folder). Also the detail handler's continuation.
    bool processPickList();

    // For the tests and the state dump.
    int32_t getWaiting() const { return m_Waiting; }
    int32_t getSelection() const { return m_Selection; }
    bool isDatabaseMode() const { return m_BrowseMode; }
    const MediumKey& getBrowseMedium() const { return m_BrowseMedium; }

private:
    DeviceConnection* browseConnection();
    void applyBrowseMode(bool database);
    void createBrowser(const ListEntryList& path, DeviceConnection* connection);
    Browser* createDatabaseBrowser(const ListEntryList& path, DeviceConnection* connection);
    void processChangeFolder();
    void processAlphabeticalIndex();
    bool processList();
    void finishList();
    void processSelection();
    void resetBrowseState();
    void sendBrowseMode();
    void sendContentFilter();
    void sendBrowseMedia();
    void sendBrowseFolder();
    void sendListSize();
    void sendSelectionResult();
    void sendAsyncError(const char* text, int32_t methodId);
    void dumpList(const ListEntryList& list);
    void setWaiting(int32_t flag) { m_Waiting |= flag; }
    void clearWaiting(int32_t flag) { m_Waiting &= ~flag; }
    bool isWaiting(int32_t flag) const { return (m_Waiting & flag) != 0; }

    hmi::dsi::media::DSIMediaBrowserListener m_Listener;
    MediaApplication* m_Application;
    int32_t m_DetailMode;
    int32_t m_ContentFilter;
    bool m_RecurseSubdirectories;
    bool m_BrowseMode;
    MediumKey m_BrowseMedium;
    bool m_SelectionRecurse;
    int32_t m_Selection;
    int32_t m_SelectionType;
    int64_t m_SelectionId;
    int32_t m_Waiting;
    std::unique_ptr<Browser> m_Browser;
    ListEntryList m_BrowseFolder;
    bool m_RefreshOnly;
    int32_t m_ListSize;
    ListEntryList m_ListResult;
    bool m_ListById;
    int64_t m_ListId;
    int32_t m_ListIndex;
    int32_t m_ListCount;
    std::vector<int64_t> m_PickListIds;
    ListEntryList m_PickListResult;
    EntryDetailHandler* m_DetailHandler;
    // The pick-list chunk asked last is pending: asked again after message 53 only.
    bool m_PickChunkPending;
};

}}}}
