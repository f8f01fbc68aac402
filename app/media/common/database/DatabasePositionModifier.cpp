/*
 * Moves a playing position through database lists, in list order or shuffled. updateRoot sets the
 * range and makes or drops the shuffler; setPosition or a step method picks the title;
 * getCurrentItem reads it into m_Track; finishModification derives from m_Track the list that
 * holds it; publish copies the outcome for the readers. That order matters, because the later
 * calls work on what the earlier ones left in the members. Ordered play is led by m_EntryId, a mix
 * by m_ListIndex, from which getCurrentItem derives the entry id anew.
 */
#include "app/media/common/database/DatabasePositionModifier.h"

#include <chrono>

#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabaseFolder.h"
#include "common/errors/Assert.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/Shuffle.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::common::ipc::RpcBuffer;
using qrn::media::database::Shuffle;
using qrn::media::database::TrackEntry;

DatabasePositionModifier::DatabasePositionModifier()
    : m_EntryId(0), m_ListIndex(0), m_RootQuery(0), m_RefreshPending(false), m_ShuffleIndexPending(false),
      m_PublishedEntryId(0), m_PublishedRootQuery(0), m_PublishedValid(false), m_PublishedJumpListPending(false),
      m_PublishedRefreshPending(false)
{
}

// Defined here, not in the header, because the unique_ptr members need the complete folder and
// shuffler types, which the header only forward-declares.
DatabasePositionModifier::~DatabasePositionModifier() = default;

// ---------------------------------------------------------------- task thread

void DatabasePositionModifier::markDirty()
{
    // The flag reaches the working half through the next prepareModification. Without a published
    // position there is no list to refresh, so the call does nothing.
    if (m_PublishedValid) {
        m_PublishedRefreshPending = true;
    }
}

void DatabasePositionModifier::publish()
{
    // This is how a reset becomes visible: reset touches the working half only, and the next
    // publish finds no play folder and clears the copy.
    if (!m_PlayFolder) {
        clearPublished();
        return;
    }
    m_PublishedValid = true;
    m_PublishedFolderPath = m_PlayFolder->getPath();
    m_PublishedListPath = m_CurrentListPath;
    // The id comes from the track, not from m_EntryId, so a step shows here only after
    // getCurrentItem has read its title.
    m_PublishedEntryId = m_Track.getEntryID();
    m_PublishedRootQuery = m_RootQuery;
    m_PublishedJumpListPending = isJumpListPending();
    // The play folder names its own n filters; the slots after them come from finishModification,
    // which stores each name at the depth of its filter. With n = 1 and a list path of two
    // filters, name 0 is the folder's and name 1 is m_ListNames[1].
    const uint32_t n = Database::Query::getFilterCount(m_PublishedFolderPath.getQueryCode());
    for (uint32_t i = 0; i < 3; ++i) {
        m_PublishedNames[i] = i < n ? m_PlayFolder->getFilterName(i) : m_ListNames[i];
    }
    m_PublishedRefreshPending = m_RefreshPending;
}

void DatabasePositionModifier::clearPublished()
{
    m_PublishedFolderPath.clear();
    m_PublishedListPath.clear();
    for (std::string& name : m_PublishedNames) {
        name.clear();
    }
    m_PublishedEntryId = 0;
    m_PublishedRootQuery = 0;
    m_PublishedValid = false;
    m_PublishedJumpListPending = false;
    m_PublishedRefreshPending = false;
}

DatabasePath DatabasePositionModifier::getPublishedRange() const
{
    // Joins the root's query code with the ids of the list being played, which may have more
    // filters than the root uses.
    return DatabasePath(m_PublishedRootQuery, m_PublishedFolderPath.getId(0), m_PublishedFolderPath.getId(1),
                        m_PublishedFolderPath.getId(2));
}

void DatabasePositionModifier::writeState(RpcBuffer& buffer) const
{
    // Unlike writeListPath this writes without a published position too; both integers are then 0.
    buffer.storeInt(static_cast<int32_t>(m_PublishedRootQuery));
    m_PublishedFolderPath.store(buffer);
    buffer.storeInt(static_cast<int32_t>(m_PublishedEntryId));
}

