/*
 * Serves the fixed top menu of the database from tables of entry factories, so listing, paging and
 * lookup need no device call and are never pending. Only the range goes to the device: choosing a
 * category stores a selection, and setting the range sends it, which makes the choice a necessary
 * first step.
 */
#include "app/media/app/DbRootBrowser.h"

#include "app/media/app/BrowserUtil.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace {

// The root menu in list order, and the pick-list entries of ids 0 to 4.
ListEntryPtr (*const MENU[DbRootBrowser::ENTRY_COUNT])() = {makePlaylistsCategoryEntry, makeArtistsCategoryEntry,
                                                            makeAlbumsCategoryEntry, makeGenresCategoryEntry,
                                                            makeSongsCategoryEntry};
// Indexed directly by id, so the order is fixed: id 2 gives the artists entry, though artists
// stand at position 1 in the menu.
ListEntryPtr (*const PICKABLE[])() = {makeRootEntry, makePlaylistsCategoryEntry, makeArtistsCategoryEntry,
                                      makeAlbumsCategoryEntry, makeGenresCategoryEntry};

}

DbRootBrowser::DbRootBrowser(DeviceConnection* connection, int32_t part) : m_Connection(connection), m_Part(part) {}

int32_t DbRootBrowser::getListSize()
{
    setOutcome(bo_Done);
    return ENTRY_COUNT;
}

ListEntryList DbRootBrowser::changePath()
{
    setOutcome(bo_Done);
    ListEntryList path(new std::vector<ListEntryPtr>);
    path->push_back(makeRootEntry());
    return path;
}

ListEntryPtr DbRootBrowser::tryGetListItem(int32_t index)
{
    if (index < 0 || index >= ENTRY_COUNT) {
        setOutcome(bo_Failed);
        return ListEntryPtr();
    }
    setOutcome(bo_Done);
    return MENU[index]();
}

// Finds the position by building each menu entry and comparing ids. An id not in the menu gives
// position 0 and still counts as done.
bool DbRootBrowser::idToIndex(int64_t id, int32_t& index)
{
    index = 0;
    for (int32_t p = 0; p < ENTRY_COUNT; ++p) {
        if (MENU[p]()->entryId == id) {
            index = p;
            break;
        }
    }
    setOutcome(bo_Done);
    return true;
}

ListEntryList DbRootBrowser::getPickList(const std::vector<int64_t>& ids)
{
    ListEntryList list(new std::vector<ListEntryPtr>);
    for (int64_t id : ids) {
        // Ids outside the table are skipped, so the result can be shorter than the request and
        // positions need not match.
        if (id >= 0 && id < static_cast<int64_t>(sizeof PICKABLE / sizeof PICKABLE[0])) {
            list->push_back(PICKABLE[id]());
        }
    }
    setOutcome(bo_Done);
    return list;
}

int32_t DbRootBrowser::checkEntry(int32_t type, int64_t id, bool recurse)
{
    // Starts from an empty path, so only a root category with an id up to 255 can build a
    // selection; there is no deeper step from here.
    DatabaseBrowsePath candidate;
    const bool built = candidate.fromCategory(type, id);
    setOutcome(bo_Done);
    return acceptSelection(built, candidate, recurse, m_Selection);
}

bool DbRootBrowser::setRange() { return sendDatabaseRange(m_Connection, m_Part, m_Selection); }

// The fixed menu has no letter index; a null list reported as complete says so and keeps callers
// from waiting.
bool DbRootBrowser::getAlphabeticalIndex(CharacterInfoList& index)
{
    index.reset();
    setOutcome(bo_Done);
    return true;
}

ListEntryList DbRootBrowser::queryCurrentPath() { return changePath(); }

}}}}
