/*
 * Lists the titles of one playlist from the play tree, while the database cache holds the list of
 * all playlists. update fills that cache, then resolvePlaylist uses it to find the playlist's name
 * and its tree item; until that has succeeded the folder counts as empty. A title's id is its
 * position in the playlist plus one, and the methods that take an id rest on this numbering.
 */
#include "app/media/common/database/DatabasePlaylistContentFolder.h"

#include "app/media/common/EntryRecord.h"
#include "app/media/common/database/Database.h"
#include "lib/media/database/MetadataEntryCache.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/Group.h"
#include "lib/media/playlist/Item.h"
#include "lib/media/playlist/TreeContext.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::common::ipc::RpcBuffer;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

DatabasePlaylistContentFolder::DatabasePlaylistContentFolder(uint32_t playlistId, Database* database,
                                                             uint8_t instance, qrn::media::playlist::TreeContext* tree)
    : DatabaseFolder(database, instance), m_PlaylistId(playlistId), m_Tree(tree)
{
}

void DatabasePlaylistContentFolder::update(bool invalidate)
{
    qrn::media::database::MetadataEntryCache& list = cache();
    // An adopted cache may hold another category, so its type is tested along with its validity. A
    // valid playlist list is kept even when invalidate is set.
    if (list.getTargetType() != Database::Playlist || !list.isDataValid()) {
        if (invalidate) {
            list.invalidate();
        }
        Database::Query all;
        all.init(Database::qc_AllPlaylists, 0, 0, 0);
        m_Database->setupCache(all, list, false, false);
    }
    resolvePlaylist();
}

void DatabasePlaylistContentFolder::resolvePlaylist()
{
    // The old result is dropped first, so every early return below leaves the folder without a
    // playlist and with a count of 0.
    m_Playlist.reset();
    m_PlaylistName.clear();
    if (m_PlaylistId == 0 || m_Tree == nullptr) {
        return;
    }
    if (!cache().getNameFromID(Database::Playlist, m_PlaylistId, m_PlaylistName)) {
        m_PlaylistName.clear();
        return;
    }
    std::vector<uint32_t> ids;
    m_Database->getPlaylistPathBackwards2(m_PlaylistId, ids);
    qrn::media::playlist::Directory* folder = m_Tree->findDirectoryByIdPath(m_Tree->getRoot(), ids);
    if (folder == nullptr) {
        return;
    }
    // The folder is read before the search by name, and the playlist itself before its children
    // are counted or fetched.
    m_Tree->read(folder);
    Item* item = folder->getByName(m_PlaylistName, m_Tree->getSortPredicate());
    // The kind is checked because a name alone may match something else, and the casts to Group
    // elsewhere rely on m_Playlist being a playlist.
    if (item != nullptr && item->getKind() == Item::KindPlaylist) {
        m_Playlist = item;
        m_Tree->read(item);
    }
}

uint32_t DatabasePlaylistContentFolder::getCount() const
{
    return m_Playlist ? static_cast<const Group*>(m_Playlist.get())->getNumItems() : 0;
}

bool DatabasePlaylistContentFolder::indexOf(uint32_t id, int32_t& index) const
{
    // With 3 titles, id 3 gives index 2 and true, while id 0 gives -1 and false. The index is
    // written in either case, so the result decides whether it may be used.
    index = static_cast<int32_t>(id) - 1;
    return id != 0 && id <= getCount();
}

bool DatabasePlaylistContentFolder::writeTrackEntry(uint32_t index, RpcBuffer& reply)
{
    if (index >= getCount()) {
        // The empty record is a final answer, so true is returned and the caller does not go on to
        // fetch.
        writeEmptyTrackEntry(reply);
        return true;
    }
    const Item* child = static_cast<const Group*>(m_Playlist.get())->getChild(index);
    // Index 1 becomes entry id 2 * 4 + 3 = 11; the methods taking a 64-bit entry id undo this with
    // a shift, 11 >> 2 = 2.
    common::writeEntry(static_cast<EntryId>(index + 1) * 4 + 3, child, reply, false);
    return true;
}