void DatabasePositionModifier::writeListPath(RpcBuffer& reply) const
{
    if (!m_PublishedValid) {
        return;
    }
    m_PublishedListPath.store(reply);
    const uint32_t n = Database::Query::getFilterCount(m_PublishedListPath.getQueryCode());
    for (uint32_t i = 0; i < n && i < 3; ++i) {
        reply.storeString(m_PublishedNames[i]);
    }
}

// ---------------------------------------------------------------- worker

std::unique_ptr<DatabaseFolder> DatabasePositionModifier::createFolder(const DatabasePath& path,
                                                                       DatabaseFolder* previous, Database* database,
                                                                       uint8_t instance,
                                                                       qrn::media::playlist::TreeContext* tree)
{
    if (path.getQueryCode() != Database::qc_AllPlaylists) {
        return DatabaseFolder::create(path, previous, database, instance, tree);
    }
    // The list of all playlists plays its first playlist's titles.
    std::unique_ptr<DatabaseFolder> folder =
        DatabaseFolder::create(DatabasePath(Database::qc_PlaylistTitles, 0, 0, 0), previous, database, instance, tree);
    // The folder was created with playlist id 0, so it has to be moved on once before it stands on
    // a playlist.
    folder->gotoNextFolder(Database::qc_AllPlaylists);
    return folder;
}

void DatabasePositionModifier::makeShuffler()
{
    const uint64_t seed = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    m_Shuffler.reset(new Shuffle(seed, SHUFFLE_HISTORY, SHUFFLE_TICK_LIMIT, SHUFFLE_RECENT));
    // The count is that of the loaded list, so the play folder must exist and be updated before
    // this runs.
    m_Shuffler->setEntryCount(m_PlayFolder->getCount());
    m_RefreshPending = false;
}

void DatabasePositionModifier::updateRoot(const DatabasePath& range, bool mix, Database* database,
                                          qrn::media::playlist::TreeContext* tree)
{
    // Taken before anything changes the shuffler: had and mix together tell apart leaving a mix,
    // staying in order, entering a mix and staying in one.
    const bool had = hasShuffle();
    m_RootQuery = range.getQueryCode();
    QRN_ASSERT_FATAL(Database::Query::isQueryValid(m_RootQuery) && "Database::Query::isQueryValid(m_RootQuery)");
    if (!mix) {
        if (had && m_PlayFolder) {
            // Play goes on in the current title's own list, in order.
            if (m_EntryId == 0) {
                // No title chosen yet: take the first of the list, so that the descent below has a
                // title to follow.
                m_EntryId = m_PlayFolder->getNextEntryID(0);
            }
            // The track has to be read before expandToTrackView, which narrows the list by the
            // track's own category ids; update then loads the narrowed list.
            m_Track = m_PlayFolder->getTrackEntryByID(m_EntryId);
            m_PlayFolder->expandToTrackView(&m_Track);
            m_PlayFolder->update(m_RefreshPending);
            m_Shuffler.reset();
            m_ShuffleIndexPending = false;
            dropStepBackFolder();
        } else if (!had && m_RefreshPending) {
            // In order before and after: the lists stay, and their caches are reloaded only
            // because a refresh was asked for.
            if (m_PlayFolder) {
                m_PlayFolder->update(true);
            }
            if (m_StepBackFolder) {
                m_StepBackFolder->update(true);
            }
        }
        m_RefreshPending = false;
        return;
    }
    if (m_PlayFolder) {
        const DatabasePath path = m_PlayFolder->getPath();
        // Entering a mix from ordered play: the current title still has to be reported to the
        // shuffler, which applyPendingShuffleIndex does before the next pick.
        if (!had) {
            m_ShuffleIndexPending = true;
        }
        // The same list with nothing to refresh is kept as it is, and an existing shuffler goes on
        // with its history.
        if (path == range && path.getExtra() == range.getExtra() && !m_RefreshPending) {
            if (!had) {
                makeShuffler();
            }
            return;
        }
        m_ShuffleIndexPending = true;
    }
    // A mix of a new list: all titles the range leads to.
    dropStepBackFolder();
    std::unique_ptr<DatabaseFolder> folder =
        DatabaseFolder::create(range, m_PlayFolder.get(), database, PLAY_INSTANCE, tree);
    // The old folder was handed to create as the previous one, so it is replaced only now, after
    // that call has returned.
    m_PlayFolder = std::move(folder);
    m_PlayFolder->switchToTrackView();
    m_PlayFolder->setStopOnCharacterSwitch(false);
    m_PlayFolder->update(m_RefreshPending);
    // An existing shuffler is kept and only told the new size, which is known once update has
    // loaded the list.
    if (had) {
        m_Shuffler->setEntryCount(m_PlayFolder->getCount());
    }
    m_RefreshPending = false;
    if (!had) {
        makeShuffler();
    }
}

