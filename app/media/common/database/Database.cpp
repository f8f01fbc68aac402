/*
 * Carries one partition's media database from opening through synchronisation to handover, and
 * answers list, neighbour and cover queries on it. Two state machines, for the main data and for
 * cover art, record its progress, and setState offers no way out of st_Unstable.
 * performInternalJob does one piece of work per call: leaving an opening state, then the
 * preparation steps, then pending operations, and last the release of the item processor.
 * updateAvailability turns both states into messages, and what it last reported feeds back into
 * isUsable. Guarded operations log a failure and carry on; forwarded ones mostly let it reach the
 * caller.
 */
#include "app/media/common/database/Database.h"

#include <exception>

#include "app/media/common/EntryRecord.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/database/FSBackgroundTagReader.h"
#include "app/media/common/task/Message.h"
#include "app/media/common/task/MessageQueue.h"
#include "common/errors/Assert.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/ExtraSlotValue.h"
#include "lib/media/database/ItemProcessor.h"
#include "lib/media/database/ItemUpdater.h"
#include "lib/media/database/Manager.h"
#include "lib/media/database/MetadataEntryCache.h"
#include "lib/media/database/MetadataEntryFilter.h"
#include "lib/media/database/QueryDiagnostics.h"
#include "lib/media/database/TrackEntry.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::cppsqlite::LowLevelException;
using qrn::media::database::DatabaseContext;
using qrn::media::database::ExtraSlotValue;
using qrn::media::database::MetadataEntry;
using qrn::media::database::MetadataEntryFilter;
using qrn::media::database::PendingOperations;
using qrn::media::database::SortOrder;

namespace {

const char COVER_PREFIX[] = "COVER#";

// The low byte of an extended SQLite result code is its primary code, and 13 is SQLITE_FULL. The
// mask makes extended forms count too: 269 is 256 + 13 and gives 13.
bool isFull(const LowLevelException& e) { return (e.getCode() & 0xFF) == 13; }

}

// ---------------------------------------------------------------- names and callbacks

std::string Database::makeName(const std::string& identifier, const std::string& language)
{
    return identifier + language;
}

std::string Database::makeName(const std::string& identifier, const std::string& language, uint64_t stamp)
{
    // The parts are joined without a separator: "usb1", "de_DE" and 42 give "usb1de_DE42".
    return identifier + language + std::to_string(stamp);
}

bool Database::stopOnCharacterSwitchFor(const std::string& language)
{
    // A bare language such as "ja" has no region to look at and counts as alphabetic. From five
    // characters on, the two at offset 3 decide: "de_DE" gives "DE" and true, "zh_CN" gives "CN"
    // and false.
    if (language.size() < 5) {
        return true;
    }
    const std::string region = language.substr(3, 2);
    return !(region == "CN" || region == "TW" || region == "HK" || region == "KR" || region == "JP");
}

int Database::sqliteCompare(void* context, int length1, const void* text1, int length2, const void* text2)
{
    // Empty texts sort before all others without asking the collator: lengths 0 and 3 give -3, and
    // two empty texts give 0.
    if (length1 == 0 || length2 == 0) {
        return length1 - length2;
    }
    // Identical bytes are equal in any language, so this spares the two string copies and the
    // collation.
    if (length1 == length2 && std::char_traits<char>::compare(static_cast<const char*>(text1),
                                                              static_cast<const char*>(text2),
                                                              static_cast<size_t>(length1)) == 0) {
        return 0;
    }
    FSSortPredicate* predicate = static_cast<FSSortPredicate*>(context);
    QRN_ASSERT_FATAL(predicate != nullptr && "SortPredicate != NULL");
    // SQLite hands over texts that need not end in a null byte, so the copies must be made with
    // the given lengths.
    const std::string a(static_cast<const char*>(text1), static_cast<size_t>(length1));
    const std::string b(static_cast<const char*>(text2), static_cast<size_t>(length2));
    return predicate->compare(a, b);
}

std::string Database::getCoverArtLink(const qrn::media::playlist::File& file)
{
    std::string id = makeFileCoverId(file, false);
    // The prefix length leaves out the array's closing null byte, so six characters are compared
    // and removed. An id shorter than the prefix fails the comparison and is returned unchanged.
    if (id.compare(0, sizeof COVER_PREFIX - 1, COVER_PREFIX) == 0) {
        id.erase(0, sizeof COVER_PREFIX - 1);
    }
    return id;
}

namespace {

// Byte order over the common length, then the shorter key first.
bool keyBelow(const std::string& a, const std::string& b) { return a.compare(b) < 0; }

}

