/*
 * Presents a database query as a browsable and playable list, either of categories such as albums
 * or of titles. The query holds the filters, update loads the cache for it, and the load methods
 * fetch rows that the write and get methods later answer from the cache alone, returning false for
 * a row that is not there yet. Switching lists means rewriting the query: expandToTrackView
 * descends to titles and leaves the loading to its caller, while gotoFolder moves to a
 * neighbouring list and reloads at once. m_RootQuery keeps the code that getPath reports.
 */
#include "app/media/common/database/DatabaseTagFolder.h"

#include "app/media/common/EntryId.h"
#include "app/media/common/EntryRecord.h"
#include "lib/media/database/MetadataEntry.h"
#include "lib/media/database/MetadataEntryCache.h"
#include "lib/media/database/TrackEntry.h"
#include "lib/media/demux/LocatorText.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/TreeContext.h"
#include "common/errors/Assert.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::common::ipc::RpcBuffer;
using qrn::media::database::LetterPair;
using qrn::media::database::MetadataEntry;
using qrn::media::database::MetadataEntryExtra;
using qrn::media::database::TrackEntry;

namespace {

// Extra values of an album entry.
const uint32_t EXTRA_COVER_STORED = 0;
const uint32_t EXTRA_ARTIST_NAME = 1;
const uint32_t EXTRA_COVER_FOLDER = 2;
const uint32_t EXTRA_COVER_FILE = 3;
const uint32_t EXTRA_ARTIST_ID = 256;
const uint32_t EXTRA_COVER_LINK = 257;
const uint32_t EXTRA_COVER_LINKED = 258;

uint32_t metadataId(const TrackEntry& entry, uint32_t type)
{
    // A type beyond the end of the list gives 0, which the callers here treat as no category of
    // that type.
    const std::vector<uint32_t>& ids = entry.getMetadataIDs();
    return type < ids.size() ? ids[type] : 0;
}

}  // namespace

DatabaseTagFolder::DatabaseTagFolder(const DatabasePath& path, Database* database, uint8_t instance,
                                     qrn::media::playlist::TreeContext* tree)
    : DatabaseFolder(database, instance), m_RootQuery(path.getQueryCode()), m_Tree(tree),
      m_StopOnCharacterSwitch(true), m_NamesFromFilter(false)
{
    // Sets up the query only; rows and filter names arrive with update or shareResults.
    m_Query.init(path.getQueryCode(), path.getId(0), path.getId(1), path.getId(2));
}

bool DatabaseTagFolder::shareResults(const DatabaseFolder* other)
{
    const DatabaseTagFolder* tag = dynamic_cast<const DatabaseTagFolder*>(other);
    // Sharing needs the same database object and an equal query, but a different cache instance. A
    // null folder or one of another class fails the cast and is refused.
    if (tag == nullptr || tag->m_Database != m_Database || tag->m_Instance == m_Instance || !(tag->m_Query == m_Query) ||
        !tag->m_Cache) {
        return false;
    }
    cache().assign(tag->m_Cache.get());
    // The names are copied because a caller that shares results skips update, which would have
    // looked them up.
    for (int i = 0; i < 3; ++i) {
        m_FilterNames[i] = tag->m_FilterNames[i];
    }
    return true;
}

void DatabaseTagFolder::update(bool invalidate)
{
    qrn::media::database::MetadataEntryCache& list = cache();
    if (invalidate) {
        list.invalidate();
    }
    for (uint32_t i = 0; i < 3; ++i) {
        m_FilterNames[i].clear();
        // A failed lookup leaves an empty name, never a half-written one. The names must be known
        // before setupCache, since the last of them decides the order of the list.
        if (i < m_Query.m_Size &&
            !list.getNameFromID(static_cast<uint8_t>(m_Query.m_Type[i]), m_Query.m_Value[i], m_FilterNames[i])) {
            m_FilterNames[i].clear();
        }
    }
    // The titles of an album without a name keep the database's order;
    // those of a named album are listed by track.
    const bool keepOrder = m_Query.m_Size > 0 && m_FilterNames[m_Query.m_Size - 1].empty();
    m_Database->setupCache(m_Query, list, keepOrder, m_StopOnCharacterSwitch);
    // Setting up the cache drops the choice made by setExtraInfoMode, so that call belongs after
    // update.
    m_NamesFromFilter = false;
}