void DatabasePositionModifier::applyPendingShuffleIndex()
{
    if (!m_ShuffleIndexPending) {
        return;
    }
    // Stays -1 unless the track is found. The pending flag is cleared either way, so a title
    // outside the new list is looked up just once.
    int32_t index = -1;
    if (m_Track.getEntryID() != 0 && m_PlayFolder->containsTrack(m_Track) &&
        m_PlayFolder->getIndexFromEntryID(m_Track.getEntryID(), index) && index >= 0) {
        // The title that was playing counts as played in the new mix.
        m_ListIndex = static_cast<uint32_t>(index);
        m_Shuffler->setCurrentIndex(m_ListIndex);
    }
    m_ShuffleIndexPending = false;
}

void DatabasePositionModifier::limitListIndex()
{
    // With 40 titles an index of 45 becomes 39. An empty list leaves the index alone, as count - 1
    // would overflow.
    const uint32_t count = m_PlayFolder->getCount();
    if (count > 0 && m_ListIndex >= count) {
        m_ListIndex = count - 1;
    }
}

void DatabasePositionModifier::stepNext()
{
    if (!m_PlayFolder) {
        return;
    }
    // An answer of 0 means the end of this list.
    m_EntryId = m_PlayFolder->getNextEntryID(m_EntryId);
    int wraps = 0;
    // The end of a list goes on with the next list of the range's level;
    // a range whose lists are all empty ends after the second wrap.
    while (m_EntryId == 0) {
        // If the root is the played list itself, the folder wraps at once and the same list starts
        // over. Two wraps are needed to see all lists: from the second of three empty ones the
        // loop tries the third, wraps to the first, passes the second and third again, and stops
        // on wrapping back to the first.
        const bool wrapped = m_PlayFolder->gotoNextFolder(m_RootQuery);
        m_EntryId = m_PlayFolder->getNextEntryID(0);
        if (wrapped && ++wraps >= 2) {
            break;
        }
    }
}

void DatabasePositionModifier::stepPrevious()
{
    // While a step-back folder exists it is the one that moves, so the title view of the mix stays
    // loaded and in place.
    DatabaseFolder* folder = m_StepBackFolder ? m_StepBackFolder.get() : m_PlayFolder.get();
    if (folder == nullptr) {
        return;
    }
    m_EntryId = folder->getPreviousEntryID(m_EntryId);
    int wraps = 0;
    while (m_EntryId == 0) {
        const bool wrapped = folder->gotoPreviousFolder(m_RootQuery);
        m_EntryId = folder->getPreviousEntryID(0);
        if (wrapped && ++wraps >= 2) {
            break;
        }
    }
}

void DatabasePositionModifier::stepNextShuffled()
{
    // A step forward ends the walk back in database order; a later one starts from a fresh folder.
    dropStepBackFolder();
    if (!m_Shuffler) {
        return;
    }
    applyPendingShuffleIndex();
    if (!m_Shuffler->pickNext(m_ListIndex)) {
        // An empty title view: no title.
        m_EntryId = 0;
        return;
    }
    // The picked index is kept inside the list before getCurrentItem reads the title at it.
    limitListIndex();
}