bool DatabasePlaylistContentFolder::getIndexOfEntry(uint64_t entryId, int32_t& index)
{
    indexOf(static_cast<uint32_t>(entryId >> 2), index);
    return true;
}

bool DatabasePlaylistContentFolder::containsEntry(uint64_t entryId)
{
    int32_t index = -1;
    return indexOf(static_cast<uint32_t>(entryId >> 2), index);
}

bool DatabasePlaylistContentFolder::writeEntryByID(uint64_t entryId, RpcBuffer& reply)
{
    int32_t index = -1;
    if (indexOf(static_cast<uint32_t>(entryId >> 2), index)) {
        return writeTrackEntry(static_cast<uint32_t>(index), reply);
    }
    writeEmptyTrackEntry(reply);
    return true;
}

uint32_t DatabasePlaylistContentFolder::getNextEntryID(uint32_t entryId)
{
    const uint32_t count = getCount();
    if (count == 0) {
        return 0;
    }
    // The last title wraps to the first: with 3 titles, 3 gives 1, and so does 0. Only an empty
    // playlist yields 0.
    return entryId >= count ? 1 : entryId + 1;
}

uint32_t DatabasePlaylistContentFolder::getPreviousEntryID(uint32_t entryId)
{
    const uint32_t count = getCount();
    if (count == 0) {
        return 0;
    }
    // Both 0 and 1 lead to the last title, as does an id beyond the end.
    return entryId <= 1 || entryId > count ? count : entryId - 1;
}

// Only the level of all playlists moves: to the next (previous) playlist,
// wrapping around to the first (last).
bool DatabasePlaylistContentFolder::gotoPlaylist(uint32_t level, bool backwards)
{
    if (level != Database::qc_AllPlaylists) {
        // At other levels nothing moves, and the step is reported as wrapped.
        return true;
    }
    // The neighbours come from the cache, which must hold the playlist list first.
    update(false);
    uint32_t next = cache().getAdjacentEntryID(m_PlaylistId, backwards);
    const bool wrapped = next == 0;
    if (wrapped) {
        // Asking from 0 gives the first or last playlist. If that is 0 too, resolvePlaylist leaves
        // the folder empty.
        next = cache().getAdjacentEntryID(0, backwards);
    }
    m_PlaylistId = next;
    resolvePlaylist();
    return wrapped;
}

Item* DatabasePlaylistContentFolder::getTreeItem(uint32_t entryId)
{
    int32_t index = -1;
    // The id here is the plain position, not the shifted entry id.
    return indexOf(entryId, index) ? static_cast<const Group*>(m_Playlist.get())->getChild(static_cast<uint32_t>(index))
                                   : nullptr;
}

qrn::media::database::TrackEntry DatabasePlaylistContentFolder::getTrackEntryByID(uint32_t entryId)
{
    qrn::media::database::TrackEntry entry;
    // Id 0 wraps to the largest uint32_t, which fails the range test and gives an empty entry.
    getTrackEntry(entryId - 1, entry);
    return entry;
}

// A title of the playlist carries only its position and its playlist; its
// names come from the play-tree item.
bool DatabasePlaylistContentFolder::getTrackEntry(uint32_t index, qrn::media::database::TrackEntry& entry)
{
    if (index >= getCount()) {
        entry = qrn::media::database::TrackEntry();
        return true;
    }
    // The ids are indexed by category, and only the playlist's place is filled.
    std::vector<uint32_t> ids(6, 0);
    ids[Database::Playlist] = m_PlaylistId;
    entry = qrn::media::database::TrackEntry(index + 1, "", "", nullptr, ids, 0, 0);
    return true;
}

bool DatabasePlaylistContentFolder::containsTrack(const qrn::media::database::TrackEntry& entry)
{
    // Membership is decided by the database with a title query filtered on this playlist, not by
    // the tree item.
    Database::Query query;
    query.m_Result = Database::Title;
    query.push(Database::Playlist, m_PlaylistId);
    return m_Database->matchesQuery(query, entry);
}

}}}}}