// Chooses the extra values the list reads by the flags (bit 0 cover, bit 1
// details) and the project's cover mode. A filtered list (the albums of an
// artist) reads only the cover values and names the artist from its filter.
void DatabaseTagFolder::setExtraInfoMode(uint32_t flags)
{
    const bool cover = (flags & 1) != 0;
    const bool details = (flags & 2) != 0;
    const bool filtered = m_Query.m_Size > 0;
    const PSExtraInfoRequest* request = nullptr;
    const auto byMode = [this](const PSExtraInfoRequest* lite, const PSExtraInfoRequest* full) {
        switch (m_Database->getProjectSettings().m_CoverMode) {
        case DatabaseProjectSettings::CoverMode_None: return &Database::AlbumInfoRequestArtist;
        case DatabaseProjectSettings::CoverMode_Lite: return lite;
        case DatabaseProjectSettings::CoverMode_Full: return full;
        // The cast gives this return the same type as the others, which a lambda without a
        // declared return type requires.
        default: return static_cast<const PSExtraInfoRequest*>(nullptr);
        }
    };
    // Flags 3 on an unfiltered list request everything; on a filtered one they request the cover
    // values and take the artist from the filter. Flags 2 on a filtered list request nothing and
    // still name the artist that way. Flags 0 leave the request null.
    if (details && !filtered) {
        request = cover ? byMode(&Database::AlbumInfoRequestCFLiteAll, &Database::AlbumInfoRequestCFFullAll)
                        : byMode(&Database::AlbumInfoRequestArtist, &Database::AlbumInfoRequestArtist);
        m_NamesFromFilter = false;
    } else if (cover) {
        request = byMode(&Database::AlbumInfoRequestCFLiteCover, &Database::AlbumInfoRequestCFFullCover);
        m_NamesFromFilter = details;
    } else {
        m_NamesFromFilter = details;
    }
    cache().setExtraInfoRequest(request);
}

uint32_t DatabaseTagFolder::rowOf(uint64_t entryId) const
{
    // Category ids are row ids already. A title id carries 3 in its two low bits above which the
    // row sits: 51 gives row 12, while 50 gives 0, meaning no row.
    if (!listsTitles()) {
        return static_cast<uint32_t>(entryId);
    }
    return (entryId & 3) == 3 ? static_cast<uint32_t>(entryId >> 2) : 0;
}

// The returned entry is dropped; the call is made to bring the row into the cache, where
// writeEntry and getEntryName look for it.
void DatabaseTagFolder::loadEntry(uint32_t index) { cache().getEntry(index); }

void DatabaseTagFolder::loadTrackEntry(uint32_t index) { cache().getTrackEntry(index); }

bool DatabaseTagFolder::loadIndexOfEntry(uint64_t entryId)
{
    // The index itself is not needed here: the lookup leaves its answer in the cache for
    // getIndexOfEntry.
    int32_t index = -1;
    return cache().getIndexFromEntryID(rowOf(entryId), index, true);
}

void DatabaseTagFolder::loadEntryDetails(const std::vector<uint64_t>& entryIds)
{
    std::vector<uint32_t> rows;
    for (uint64_t id : entryIds) {
        // Ids that belong to no row of this list are left out of the request.
        if (const uint32_t row = rowOf(id)) {
            rows.push_back(row);
        }
    }
    cache().getEntryDetails(rows);
}

void DatabaseTagFolder::stepJumpList()
{
    // Works on an existing cache only; a folder that has none has no jump list to build.
    if (m_Cache) {
        m_Cache->stepCreateJumpTarget();
    }
}

uint32_t DatabaseTagFolder::getLetterMatchingIndexes(LetterPair* out, uint32_t count, bool restart)
{
    // Without valid data there are no letters to report, and the output array stays untouched.
    if (!m_Cache || !m_Cache->isDataValid()) {
        return 0;
    }
    return m_Cache->getLetterMatchingIndexes(out, count, restart);
}

bool DatabaseTagFolder::isJumpListPending() const { return m_Cache && m_Cache->isJumpListPending(); }

bool DatabaseTagFolder::getEntryName(uint32_t index, std::string& name, uint32_t& id)
{
    // False says that the row is not cached, not that it does not exist; loadEntry has to come
    // first.
    if (!m_Cache || !m_Cache->isIndexCached(index)) {
        return false;
    }
    const MetadataEntry entry = m_Cache->getEntry(index);
    name = entry.getName();
    id = entry.getEntryID();
    return true;
}