// Appends a letter and its start position whenever the letter changes along the names. Only the
// last recorded letter is compared, so the names must arrive in sort order, or a letter is listed
// twice. The result may already hold letters of earlier names; startIndex is then the position of
// names[0] in the whole list.
void Database::getFirstLetterCount(void* context, std::vector<qrn::media::database::LetterPair>& result,
                                   uint32_t startIndex, std::vector<std::string> names)
{
    FSSortPredicate* predicate = static_cast<FSSortPredicate*>(context);
    QRN_ASSERT_FATAL(predicate != nullptr && "sortPredicate != NULL");
    const LanguageCollator::IndexList& table = predicate->getAlphabeticIndex();
    if (table.empty() || names.empty()) {
        return;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string key = predicate->getSortKey(names[i]);
        // Finds the last table entry whose key lies below the name's key. The search starts at 1,
        // so a name below table[1] falls to the first entry. With entries for 0, A and B, "Abba"
        // passes A, stops at B with j = 2, and gets table[1], the A. This works only because the
        // table ascends by key.
        size_t j = 1;
        while (j < table.size() && keyBelow(table[j].key, key)) {
            ++j;
        }
        const uint32_t letter = table[j - 1].code;
        if (result.empty()) {
            // The first letter of the whole list starts at 0, whatever startIndex is. Later
            // letters get their absolute place: startIndex 100 and i = 3 give 103.
            result.push_back({letter, 0});
        } else if (result.back().letter != letter) {
            result.push_back({letter, startIndex + static_cast<uint32_t>(i)});
        }
    }
}

qrn::media::database::DatabaseCallbacks Database::makeCallbacks(FSSortPredicate& predicate)
{
    // The callbacks keep the bare address of the predicate as context for both comparing and
    // letter counting, so the predicate must outlive every use of them.
    qrn::media::database::DatabaseCallbacks callbacks;
    callbacks.m_Compare = &Database::sqliteCompare;
    callbacks.m_CompareContext = &predicate;
    callbacks.m_GetCoverArtLink = &Database::getCoverArtLink;
    callbacks.m_GetFirstLetterCount = &Database::getFirstLetterCount;
    callbacks.m_FirstLetterCountContext = &predicate;
    return callbacks;
}

// ---------------------------------------------------------------- queries

void Database::Query::init(uint32_t code, uint32_t id1, uint32_t id2, uint32_t id3)
{
    // Filters are pushed from the outermost to the innermost, and m_Result is the type to be
    // listed. qc_GenreArtistAlbums with ids 7 and 12 becomes Genre 7, Artist 12, listing Album.
    // Ids the code does not need are ignored. pop, getDescendingQuery and the sort order choice in
    // setupCache rely on this order.
    m_Size = 0;
    switch (code) {
    case qc_AllArtists: m_Result = Artist; break;
    case qc_AllAlbums: m_Result = Album; break;
    case qc_AllGenres: m_Result = Genre; break;
    case qc_ArtistAlbums: push(Artist, id1); m_Result = Album; break;
    case qc_GenreArtists: push(Genre, id1); m_Result = Artist; break;
    case qc_GenreArtistAlbums: push(Genre, id1); push(Artist, id2); m_Result = Album; break;
    case qc_AllPlaylists: m_Result = Playlist; break;
    case qc_AllTitles: m_Result = Title; break;
    case qc_ArtistAlbumTitles: push(Artist, id1); push(Album, id2); m_Result = Title; break;
    case qc_AlbumTitles: push(Album, id1); m_Result = Title; break;
    case qc_GenreArtistAlbumTitles:
        push(Genre, id1);
        push(Artist, id2);
        push(Album, id3);
        m_Result = Title;
        break;
    case qc_PlaylistTitles: push(Playlist, id1); m_Result = Title; break;
    default: QRN_ASSERT_FATAL(0);
    }
}

void Database::Query::push(uint32_t type, uint32_t id)
{
    QRN_ASSERT_FATAL(m_Size < 3 && "m_Size < countof(m_Type)");
    m_Type[m_Size] = type;
    m_Value[m_Size] = id;
    ++m_Size;
}

void Database::Query::pop()
{
    QRN_ASSERT_FATAL(m_Size > 0 && "m_Size > 0");
    --m_Size;
    // The type of the removed filter becomes the listed type, which goes one level up: Genre 7,
    // Artist 12, listing Album turns into Genre 7, listing Artist.
    m_Result = m_Type[m_Size];
}