void DatabasePositionModifier::stepPreviousShuffled(Database* database, qrn::media::playlist::TreeContext* tree)
{
    if (!m_Shuffler) {
        return;
    }
    applyPendingShuffleIndex();
    if (m_Shuffler->pickPrevious(m_ListIndex)) {
        limitListIndex();
        return;
    }
    // The history is used up: back in database order through the current
    // title's own list.
    if (!m_StepBackFolder && m_PlayFolder->isSwitchedToTrackView() &&
        m_PlayFolder->getPath().getQueryCode() != Database::qc_AllPlaylists) {
        // Loaded first because getTrackEntry answers from cached rows only. If no title comes
        // back, the walk starts from the last entry of the played list.
        TrackEntry title;
        m_PlayFolder->loadTrackEntry(m_ListIndex);
        m_PlayFolder->getTrackEntry(m_ListIndex, title);
        m_EntryId = title.getEntryID() != 0 ? title.getEntryID() : m_PlayFolder->getPreviousEntryID(0);
        // A cache instance of its own keeps this list apart from the played one. expandToTrackView
        // then narrows it to the title's categories, and update loads it.
        m_StepBackFolder = DatabaseFolder::create(m_PlayFolder->getPath(), nullptr, database, STEP_BACK_INSTANCE, tree);
        m_StepBackFolder->expandToTrackView(&title);
        m_StepBackFolder->update(false);
    }
    // Moves the step-back folder if there is one, otherwise the play folder itself.
    stepPrevious();
    const uint32_t count = m_PlayFolder->getCount();
    int32_t index = -1;
    // In a mix getCurrentItem goes by the list index, so the id just found must be turned into its
    // place in the played list.
    if (m_PlayFolder->getIndexFromEntryID(m_EntryId, index) && index >= 0) {
        m_ListIndex = static_cast<uint32_t>(index);
    } else if (count > 0) {
        // The title is not in the played list: go one place back and wrap at the start. With 10
        // titles, index 4 becomes 3, and 0 or 11 becomes 9.
        m_ListIndex = m_ListIndex == 0 || m_ListIndex > count ? count - 1 : m_ListIndex - 1;
    }
    // Later picks go on from this title.
    m_Shuffler->setCurrentIndex(m_ListIndex);
}

void DatabasePositionModifier::setPosition(Database* database, const DatabasePath& path, uint32_t entryId,
                                           qrn::media::playlist::TreeContext* tree,
                                           const DatabaseFolder* browserFolder)
{
    // A new starting point is chosen here, so the title that played before is no longer reported
    // to the shuffler.
    m_ShuffleIndexPending = false;
    // In a mix the path is not used: updateRoot has already loaded the list, and only the place in
    // it changes. Entry id 0 lets the shuffler choose.
    if (m_Shuffler) {
        if (entryId == 0) {
            stepNextShuffled();
            return;
        }
        m_EntryId = entryId;
        int32_t index = -1;
        if (m_PlayFolder->getIndexFromEntryID(entryId, index) && index >= 0) {
            m_ListIndex = static_cast<uint32_t>(index);
            m_Shuffler->setCurrentIndex(m_ListIndex);
        }
        return;
    }
    std::unique_ptr<DatabaseFolder> folder = createFolder(path, m_PlayFolder.get(), database, PLAY_INSTANCE, tree);
    m_PlayFolder = std::move(folder);
    // Without a title to follow, the descent takes the first category at each level. It must come
    // before shareResults, which compares the final queries.
    m_PlayFolder->expandToTrackView(nullptr);
    m_PlayFolder->setStopOnCharacterSwitch(false);
    // A browser showing the same list lends its cache.
    if (!m_PlayFolder->shareResults(browserFolder)) {
        m_PlayFolder->update(false);
    }
    m_PlayFolder->setExtraInfoMode(0);
    // Entry id 0 starts at the first title, which needs the list loaded or shared above.
    m_EntryId = entryId != 0 ? entryId : m_PlayFolder->getNextEntryID(0);
}

qrn::media::playlist::Item* DatabasePositionModifier::getCurrentItem()
{
    if (!m_PlayFolder) {
        return nullptr;
    }
    if (m_Shuffler) {
        // This is the state stepNextShuffled leaves when the shuffler has nothing to pick.
        if (m_EntryId == 0 && m_PlayFolder->getCount() == 0) {
            m_Track = TrackEntry();
            return nullptr;
        }
        // The row must be loaded first, as getTrackEntry does not fetch a missing one.
        m_PlayFolder->loadTrackEntry(m_ListIndex);
        m_PlayFolder->getTrackEntry(m_ListIndex, m_Track);
        m_EntryId = m_Track.getEntryID();
    } else {
        m_Track = m_EntryId != 0 ? m_PlayFolder->getTrackEntryByID(m_EntryId) : TrackEntry();
    }
    return m_EntryId != 0 ? m_PlayFolder->getTreeItem(m_EntryId) : nullptr;
}