bool DatabaseTagFolder::writeEntry(uint32_t index, RpcBuffer& reply)
{
    // Checked before the first store, so a refused call leaves the reply as it was.
    if (!m_Cache || !m_Cache->isIndexCached(index)) {
        return false;
    }
    writeCategoryRecord(m_Cache->getEntry(index), reply);
    return true;
}

bool DatabaseTagFolder::writeTrackEntry(uint32_t index, RpcBuffer& reply)
{
    if (!m_Cache || !m_Cache->isIndexCached(index)) {
        return false;
    }
    writeTitleRecord(m_Cache->getTrackEntry(index), reply);
    return true;
}

bool DatabaseTagFolder::getIndexOfEntry(uint64_t entryId, int32_t& index)
{
    const uint32_t row = rowOf(entryId);
    // Set first because the result of the lookup below is not checked: -1 stands for not in the
    // list.
    index = -1;
    if (row == 0) {
        // No row of this list has that id: answered, not found.
        return true;
    }
    // False asks the caller to run loadIndexOfEntry and try again.
    if (!m_Cache || !m_Cache->isIndexOfEntryCached(row)) {
        return false;
    }
    // A cached "not in the list" is an answer too (index -1): were it taken
    // for a miss, every completion would start the same lookup again.
    m_Cache->getIndexFromEntryID(row, index, true);
    return true;
}

// Without a cache the answer is true, although writeEntryByID then still returns false.
bool DatabaseTagFolder::isEntryCached(uint64_t entryId) { return !m_Cache || m_Cache->isEntryCached(rowOf(entryId)); }

bool DatabaseTagFolder::containsEntry(uint64_t entryId)
{
    const uint32_t row = rowOf(entryId);
    // Being cached is not enough: the entry found must carry the id that was asked for. Row 0 is
    // refused beforehand, so that an empty entry cannot match it.
    return row != 0 && m_Cache && m_Cache->isEntryCached(row) && m_Cache->getEntryByID(row).getEntryID() == row;
}

bool DatabaseTagFolder::writeEntryByID(uint64_t entryId, RpcBuffer& reply)
{
    const uint32_t row = rowOf(entryId);
    if (!m_Cache || !m_Cache->isEntryCached(row)) {
        return false;
    }
    if (listsTitles()) {
        writeTitleRecord(m_Cache->getEntryByID(row), reply);
    } else {
        writeCategoryRecord(m_Cache->getEntryDetail(row), reply);
    }
    return true;
}

uint32_t DatabaseTagFolder::getCount() const { return m_Cache ? m_Cache->getEntryCount() : 0; }

DatabasePath DatabaseTagFolder::getPath() const
{
    // Slots beyond the query's filters stay 0.
    uint32_t ids[3] = {0, 0, 0};
    for (uint32_t i = 0; i < m_Query.m_Size && i < 3; ++i) {
        ids[i] = m_Query.m_Value[i];
    }
    return DatabasePath(m_RootQuery, ids[0], ids[1], ids[2]);
}

// Writes ten fields in the same order and types as writeTitleRecord. Nothing in the reply marks a
// field as absent, so every branch has to store its empty string or 0.
void DatabaseTagFolder::writeCategoryRecord(const MetadataEntry& entry, RpcBuffer& reply)
{
    const MetadataEntryExtra* extra = entry.getExtra();
    reply.storeInt(ENTRY_FLAGS_FOLDER);
    reply.storeInt64(entry.getEntryID());
    reply.storeString(entry.getName());
    reply.storeString(entry.getName());
    reply.storeInt(0);
    reply.storeString("");
    reply.storeInt(0);
    // In a list filtered by artist 7 each record gets that artist's name and the id 7, without any
    // extra values having been read for it.
    if (m_NamesFromFilter && m_Query.m_Size > 0) {
        reply.storeString(m_FilterNames[m_Query.m_Size - 1]);
        reply.storeInt(static_cast<int32_t>(m_Query.m_Value[m_Query.m_Size - 1]));
    } else if (extra != nullptr) {
        reply.storeString(extra->getStringValue(EXTRA_ARTIST_NAME));
        reply.storeInt(extra->getIntValue(EXTRA_ARTIST_ID));
    } else {
        reply.storeString("");
        reply.storeInt(0);
    }
    std::string cover;
    // A cover stored in the database wins over a linked one; with neither, the id is empty.
    if (extra != nullptr && extra->getIntValue(EXTRA_COVER_STORED) != 0) {
        cover = makeDatabaseCoverId(m_Database->getName(), entry);
    } else if (extra != nullptr && extra->getIntValue(EXTRA_COVER_LINKED) != 0) {
        cover = makeCoverLinkId(extra->getStringValue(EXTRA_COVER_LINK), extra->getStringValue(EXTRA_COVER_FOLDER),
                                extra->getStringValue(EXTRA_COVER_FILE));
    }
    reply.storeString(cover);
}