bool Database::Query::isPrefixOf(const Query& other) const
{
    // Only the filters are compared, not the listed type. A query without filters is therefore a
    // prefix of any query, and a longer one is never a prefix of a shorter one.
    if (other.m_Size < m_Size) {
        return false;
    }
    for (uint32_t i = 0; i < m_Size; ++i) {
        if (m_Type[i] != other.m_Type[i] || m_Value[i] != other.m_Value[i]) {
            return false;
        }
    }
    return true;
}

bool Database::Query::operator==(const Query& other) const
{
    return m_Result == other.m_Result && m_Size == other.m_Size && isPrefixOf(other);
}

bool Database::Query::isQueryValid(uint32_t code)
{
    // The ranges rest on the numeric order of the query codes. A new code placed inside them
    // passes here and then needs its own case in init, which asserts on codes it does not know.
    return (code >= qc_AllArtists && code <= qc_AllPlaylists && code != 4) ||
           (code >= qc_AllTitles && code <= qc_PlaylistTitles);
}

uint32_t Database::Query::getFilterCount(uint32_t code)
{
    // These counts must match the pushes in init for the same code. Unknown codes give 0, just
    // like the unfiltered lists.
    switch (code) {
    case qc_ArtistAlbums:
    case qc_GenreArtists:
    case qc_AlbumTitles:
    case qc_PlaylistTitles: return 1;
    case qc_GenreArtistAlbums:
    case qc_ArtistAlbumTitles: return 2;
    case qc_GenreArtistAlbumTitles: return 3;
    default: return 0;
    }
}

uint32_t Database::getDescendingQuery(uint32_t code)
{
    // The returned query has one filter more than the given one, and it comes last. So the ids in
    // use keep their places and the id of the chosen entry is appended: Genre 7, listing artists,
    // becomes Genre 7, Artist 12, listing albums. Title lists and qc_AllPlaylists have no case and
    // assert.
    switch (code) {
    case qc_AllArtists: return qc_ArtistAlbums;
    case qc_AllAlbums: return qc_AlbumTitles;
    case qc_AllGenres: return qc_GenreArtists;
    case qc_ArtistAlbums: return qc_ArtistAlbumTitles;
    case qc_GenreArtists: return qc_GenreArtistAlbums;
    case qc_GenreArtistAlbums: return qc_GenreArtistAlbumTitles;
    default: QRN_ASSERT_FATAL(0); return 0;
    }
}

// ---------------------------------------------------------------- construction

Database::Database(std::unique_ptr<DatabaseContext> context, qrn::media::database::Manager* manager,
                   FSPlayer& player, FSPartitionContext& partition, bool stopOnCharacterSwitch)
    : m_DatabaseContext(std::move(context)),
      m_Manager(manager),
      m_Partition(partition),
      m_Name(m_DatabaseContext->getIdentifier()),
      m_MediumStamp(0),
      m_ReportedFlags(0),
      m_ReportedUpdating(0),
      m_ReportedFull(0),
      m_Settings(nullptr),
      m_State(st_New),
      m_CAState(ca_None),
      m_PrepareSyncStep(0),
      m_FinishSyncRequested(0),
      m_Unavailable(false),
      m_Modified(false),
      m_ContentChanged(false),
      m_CoverChanged(false),
      m_SchemaReady(false),
      m_StopOnCharacterSwitch(stopOnCharacterSwitch)
{
    // The settings are borrowed from the connection, not owned. The cast gives null when the
    // connection was opened with another settings class, and the assertion then fails. The context
    // itself must not be null, as m_Name is already read from it.
    m_Settings = dynamic_cast<DatabaseProjectSettings*>(
        const_cast<qrn::media::database::Settings*>(&m_DatabaseContext->m_Connection.getSettings()));
    QRN_ASSERT_FATAL(m_Settings != nullptr && "0");
    // Tracks of an album order by track number, and the file name decides between equal numbers.
    m_AlbumTrackOrder.addColumn(SortOrder::SortColumnTrackNumber);
    m_AlbumTrackOrder.addColumn(SortOrder::SortColumnFileName);
    m_DatabaseContext->m_PendingOperations.setMainChangeLimit(MainChangeLimit);
    m_DatabaseContext->m_PendingOperations.setCoverArtChangeLimit(CoverArtChangeLimit);
    // The tag reader receives a reference to this object while it is still being constructed, so
    // it is created last, when the members set up here are ready.
    m_TagReader.reset(new FSBackgroundTagReader(player, partition, *this));
}

Database::~Database()
{
    // The tag reader refers to this database, so it has to go before the context is handed to the
    // manager.
    m_TagReader.reset();
    // The context is null after takeDatabaseContext, and there is nothing left to close. Without a
    // manager the context is simply destroyed with this object.
    if (m_DatabaseContext && m_Manager != nullptr) {
        m_Manager->closeDatabase(std::move(m_DatabaseContext));
    }
}