// The title list that holds the current title: in a mix over a title view,
// the list of the title's own categories below the played range.
void DatabasePositionModifier::finishModification(qrn::media::common::Loggable& log)
{
    // Without a title the path falls back to all titles, with no filters and no names.
    if (!m_PlayFolder || m_Track.getEntryID() == 0) {
        m_CurrentListPath = DatabasePath(Database::qc_AllTitles, 0, 0, 0);
        for (std::string& name : m_ListNames) {
            name.clear();
        }
        return;
    }
    // The played list is itself the title's list, and publish takes the filter names from the
    // folder.
    if (!m_PlayFolder->isSwitchedToTrackView()) {
        m_CurrentListPath = m_PlayFolder->getPath();
        for (std::string& name : m_ListNames) {
            name.clear();
        }
        return;
    }
    // The title is outside the played range: path and names of the previous pass stay.
    if (!m_PlayFolder->containsTrack(m_Track)) {
        return;
    }
    // The ids are indexed by metadata type, which is why the result type of the query can pick its
    // id directly.
    const std::vector<uint32_t>& ids = m_Track.getMetadataIDs();
    QRN_ASSERT_FATAL(!ids.empty() && "!metadataEntryIDs.empty()");
    const DatabasePath path = m_PlayFolder->getPath();
    uint32_t code = path.getQueryCode();
    Database::Query query;
    query.init(code, path.getId(0), path.getId(1), path.getId(2));
    QRN_ASSERT_FATAL(query.m_Result != Database::Playlist && "query.m_Result != Database::Playlist");
    for (std::string& name : m_ListNames) {
        name.clear();
    }
    // Each round turns the listed category into a filter. For a mix over the albums of artist 7
    // and a title on album 12, the filters grow from {7} to {7, 12}, the album's name goes to slot
    // 1, and the code moves on to the next deeper list until that one holds titles.
    while (query.m_Result != Database::Title) {
        const uint32_t type = query.m_Result;
        const uint32_t id = type < ids.size() ? ids[type] : 0;
        if (id == 0) {
            log.logLevel(5, "DatabasePositionModifier::finishModification: Error: got 0 as CatergoryID for Reuslttype "
                            ": %u ",
                         type);
        }
        // An id of 0 is logged but still pushed, so the descent keeps its depth and reaches the
        // titles.
        query.push(type, id);
        if (!m_PlayFolder->getNameFromID(type, id, m_ListNames[query.m_Size - 1])) {
            m_ListNames[query.m_Size - 1].clear();
        }
        code = Database::getDescendingQuery(code);
        query.init(code, query.m_Value[0], query.m_Value[1], query.m_Value[2]);
    }
    // Only the first m_Size values of the query are filters; the other ids of the path are given
    // as 0.
    uint32_t values[3] = {0, 0, 0};
    for (uint32_t i = 0; i < query.m_Size; ++i) {
        values[i] = query.m_Value[i];
    }
    m_CurrentListPath = DatabasePath(code, values[0], values[1], values[2]);
}

void DatabasePositionModifier::reset()
{
    m_PlayFolder.reset();
    m_StepBackFolder.reset();
    m_Shuffler.reset();
    m_CurrentListPath.clear();
    for (std::string& name : m_ListNames) {
        name.clear();
    }
    m_Track = TrackEntry();
    m_EntryId = 0;
    m_ListIndex = 0;
    m_RootQuery = 0;
    m_RefreshPending = false;
    m_ShuffleIndexPending = false;
}

void DatabasePositionModifier::dropStepBackFolder() { m_StepBackFolder.reset(); }

void DatabasePositionModifier::stepJumpList()
{
    if (m_PlayFolder) {
        m_PlayFolder->stepJumpList();
    }
}

bool DatabasePositionModifier::isJumpListPending() const { return m_PlayFolder && m_PlayFolder->isJumpListPending(); }

}}}}}