void DatabaseTagFolder::writeTitleRecord(const TrackEntry& entry, RpcBuffer& reply)
{
    reply.storeInt(ENTRY_FLAGS_FILE | readabilityFlags(entry.getReadability()));
    reply.storeInt64(static_cast<int64_t>(makeEntryId(static_cast<int32_t>(entry.getEntryID()))));
    reply.storeString(entry.getFileName());
    reply.storeString(entry.getTitle());
    reply.storeInt(0);
    reply.storeString("");
    // The album id takes the slot that a category record fills with 0; the artist id sits in the
    // same slot in both records.
    reply.storeInt(static_cast<int32_t>(metadataId(entry, Database::Album)));
    reply.storeString("");
    reply.storeInt(static_cast<int32_t>(metadataId(entry, Database::Artist)));
    reply.storeString("");
}

std::string DatabaseTagFolder::makeCoverLinkId(const std::string& link, const std::string& folder,
                                               const std::string& file)
{
    // Both parts are required, even though the picture-file form below uses only the folder.
    if (folder.empty() || file.empty()) {
        return std::string();
    }
    std::string prefix;
    std::string rest;
    qrn::media::demux::splitLocatorPrefix(link, prefix, rest);
    // The link counts as a chain only with at least one character after "F/", so "F/" alone is
    // treated as a file name. Folder and name are joined without adding a separator.
    if (rest.size() < 3 || rest.compare(0, 2, "F/") != 0) {
        // A cover picture file: the rest is its name.
        return "COVER#" + prefix + folder + rest;
    }
    // For the rest "F/abc" the chain is "abc". If it amounts to a plain range, the id carries that
    // range; otherwise it carries the chain itself, set off from the file path by "|".
    const std::string chain = rest.substr(2);
    std::string range;
    if (qrn::media::demux::getPlainRange(chain, range)) {
        return "COVER#" + prefix + "RANGE#" + range + "#" + folder + file;
    }
    return "COVER#" + prefix + "MEDIA#F#" + chain + "|" + folder + file;
}

bool DatabaseTagFolder::isSwitchedToTrackView() const
{
    // Compares what the root code lists with what the query lists now. expandToTrackView moves the
    // root code along with the query, so a list it has expanded does not count as switched.
    Database::Query own;
    own.init(m_RootQuery, 0, 0, 0);
    return m_Query.m_Result != own.m_Result;
}

// Descends from the category list to its titles: at each level the
// entry's own category (or the first entry of the list) becomes a filter.
void DatabaseTagFolder::expandToTrackView(const TrackEntry* entry)
{
    QRN_ASSERT_FATAL(m_Query.m_Result != Database::Playlist && "m_Query.m_Result != Database::Playlist");
    // Builds the query anew from the root code, which also undoes a switch to the title view. Only
    // the query changes in this method: the cache still holds the old list until the caller runs
    // update or shareResults.
    m_Query.init(m_RootQuery, m_Query.m_Value[0], m_Query.m_Value[1], m_Query.m_Value[2]);
    while (m_Query.m_Result != Database::Title) {
        uint32_t id = entry != nullptr ? metadataId(*entry, m_Query.m_Result) : 0;
        if (id == 0) {
            // Taken when no title is given or the title has no category of this type.
            id = m_Database->getNextEntry(m_Query, 0).getEntryID();
        }
        m_Query.push(m_Query.m_Result, id);
        // Root code and filters advance together, so getPath names the deeper list afterwards.
        m_RootQuery = Database::getDescendingQuery(m_RootQuery);
        m_Query.init(m_RootQuery, m_Query.m_Value[0], m_Query.m_Value[1], m_Query.m_Value[2]);
    }
}

uint32_t DatabaseTagFolder::getNextEntryID(uint32_t entryId) { return cache().getAdjacentEntryID(entryId, false); }

// Starting from 0 gives the last entry, just as getNextEntryID(0) gives the first.
uint32_t DatabaseTagFolder::getPreviousEntryID(uint32_t entryId) { return cache().getAdjacentEntryID(entryId, true); }