std::unique_ptr<DatabaseContext> Database::takeDatabaseContext()
{
    // This calls the tag reader's own reset; the reader object stays. After the move
    // m_DatabaseContext is null, so methods that use the context must no longer be called.
    m_TagReader->reset();
    return std::move(m_DatabaseContext);
}

void Database::logCaught(const char* name, bool highlighted)
{
    qrn::media::database::logCurrentException(name, m_DatabaseContext.get(), highlighted);
}

// ---------------------------------------------------------------- states

bool Database::isUsable() const
{
    // An updating database is usable only if it was already reported as usable. One that went from
    // st_LooksCurrent over st_Checking to st_Updating stays available to its users, while one that
    // started as st_NotCurrent is held back until it is synchronised. This depends on
    // updateAvailability having run before the change to st_Updating.
    return m_State == st_LooksCurrent || m_State == st_Checking || m_State == st_Synchronized ||
           (m_State == st_Updating && (m_ReportedFlags & 1) != 0);
}

void Database::setState(int state)
{
    const int current = m_State;
    if (state != current && (state == st_Unstable || state == st_Full)) {
        m_DatabaseContext->log("Database: dropping page cache");
        dropPageCache();
    }
    // The steps from st_LooksCurrent to st_Checking and from st_NotCurrent to st_Updating are
    // missing here because performInternalJob makes them itself. Requested through setState, they
    // are logged and refused.
    const bool legal = (current == st_New && (state == st_LooksCurrent || state == st_NotCurrent)) ||
                       (current == st_Checking && (state == st_Updating || state == st_Full || state == st_Synchronized)) ||
                       (current == st_Updating && (state == st_Full || state == st_Synchronized));
    if (legal) {
        if (state == st_NotCurrent) {
            m_Modified = true;
        } else if (current == st_Checking && state == st_Updating) {
            // Leaving st_Checking for st_Updating means that the check found the database to
            // differ from the medium, so the content counts as changed as well.
            m_Modified = true;
            m_ContentChanged = true;
        }
        m_State = state;
    } else if (state == st_Unstable) {
        if (current != st_Unstable) {
            // The state must change before the stamp is cleared. clearMediumStamp writes through
            // setDatabaseInfo, which calls setState(st_Unstable) again when the database is full;
            // that nested call then finds the state already set and does nothing, instead of
            // recursing.
            m_State = st_Unstable;
            m_DatabaseContext->logLevel(4, "Database state: marked as unstable");
            clearMediumStamp();
            m_DatabaseContext->m_PendingOperations.setTransactionWanted(false);
        }
    } else {
        m_DatabaseContext->logLevel(4, "Database state: illegal transition %d -> %d", current, state);
    }
}

void Database::setCAState(int state)
{
    const int current = m_CAState;
    // Unstable is accepted from any state and is final: no other branch starts from it.
    if (state == ca_Unstable) {
        m_CAState = state;
        m_DatabaseContext->logLevel(4, "CA Database state: marked as unstable");
    } else if (current == ca_None && state == ca_Prepared) {
        m_CAState = state;
    } else if (current == ca_Prepared && (state == ca_Full || state == ca_Finished)) {
        m_CAState = state;
        // Running full counts as a cover change just like finishing does.
        m_CoverChanged = true;
    } else {
        m_DatabaseContext->logLevel(4, "CA Database state: illegal transition %d -> %d", current, state);
    }
}

// ---------------------------------------------------------------- DatabaseInfo

bool Database::isMediumStampEqual(uint64_t stamp)
{
    // A cleared database holds stamp 0. Without this mapping, a medium whose stamp is 0 would
    // match it and pass as current. The read below is not guarded, so its exceptions reach the
    // caller.
    if (stamp == 0) {
        stamp = UINT64_MAX;
    }
    return m_DatabaseContext->getDatabaseInfo(Info_MediumStamp) == stamp;
}

void Database::storeMediumStamp()
{
    // With no stamp known, nothing is written and the stored value stays as it is.
    if (m_MediumStamp != 0) {
        setDatabaseInfo(Info_MediumStamp, m_MediumStamp);
    }
}

void Database::clearMediumStamp() { setDatabaseInfo(Info_MediumStamp, 0); }

void Database::setSyncPosition(uint64_t directoryId, uint64_t fileId)
{
    // These are two separate writes, each swallowing its own failure, so one half of the position
    // can be stored without the other.
    setDatabaseInfo(Info_SyncDirectory, directoryId);
    setDatabaseInfo(Info_SyncFile, fileId);
}

