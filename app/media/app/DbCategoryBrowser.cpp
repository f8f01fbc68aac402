/*
 * Turns the rows of an opened database category list into list entries and translates between
 * entry ids and the bare database indexes the device works with. The level given at construction
 * fixes the entry type, record kind and id encoder for the browser's lifetime. The detail mode
 * sent when the base class opens the list also selects how single entries are fetched and parsed
 * here.
 */
#include "app/media/app/DbCategoryBrowser.h"

#include "app/media/app/DeviceCommand.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;

namespace {

int64_t noEntryId(int32_t) { return 0; }

const int32_t ENTRY_PENDING = 1;

}

MetadataType categoryToMetadataType(int32_t level)
{
    switch (level) {
    case dl_AllArtists:
    case dl_GenreArtists: return {ListEntry::ARTIST_FOLDER, 33, entryIdFromArtist};
    case dl_AllAlbums:
    case dl_ArtistAlbums:
    case dl_GenreArtistAlbums: return {ListEntry::ALBUM_FOLDER, 34, entryIdFromAlbum};
    case dl_AllGenres: return {ListEntry::GENRE_FOLDER, 37, entryIdFromGenre};
    case dl_AllPlaylists: return {ListEntry::PLAYLIST, 32, entryIdFromPlaylist};
    default: return {ListEntry::FOLDER, 4, noEntryId};
    }
}

DbCategoryBrowser::DbCategoryBrowser(DeviceConnection* connection, int32_t slot, int32_t part, int32_t level,
                                     int32_t index1, int32_t index2, int32_t index3, int32_t detailMode)
    : DbListBrowser(connection, slot, part, DatabaseBrowsePath(level, index1, index2, index3)),
      m_DetailMode(detailMode), m_Metadata(categoryToMetadataType(level))
{
}

// In detail mode callEntry sets the outcome and leaves the reply at the start of the record.
// Otherwise the reply is a status, an index and a name, read before the check so that hasError
// also catches a reply that ends early.
ListEntryPtr DbCategoryBrowser::tryGetListItem(int32_t position)
{
    RpcBuffer reply;
    if (m_DetailMode != 0) {
        if (!callEntry(c_DbGetFolderEntry, position, reply)) {
            return ListEntryPtr();
        }
        return buildDatabaseListEntry(reply, m_Metadata.entryKind, m_Metadata.encoder);
    }
    const int64_t value = position;
    const bool answered = callSlotCommand(c_DbGetEntry, &value, false, reply);
    const int32_t status = reply.getInt();
    const int32_t index = reply.getInt();
    const std::string name = reply.getString();
    if (!answered || status != 0 || reply.hasError()) {
        // {0} alone: the slot has no list; only status 1 is pending.
        setOutcome(answered && status == ENTRY_PENDING ? bo_Pending : bo_Failed);
        return ListEntryPtr();
    }
    setOutcome(bo_Done);
    return makePathEntry(name.c_str(), m_Metadata.encoder(index), m_Metadata.listEntryType);
}

// The device is asked by bare index, so the type part of the id is dropped first.
bool DbCategoryBrowser::idToIndex(int64_t id, int32_t& position)
{
    return lookUpId(entryIndexOf(id), position);
}

ListEntryList DbCategoryBrowser::getPickList(const std::vector<int64_t>& ids)
{
    std::vector<int64_t> keys;
    for (int64_t id : ids) {
        // Keeps an id only if encoding its index again gives the same id. A song id in an album
        // list fails this, as its index would otherwise name an unrelated album.
        if (m_Metadata.encoder(entryIndexOf(id)) == id) {
            keys.push_back(entryIndexOf(id));
        }
    }
    return requestPickList(keys);
}

// Pick-list records have the same layout as the detailed entries, whatever the detail mode.
ListEntryPtr DbCategoryBrowser::readPickEntry(RpcBuffer& reply)
{
    return buildDatabaseListEntry(reply, m_Metadata.entryKind, m_Metadata.encoder);
}

}}}}