uint32_t DatabaseTagFolder::typeAtDepth(uint32_t depth) const
{
    // With two filters, depths 0 and 1 give the types of those filters, and depth 2 gives the type
    // the list itself shows.
    return depth < m_Query.m_Size ? m_Query.m_Type[depth] : m_Query.m_Result;
}

// Climbs the filters above the level to the first that has a sibling, takes
// it, and descends to the first (last) list below it: the next (previous)
// list at the same depth. Without a sibling up to the level the step wraps
// around to the first (last) list of the level.
bool DatabaseTagFolder::gotoFolder(uint32_t level, bool backwards)
{
    const uint32_t base = Database::Query::getFilterCount(level);
    // The walk is done on a copy, because typeAtDepth must keep reading the types of the unchanged
    // query.
    Database::Query q = m_Query;
    bool wrapped = true;
    // Example with a level of no filters and the current filters {3, 7}: look for the sibling
    // after 7 under 3; if there is none, look for the one after 3, say 4, and stop there. The loop
    // below then adds the first entry under 4. A level as deep as the list itself skips this loop
    // and reports a wrap.
    while (q.m_Size > base) {
        const uint32_t value = q.m_Value[q.m_Size - 1];
        q.pop();
        const MetadataEntry sibling =
            backwards ? m_Database->getPreviousEntry(q, value) : m_Database->getNextEntry(q, value);
        if (sibling.getEntryID() > 0) {
            q.push(q.m_Result, sibling.getEntryID());
            // The type has to be set by hand after a push, so that the next lookup searches the
            // right kind of entry.
            q.m_Result = typeAtDepth(q.m_Size);
            wrapped = false;
            break;
        }
    }
    // Refills the filters down to the old depth. If a level has no entries, id 0 is pushed and the
    // depth is still reached.
    while (q.m_Size < m_Query.m_Size) {
        const MetadataEntry first = backwards ? m_Database->getPreviousEntry(q, 0) : m_Database->getNextEntry(q, 0);
        q.push(q.m_Result, first.getEntryID());
        q.m_Result = typeAtDepth(q.m_Size);
    }
    m_Query = q;
    // Loads names and rows of the new list, so a caller can ask for its entries right away.
    update(false);
    return wrapped;
}

qrn::media::playlist::Item* DatabaseTagFolder::getTreeItem(uint32_t entryId)
{
    const TrackEntry entry = cache().getEntryByID(entryId);
    // An entry that comes back with another id means that the title was not found.
    if (entryId == 0 || entry.getEntryID() != entryId || m_Tree == nullptr) {
        return nullptr;
    }
    std::vector<uint32_t> ids;
    // The database supplies the directory path as ids, which are followed from the root of the
    // play tree.
    m_Database->getPlaylistPathBackwards1(entryId, ids);
    qrn::media::playlist::Directory* folder = m_Tree->findDirectoryByIdPath(m_Tree->getRoot(), ids);
    if (folder == nullptr) {
        return nullptr;
    }
    // The directory must be read before its entries can be searched by file name.
    m_Tree->read(folder);
    return folder->getByName(entry.getFileName(), m_Tree->getSortPredicate());
}

TrackEntry DatabaseTagFolder::getTrackEntryByID(uint32_t entryId) { return cache().getEntryByID(entryId); }

bool DatabaseTagFolder::getIndexFromEntryID(uint32_t entryId, int32_t& index)
{
    // Takes the row id as it is, not the shifted form that getIndexOfEntry decodes, and may query
    // instead of answering from the cache alone.
    return cache().getIndexFromEntryID(entryId, index, true);
}

bool DatabaseTagFolder::getNameFromID(uint32_t type, uint32_t entryId, std::string& name)
{
    return cache().getNameFromID(static_cast<uint8_t>(type), entryId, name);
}

// A title of a playlist is never one of a tag list.
bool DatabaseTagFolder::containsTrack(const TrackEntry& entry)
{
    return m_Database->matchesQuery(m_Query, entry) && metadataId(entry, Database::Playlist) == 0;
}

bool DatabaseTagFolder::getTrackEntry(uint32_t index, TrackEntry& entry)
{
    // On false the caller's entry keeps its old content; loadTrackEntry brings the row in.
    if (!m_Cache || !m_Cache->isIndexCached(index)) {
        return false;
    }
    entry = m_Cache->getTrackEntry(index);
    return true;
}

}}}}}