uint64_t Database::getDatabaseInfo(int kind)
{
    // An unknown kind and a failed read both return 0, which callers cannot tell from a stored 0.
    if (kind < Info_SyncDirectory || kind > Info_Blocked) {
        m_DatabaseContext->logLevel(4, "Database::getDatabaseInfo: unknown Info Kind: %d", kind);
        return 0;
    }
    try {
        return m_DatabaseContext->getDatabaseInfo(static_cast<uint32_t>(kind));
    } catch (...) {
        logCaught("Database::getDatabaseInfo");
        return 0;
    }
}

// The database is a cache of the medium: when it is full, the newest file
// rows make room for the key, and the database is marked unstable so that
// the next opening synchronises again.
void Database::setDatabaseInfo(int kind, uint64_t value)
{
    // Each pass that finds the database full deletes up to FullDeleteRows file rows and tries the
    // write again, FullAttempts passes at most. Any other error ends the loop at once. A write
    // that did not succeed is only logged; the caller gets no sign of it.
    for (int attempt = 0; attempt < FullAttempts; ++attempt) {
        try {
            m_DatabaseContext->setDatabaseInfo(static_cast<uint32_t>(kind), value);
            return;
        } catch (const LowLevelException& e) {
            if (!isFull(e)) {
                logCaught("Database::setDatabaseInfo");
                break;
            }
            const uint32_t deleted = deleteLastFileEntries(FullDeleteRows);
            // Zero means that no row was left to delete or that the deletion itself failed.
            // Another attempt would meet the same full database.
            if (deleted == 0) {
                logCaught("Database::setDatabaseInfo");
                break;
            }
            m_DatabaseContext->logLevel(4, "Database::setDatabaseInfo: database %s full, deleted %u file rows",
                                        m_Name.c_str(), deleted);
            setState(st_Unstable);
        } catch (...) {
            logCaught("Database::setDatabaseInfo");
            break;
        }
    }
    m_DatabaseContext->logLevel(4, "Database::setDatabaseInfo: couldn't write Kind: %d, Value: %llu", kind,
                                static_cast<unsigned long long>(value));
}

// ---------------------------------------------------------------- background work

bool Database::needsInternalJob() const
{
    return m_State == st_LooksCurrent || m_State == st_NotCurrent || m_PrepareSyncStep != 0 ||
           m_FinishSyncRequested != 0 || m_DatabaseContext->m_PendingOperations.hasWorkLeft();
}

void Database::performInternalJob()
{
    PendingOperations& pending = m_DatabaseContext->m_PendingOperations;
    if (m_State == st_LooksCurrent || m_State == st_NotCurrent) {
        try {
            m_DatabaseContext->updateDatabaseInfoTable();
        } catch (...) {
            logCaught("Database::performInternalJob.updateInfoTable");
            setState(st_Unstable);
        }
        // The state is read again because a failed info table update has just made it st_Unstable,
        // and such a database must not move on to checking or updating.
        if (m_State == st_LooksCurrent) {
            m_State = st_Checking;
        } else if (m_State == st_NotCurrent) {
            m_State = st_Updating;
            // The stamp goes before the first change to the content. If the update is interrupted,
            // the next opening finds no matching stamp and does not take the half-updated database
            // for current.
            clearMediumStamp();
        }
        // The commit is queued ahead of the checkpoints, because SQLite does not checkpoint a
        // database while the same connection has a write transaction open on it.
        if (m_DatabaseContext->m_Connection.isTransactionRunning()) {
            pending.addOperation(PendingOperations::Commit);
        }
        pending.addOperation(PendingOperations::CheckpointMain);
        if (m_Settings->m_CoverMode == DatabaseProjectSettings::CoverMode_Full && isCAReady()) {
            pending.addOperation(PendingOperations::CheckpointCoverArt);
        }
        return;
    }
    if (m_PrepareSyncStep != 0) {
        try {
            // One step runs per call, 1 to 2 to 3 and back to 0, so the caller can do other work
            // in between. The tables come first, then the item processor, and only then is a
            // transaction asked for. m_SchemaReady opens the readability calls after step 1. A
            // failure in any step drops the remaining ones.
            if (m_PrepareSyncStep == 1) {
                m_DatabaseContext->setupMainDatabase();
                m_SchemaReady = true;
                m_PrepareSyncStep = 2;
            } else if (m_PrepareSyncStep == 2) {
                m_DatabaseContext->createItemProcessor(
                    m_Settings->m_CoverMode == DatabaseProjectSettings::CoverMode_Full && isCAReady());
                m_PrepareSyncStep = 3;
            } else {
                pending.setTransactionWanted(true);
                m_PrepareSyncStep = 0;
            }
        } catch (...) {
            logCaught("Database::performInternalJob.PendingPrepareSync", true);
            setState(st_Unstable);
            m_PrepareSyncStep = 0;
        }
        return;
    }
    if (pending.hasWorkLeft()) {
        // A result of 0 means the operation failed, and the database is given up as unstable.
        if (pending.performOperation() == 0) {
            setState(st_Unstable);
        }
    } else if (m_FinishSyncRequested != 0) {
        try {
            // The item processor is released only once no pending work is left. The request is
            // cleared even when the release throws, so it is not tried again.
            m_DatabaseContext->releaseItemProcessor();
        } catch (...) {
            logCaught("Database::performInternalJob.PendingFinishSync");
        }
        m_FinishSyncRequested = 0;
    }
}

