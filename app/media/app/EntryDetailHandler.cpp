/*
 * Fills in missing album and artist names of song entries by looking up their ids in the device's
 * database. processDetailNameList gathers ids, makes sure a category browser is open for that kind
 * of name, asks it for a pick list and merges the answer, until no name is missing. When the
 * device has to be waited for it returns false, and the device's message later starts the owner's
 * processPickList again. A single browser is kept between calls, with m_Kind telling what it is
 * open for.
 */
#include "app/media/app/EntryDetailHandler.h"

#include <algorithm>

#include "app/media/app/DatabaseBrowsePath.h"
#include "app/media/app/DbCategoryBrowser.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediaBrowserImpl.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace {

const int32_t MSG_LIST_OPENED = 34;
const int32_t MSG_PICK_LIST_READY = 53;

bool isEmptyText(const TextPtr& text) { return !text || text->empty(); }

// The id and text of the name being filled in a track entry, or null.
struct NameField {
    // Both pointers lead into the entry's details, so merge writes the entry itself; they hold
    // only as long as those details do.
    int64_t* id;
    TextPtr* text;
};

NameField nameField(ListEntry& entry, int need)
{
    if (entry.type != ListEntry::AUDIO || !entry.details) {
        return {nullptr, nullptr};
    }
    if (need == 1) {
        return {&entry.details->albumId, &entry.details->album};
    }
    return {&entry.details->artistId, &entry.details->artist};
}

}

EntryDetailHandler::EntryDetailHandler(MediaApplication* application, int32_t browseSlot, MediaBrowserImpl* owner)
    : BrowserHandler(browseSlot), m_Application(application), m_Owner(owner), m_Device(0), m_Medium(0),
      m_Kind(n_None)
{
    if (m_Owner) {
        m_Owner->setDetailHandler(this);
    }
}

EntryDetailHandler::~EntryDetailHandler()
{
    if (m_Owner) {
        m_Owner->setDetailHandler(nullptr);
    }
}

// Albums come first, and artists are looked at only when no album name is missing. At most CHUNK
// ids are taken, the rest in a later round. Three songs of one album put its id in three times.
EntryDetailHandler::Need EntryDetailHandler::collect(const ListEntryList& list, std::vector<int64_t>& ids) const
{
    for (int need = n_Albums; need <= n_Artists; ++need) {
        ids.clear();
        for (const ListEntryPtr& entry : *list) {
            NameField field = entry ? nameField(*entry, need) : NameField{nullptr, nullptr};
            if (field.id && *field.id != 0 && isEmptyText(*field.text) && ids.size() < CHUNK) {
                ids.push_back(*field.id);
            }
        }
        if (!ids.empty()) {
            return static_cast<Need>(need);
        }
    }
    return n_None;
}

void EntryDetailHandler::dropBrowser()
{
    m_Browser.reset();
    m_Kind = n_None;
}

bool EntryDetailHandler::ensureBrowser(int32_t device, uint8_t medium, Need need)
{
    if (need == n_None) {
        return true;
    }
    // The open browser belongs to one device and medium, so its ids mean nothing for another.
    if (device != m_Device || medium != m_Medium) {
        dropBrowser();
        m_Device = device;
        m_Medium = medium;
    }
    if (need == m_Kind) {
        return true;
    }
    const int32_t slot = getBrowseSlot();
    DeviceConnection* connection = m_Application->getDeviceConnection(device);
    if (!connection) {
        m_Owner->log("DetailBrowser(%d): no device connection", slot);
        if (!m_Browser) {
            m_Owner->log("DetailBrowser(%d): browser object missing", slot);
        }
        dropBrowser();
        return false;
    }
    const int32_t level = need == n_Albums ? dl_AllAlbums : dl_AllArtists;
    m_Browser.reset(new DbCategoryBrowser(connection, slot, medium, level, 0, 0, 0, 0));
    // Stays n_None until the path is open, so a browser still being opened is not asked for names.
    m_Kind = n_None;
    if (m_Browser->changePath()) {
        m_Kind = need;
        return true;
    }
    if (m_Browser->outcome() != Browser::bo_Pending) {
        // No completion would come: the names stay missing.
        dropBrowser();
        return false;
    }
    // The opening is still pending. A call before m_Kind is set builds the browser anew and tries
    // the path again.
    m_Owner->log("DetailBrowser(%d): browser path: %u, target is: %u", slot, static_cast<unsigned>(m_Kind),
                 static_cast<unsigned>(need));
    return true;
}

// True means the list can be handed on, false that it must be processed again after a device
// message. The loop ends because each round retires the ids it asked for.
bool EntryDetailHandler::processDetailNameList(int32_t device, uint8_t medium, ListEntryList& list)
{
    if (!list) {
        return true;
    }
    for (;;) {
        std::vector<int64_t> ids;
        const Need need = collect(list, ids);
        // A browser that cannot be had also ends in true, so the list goes out with names missing
        // instead of waiting for good.
        if (!ensureBrowser(device, medium, need) || need == n_None) {
            return true;
        }
        if (m_Kind == n_None) {
            return false;
        }
        ListEntryList answer = m_Browser->getPickList(ids);
        if (!answer) {
            m_Owner->log("DetailBrowser(%d): waiting", getBrowseSlot());
            return false;
        }
        merge(list, ids, answer);
    }
}

// Every asked id is retired by the answer: an answered name fills the
// entries; an empty name, or no answer for the id, clears the id so that it
// is not asked for again.
void EntryDetailHandler::merge(ListEntryList& list, const std::vector<int64_t>& ids, const ListEntryList& answer) const
{
    for (const ListEntryPtr& entry : *list) {
        NameField field = entry ? nameField(*entry, m_Kind) : NameField{nullptr, nullptr};
        // Songs sharing an id are all served by one answer; ids beyond the chunk are passed over
        // and stay for the next round.
        if (!field.id || *field.id == 0 || !isEmptyText(*field.text) ||
            std::find(ids.begin(), ids.end(), *field.id) == ids.end()) {
            continue;
        }
        ListEntryPtr match;
        for (const ListEntryPtr& answered : *answer) {
            if (answered && answered->entryId != 0 && answered->entryId == *field.id) {
                match = answered;
                break;
            }
        }
        // Asked for 7 and 9 and answered with 7 alone, entries with 7 get the title and those with
        // 9 get id 0, which collect skips.
        if (match && !isEmptyText(match->title)) {
            *field.text = match->title;
        } else {
            *field.id = 0;
            *field.text = TextPtr(new std::string);
        }
    }
}

void EntryDetailHandler::handleDeviceMessage(int32_t deviceId, int32_t kind)
{
    BrowserHandler::handleDeviceMessage(deviceId, kind);
    // Either message can end a wait: the opening of the list or the arrival of the names.
    if (deviceId == m_Device && m_Browser && (kind == MSG_LIST_OPENED || kind == MSG_PICK_LIST_READY)) {
        m_Owner->processPickList();
    }
}

void EntryDetailHandler::handleBrowserLost(const MediumKey& medium)
{
    BrowserHandler::handleBrowserLost(medium);
    // Dropped together with m_Kind, so the next request opens a new browser instead of asking one
    // whose medium is gone.
    if (medium.m_DeviceId == m_Device && medium.m_MediumIndex == m_Medium) {
        dropBrowser();
    }
}

void EntryDetailHandler::handleBrowseFolderChanged() { BrowserHandler::handleBrowseFolderChanged(); }

}}}}
