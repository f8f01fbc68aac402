// The owner of browse slot 6: fills in the album and artist names that the
// track entries of a pick list lack. The instance-2 media browser, which
// made it, hands it each pick list before answering; the handler opens the
// medium's list of all albums (or all artists) in its slot, asks it for the
// missing ids in chunks of 25 and copies the names into the entries. Work
// the device task finishes later (messages 34 and 53 of this slot) makes it
// call the owner's pick-list continuation. Main thread and HMI request
// thread, always under the application mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/media/app/Browser.h"
#include "app/media/app/BrowserHandler.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;
class MediaBrowserImpl;

class EntryDetailHandler : public BrowserHandler {
public:
    // Ids asked for in one pass.
    static constexpr size_t CHUNK = 25;

    // Registers itself with the owner as its detail handler.
    EntryDetailHandler(MediaApplication* application, int32_t browseSlot, MediaBrowserImpl* owner);
    ~EntryDetailHandler() override;

    // Fills the missing names in place: true when the list is complete
    // (nothing left, or nothing more can be done), false while the device works.
    bool processDetailNameList(int32_t device, uint8_t medium, ListEntryList& list);

    void handleDeviceMessage(int32_t deviceId, int32_t kind) override;
    void handleBrowserLost(const MediumKey& medium) override;
    void handleBrowseFolderChanged() override;

    MediaBrowserImpl* getOwner() const { return m_Owner; }
    MediaApplication* getApplication() const { return m_Application; }

private:
    enum Need { n_None = 0, n_Albums = 1, n_Artists = 2 };

    // Album ids (or, when none, artist ids) of tracks with an empty name.
    Need collect(const ListEntryList& list, std::vector<int64_t>& ids) const;
    // Makes sure of a ready list for the need; false when that failed.
    bool ensureBrowser(int32_t device, uint8_t medium, Need need);
    void merge(ListEntryList& list, const std::vector<int64_t>& ids, const ListEntryList& answer) const;
    void dropBrowser();

    MediaApplication* m_Application;
    MediaBrowserImpl* m_Owner;
    int32_t m_Device;
    uint8_t m_Medium;
    std::unique_ptr<Browser> m_Browser;
    Need m_Kind;
};

}}}}