bool Database::needsTagReaderStep() const { return m_TagReader->isBusy(); }

void Database::performTagReaderStep() { m_TagReader->step(); }

bool Database::updateAvailability(MessageQueue& queue, int partition)
{
    uint32_t flags = 0;
    uint32_t updating = 0;
    uint32_t full = 0;
    if (!m_Unavailable) {
        const bool usable = isUsable();
        updating = usable && m_State == st_Updating ? 1 : 0;
        // Bit 1 is usable, bit 2 cover art ready, bit 4 modified. A usable, modified database with
        // finished covers gives 1 + 2 + 4 = 7. In the full value, bit 1 stands for the main data
        // and bit 2 for cover art. An unavailable database leaves all of them at 0.
        flags = (usable ? 1 : 0) | (m_CAState == ca_Full || m_CAState == ca_Finished ? 2 : 0) | (m_Modified ? 4 : 0);
        full = (m_State == st_Full ? 1 : 0) | (m_CAState == ca_Full ? 2 : 0);
    }
    bool posted = false;
    // Messages go out only on a difference from the last report, so this can be called often. The
    // remembered flags also decide in isUsable whether an updating database stays usable.
    if (flags != m_ReportedFlags || updating != m_ReportedUpdating) {
        queue.post(Message{23, partition, static_cast<int32_t>(flags), static_cast<int32_t>(updating)});
        m_ReportedFlags = flags;
        m_ReportedUpdating = updating;
        posted = true;
    }
    if (full != m_ReportedFull) {
        queue.post(Message{24, partition, static_cast<int32_t>(full), 0});
        m_ReportedFull = full;
        posted = true;
    }
    return posted;
}

bool Database::setUnavailable(MessageQueue& queue, int partition)
{
    // All values become 0 from here on, so a listener that was told anything else gets one closing
    // message.
    m_Unavailable = true;
    return updateAvailability(queue, partition);
}

// ---------------------------------------------------------------- forwarded operations

uint32_t Database::getAlbumArtist(uint32_t albumId)
{
    // The item processor used here and in the next operations is created by the second preparation
    // step and released when synchronisation finishes. Exceptions pass to the caller, except in
    // deleteLastFileEntries.
    return m_DatabaseContext->getItemProcessor().getAlbumArtist(albumId);
}

void Database::updateExtraInfoSlots(const qrn::media::database::MetadataType& type, uint32_t rowId,
                                    const std::vector<ExtraSlotValue>& values)
{
    m_DatabaseContext->getItemProcessor().updateExtraInfoSlots(&type, rowId, values);
}

std::pair<uint32_t, uint32_t> Database::getFirstCoverFile(uint32_t albumId)
{
    return m_DatabaseContext->getItemProcessor().getFirstCoverFile(albumId, &m_AlbumTrackOrder);
}

void Database::getDirectoryPathBackwards(uint32_t directoryId, std::vector<uint32_t>& ids)
{
    MetadataEntryFilter::getDirectoryPathBackwards(&m_DatabaseContext->m_Connection, directoryId, ids);
}

bool Database::hasFiles() { return !m_DatabaseContext->getItemProcessor().isFilesTableEmpty(); }

int Database::finishSync(uint32_t n) { return m_DatabaseContext->getItemProcessor().finishSync(static_cast<int>(n)); }

uint32_t Database::deleteLastFileEntries(uint32_t n)
{
    try {
        const int deleted = m_DatabaseContext->getItemProcessor().deleteLastFileEntries(static_cast<int>(n));
        if (deleted > 0) {
            m_DatabaseContext->logLevel(4, "Database: database %s full, deleted the %d newest file rows",
                                        m_Name.c_str(), deleted);
        }
        return deleted > 0 ? static_cast<uint32_t>(deleted) : 0;
    } catch (...) {
        // The failure is not logged here. Callers see 0, the same as when no row was deleted.
        return 0;
    }
}

void Database::dropCover(uint32_t albumId) { m_DatabaseContext->getItemProcessor().dropCover(albumId); }

void Database::clearCover(uint32_t albumId, const qrn::media::playlist::File& file)
{
    // A file without a parent is passed on with directory id 0.
    const uint32_t directoryId = file.getParent() != nullptr ? file.getParent()->getId() : 0;
    m_DatabaseContext->getItemProcessor().clearCover(albumId, directoryId, file.getId());
}

void Database::importCover(uint32_t albumId, uint32_t directoryId, uint32_t fileId, int imageType,
                           const void* buffer, uint32_t size)
{
    m_DatabaseContext->getItemProcessor().importCover(albumId, directoryId, fileId, imageType,
                                                      static_cast<const uint8_t*>(buffer), size);
}

bool Database::importDirectory(qrn::media::playlist::Directory& directory)
{
    return m_DatabaseContext->getItemProcessor().importDirectory(&directory) != 0;
}

bool Database::importItem(qrn::media::playlist::Item& item)
{
    return m_DatabaseContext->getItemProcessor().importItem(&item) != 0;
}

uint32_t Database::getLastModificationTime(const qrn::media::playlist::Item& item)
{
    return m_DatabaseContext->getItemProcessor().getLastModificationTimeFromDatabase(
        const_cast<qrn::media::playlist::Item*>(&item));
}

// ---------------------------------------------------------------- guarded operations

void Database::getPlaylistPathBackwards2(uint32_t playlistRowId, std::vector<uint32_t>& ids)
{
    try {
        // On failure the caller gets no error, and ids is not cleared here. This variant starts
        // from a playlist row, getPlaylistPathBackwards1 from a file row.
        MetadataEntryFilter::getPlaylistPathBackwards(&m_DatabaseContext->m_Connection, playlistRowId, ids);
    } catch (...) {
        logCaught("Database::getPlaylistPathBackwards2");
    }
}

void Database::getPlaylistPathBackwards1(uint32_t fileRowId, std::vector<uint32_t>& ids)
{
    try {
        MetadataEntryFilter::getFilePathBackwards(&m_DatabaseContext->m_Connection, fileRowId, ids);
    } catch (...) {
        logCaught("Database::getPlaylistPathBackwards1");
    }
}

void Database::updateReadability(const qrn::media::playlist::File& file)
{
    // Until the first preparation step has set up the tables there is nowhere to store the record,
    // so the call is dropped without a log entry.
    if (!m_SchemaReady) {
        return;
    }
    try {
        m_DatabaseContext->getItemUpdater().importFileReadability(const_cast<qrn::media::playlist::File&>(file));
    } catch (...) {
        logCaught("Database::updateReadability");
    }
}

void Database::exportFileMetadataIDs(qrn::media::playlist::File& file)
{
    try {
        m_DatabaseContext->getItemUpdater().exportFileMetadataIDs(file);
    } catch (...) {
        logCaught("Database::exportFileMetadataIDs");
    }
}

bool Database::exportFileReadability(qrn::media::playlist::File& file)
{
    // An unstable database may be corrupt: its records are not trusted.
    if (!m_SchemaReady || m_State == st_Unstable) {
        return false;
    }
    try {
        return m_DatabaseContext->getItemUpdater().exportFileReadability(file);
    } catch (...) {
        logCaught("Database::exportFileReadability");
        return false;
    }
}

void Database::dropPageCache()
{
    // setState calls this before it changes the state. An exception escaping from here would keep
    // the database from being marked unstable or full.
    try {
        m_DatabaseContext->dropPageCache();
    } catch (...) {
        logCaught("Database::dropPageCache");
    }
}

MetadataEntry Database::getNextEntry(const Query& query, uint32_t entryId) { return adjacentEntry(query, entryId, false); }

MetadataEntry Database::getPreviousEntry(const Query& query, uint32_t entryId)
{
    return adjacentEntry(query, entryId, true);
}

MetadataEntry Database::adjacentEntry(const Query& query, uint32_t entryId, bool backwards)
{
    try {
        MetadataEntryFilter filter(&m_DatabaseContext->m_Connection, 0, nullptr);
        // The neighbour is searched within the list the query describes: with Genre 7 and Artist
        // 12, listing Album, it is the next or previous album of that artist in that genre.
        for (uint32_t i = 0; i < query.m_Size; ++i) {
            filter.setFilter(static_cast<uint8_t>(query.m_Type[i]), query.m_Value[i]);
        }
        const SortOrder* order = nullptr;
        std::string name;
        if (query.m_Size > 0 && query.m_Type[query.m_Size - 1] == Album &&
            filter.getNameFromID(Album, query.m_Value[query.m_Size - 1], name) && name.empty()) {
            order = &m_AlbumTrackOrder;
        }
        return filter.getNextEntry(static_cast<uint8_t>(query.m_Result), entryId, backwards, order);
    } catch (...) {
        logCaught("Database::getNextEntry");
        // After a failure the caller gets a default-constructed entry instead of an exception.
        return MetadataEntry();
    }
}

// ---------------------------------------------------------------- lists

std::unique_ptr<qrn::media::database::MetadataEntryCache> Database::createCache(uint8_t instance)
{
    return std::unique_ptr<qrn::media::database::MetadataEntryCache>(
        new qrn::media::database::MetadataEntryCache(m_DatabaseContext->m_Connection, instance));
}

bool Database::setupCache(const Query& query, qrn::media::database::MetadataEntryCache& cache, bool keepOrder,
                          bool stopOnCharacterSwitch)
{
    // The cache may still hold the filters of an earlier query, and these would narrow the new
    // list.
    cache.clearFilter();
    for (uint32_t i = 0; i < query.m_Size; ++i) {
        cache.setFilter(static_cast<uint8_t>(query.m_Type[i]), query.m_Value[i]);
    }
    cache.setTargetType(static_cast<uint8_t>(query.m_Result));
    // The track order applies only when the innermost filter is an album, which is the case for
    // the title lists of one album. keepOrder leaves the cache's own order in place.
    if (!keepOrder && query.m_Size > 0 && query.m_Type[query.m_Size - 1] == Album) {
        cache.overwriteSortOrder(m_AlbumTrackOrder);
    }
    cache.setStopOnCharacterSwitch(stopOnCharacterSwitch);
    return cache.prepare() != 0;
}

bool Database::matchesQuery(const Query& query, const qrn::media::database::TrackEntry& entry) const
{
    const std::vector<uint32_t>& ids = entry.getMetadataIDs();
    if (entry.getEntryID() == 0 || ids.empty()) {
        return false;
    }
    for (uint32_t i = 0; i < query.m_Size; ++i) {
        // The entry's ids are indexed by metadata type. A type beyond the end of the vector counts
        // as a mismatch and is not read. A query without filters accepts any entry that got past
        // the first check.
        if (query.m_Type[i] >= ids.size() || ids[query.m_Type[i]] != query.m_Value[i]) {
            return false;
        }
    }
    return true;
}

std::pair<uint32_t, uint32_t> Database::getCoverFileEntry(uint32_t albumId)
{
    if (m_Settings->m_CoverMode == DatabaseProjectSettings::CoverMode_Full) {
        return m_DatabaseContext->getItemProcessor().getCoverFileEntry(albumId);
    }
    std::vector<ExtraSlotValue> slots(2);
    slots[0].m_SlotCode = 258;
    slots[0].m_Kind = ExtraSlotValue::KindInteger;
    slots[1].m_SlotCode = 259;
    slots[1].m_Kind = ExtraSlotValue::KindInteger;
    if (m_DatabaseContext->getItemProcessor().readExtraInfoSlots(m_Settings->getAlbumType(), albumId, slots) == 0) {
        return {0, 0};
    }
    // The pair is returned in the reverse of the request order: slot 259 first, then slot 258. A
    // record that cannot be read gives {0, 0}.
    return {static_cast<uint32_t>(slots[1].m_IntValue), static_cast<uint32_t>(slots[0].m_IntValue)};
}

bool Database::hasFileTitleIndex()
{
    try {
        return m_DatabaseContext->m_Connection.queryScalar(
                   "SELECT 1 FROM main.sqlite_master WHERE type='index' AND name='FileTitleIndex' LIMIT 1") == 1;
    } catch (...) {
        // A failed query counts as a missing index.
        return false;
    }
}

uint32_t Database::getLastFileRowId()
{
    try {
        // SQLite reads the highest rowid from the end of the table, so no full scan is needed.
        // Automatically assigned rowids start at 1, which leaves 0 free to report a failure.
        return static_cast<uint32_t>(
            m_DatabaseContext->m_Connection.queryScalar("SELECT rowid FROM Files ORDER BY rowid DESC LIMIT 1"));
    } catch (...) {
        return 0;
    }
}

}}}}}
