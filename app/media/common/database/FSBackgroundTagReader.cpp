/*
 * Brings a partition's database in line with its medium through a state machine: first the
 * folders, then the files, then the closing steps, the album artists, the final database state and
 * the covers. step() runs states until one asks for a yield, the time budget is spent or pending
 * database operations wait. The folder and file passes share m_Position, m_StartItem, m_Reference
 * and m_Started, with which an interrupted synchronisation resumes in the middle and still makes a
 * full lap. An exception that leaves a state marks the database unstable and makes the reader
 * idle.
 */
#include "app/media/common/database/FSBackgroundTagReader.h"

#include <exception>
#include <vector>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/FSBackgroundCoverArtReader.h"
#include "app/media/common/database/FSBackgroundDatabaseManager.h"
#include "common/system/Clock.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/ExtraSlotValue.h"
#include "lib/media/database/PendingOperations.h"
#include "lib/media/database/QueryDiagnostics.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/File.h"
#include "lib/media/playlist/TreeContext.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::cppsqlite::LowLevelException;
using qrn::media::database::PendingOperations;
using qrn::media::playlist::Directory;
using qrn::media::playlist::File;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

namespace {

// SQLite's extended result codes keep the primary code in the low byte: 267 & 0xFF = 11, a corrupt
// database. The other code tested in this class is 13, database or disk full.
int sqliteCode(const LowLevelException& e) { return e.getCode() & 0xFF; }

}

// A new reader begins in stateStart, so the first step() starts a synchronisation. reset() leaves
// stateIdle instead, in which step() only yields.
FSBackgroundTagReader::FSBackgroundTagReader(FSPlayer& owner, FSPartitionContext& partition, Database& database)
    : TagReader(&owner, TagReader::EmptyRecord),
      m_Owner(owner),
      m_Partition(partition),
      m_Database(database),
      m_Pending(database.getDatabaseContext().m_PendingOperations),
      m_CoverArtReader(new FSBackgroundCoverArtReader(*this)),
      m_Started(false),
      m_Yield(false),
      m_FileTitleIndex(false),
      m_FinishStep(0),
      m_LastAlbum(0),
      m_State(stateStart)
{
    setLanguage(owner.getSortPredicate().getLanguage());
}

FSBackgroundTagReader::~FSBackgroundTagReader() {}

void FSBackgroundTagReader::reset()
{
    clearPosition();
    m_StartItem = nullptr;
    m_State = stateIdle;
    m_Started = false;
    m_LastAlbum = 0;
    m_FinishStep = 0;
    // Ends the loop in step(), which calls this method from inside the loop as well.
    m_Yield = true;
    m_CoverArtReader->reset();
}

void FSBackgroundTagReader::clearPosition() { m_Position = nullptr; }

// Runs one turn. The clock is checked only between states, so a single long state can exceed
// TurnBudgetMs; this is why the states handle one folder, file or album each.
void FSBackgroundTagReader::step()
{
    m_Yield = false;
    const uint32_t start = qrn::common::system::Clock::getTickCounter();
    try {
        while (!m_Yield && m_Owner.isActive()) {
            // Checked before each state: a state that marks the database unstable is the last one
            // to run, whatever state it returned.
            if (m_Database.getState() == Database::st_Unstable) {
                reset();
                continue;
            }
            m_State = runState(m_State);
            if (!m_Yield && (m_Pending.hasWorkLeft() ||
                             qrn::common::system::Clock::getTickCounter() - start > TurnBudgetMs)) {
                m_Yield = true;
            }
        }
        return;
    } catch (const LowLevelException& e) {
        if (sqliteCode(e) == 11) {
            m_Owner.logLevelColour(4, 2, "FSBackgroundTagReader: database corrupted, marking as unstable");
        } else {
            qrn::media::database::logCppSqliteExceptionHighlighted("FSBackgroundTagReader", e, &m_Owner);
        }
    } catch (const std::exception& e) {
        qrn::media::database::logExceptionHighlighted("FSBackgroundTagReader", e, &m_Owner);
    } catch (...) {
        qrn::media::database::logUnknownExceptionHighlighted("FSBackgroundTagReader", &m_Owner);
    }
    // Must come before reset(). When runState throws, m_State is not assigned and still names the
    // state that failed.
    m_Owner.logLevel(4, "FSBackgroundTagReader: synchronisation of %s stopped in state %d", m_Database.getName().c_str(),
                     m_State);
    m_Database.setState(Database::st_Unstable);
    m_Database.requestFinishSync();
    reset();
}

int FSBackgroundTagReader::runState(int state)
{
    switch (state) {
    case stateStart: return doStart();
    case stateNextDirectory: return doNextDirectory();
    case stateImportDirectory: return doImportDirectory();
    case stateNextFile: return doNextFile();
    case stateImportFile: return doImportFile();
    case stateFinishSync: return doFinishSync();
    case stateAlbumArtists: return doAlbumArtists();
    case stateFinish: return doFinish();
    case stateCoverArt: return doCoverArt();
    default: m_Yield = true; return stateIdle;
    }
}

// A place is the parent's id and the index among its visible children. The passes compare it by
// value to recognise the point where the lap began, without holding on to the item. An item
// without a parent, such as the root, gets index -2.
FSBackgroundTagReader::Place FSBackgroundTagReader::placeOf(const Item* item)
{
    Place place;
    const Group* parent = item != nullptr ? item->getParent() : nullptr;
    if (parent == nullptr) {
        place.index = -2;
        return place;
    }
    place.parent = parent->getId();
    place.index = parent->indexOf(Group::MaskVisible, item);
    return place;
}

void FSBackgroundTagReader::queueCommitAndCheckpoint()
{
    m_Pending.addOperation(PendingOperations::Commit | PendingOperations::CheckpointMain);
}

// A commit is about to close the transaction: the place stored with it is
// where the next synchronisation resumes after an interruption.
void FSBackgroundTagReader::storeResumePointIfCommitting(uint64_t directoryId, uint64_t fileId)
{
    if (m_Pending.hasOperation(PendingOperations::Commit)) {
        m_Database.setSyncPosition(directoryId, fileId);
    }
}

// ---------------------------------------------------------------- start

int FSBackgroundTagReader::doStart()
{
    if (m_Database.getProjectSettings().m_CoverMode != DatabaseProjectSettings::CoverMode_None) {
        // Another background operation does this work, so it is requested at the very start, long
        // before stateCoverArt needs the result.
        m_Owner.getDatabaseManager().request(FSBackgroundDatabaseManager::rq_PrepareCoverArt);
    }
    m_Database.requestPrepareSync();
    // Takes effect only when the state returns to step(); the rest of this method still runs in
    // the same turn.
    m_Yield = true;
    clearPosition();
    m_Started = false;
    // With the title index in place, its commit limit applies from the first change. Otherwise
    // doImportFile queues the index once the table has grown.
    m_FileTitleIndex = m_Database.hasFileTitleIndex();
    if (m_FileTitleIndex) {
        m_Pending.setMainChangeLimit(TitleIndexCommitLimit);
    }
    readResumePoint();
    return stateNextDirectory;
}

// Turns the stored ids back into an item of the tree. If anything on the way is gone from the
// medium, m_StartItem stays null and the passes start at the root.
void FSBackgroundTagReader::readResumePoint()
{
    m_StartItem = nullptr;
    const uint32_t directoryId = static_cast<uint32_t>(m_Database.getDatabaseInfo(Database::Info_SyncDirectory));
    // 0 means there is nothing to resume; doFinishSync stores 0, 0 once both passes are complete.
    if (directoryId == 0) {
        return;
    }
    const uint32_t fileId = static_cast<uint32_t>(m_Database.getDatabaseInfo(Database::Info_SyncFile));
    std::vector<uint32_t> ids{directoryId};
    m_Database.getDirectoryPathBackwards(directoryId, ids);
    // The ids run from the folder up towards the root. Zeros at the end name no folder and are
    // dropped: 7, 3, 0 becomes 7, 3.
    while (!ids.empty() && ids.back() == 0) {
        ids.pop_back();
    }
    qrn::media::playlist::TreeContext& tree = m_Partition.getTreeContext();
    Directory* folder = tree.findDirectoryByIdPath(m_Partition.getRoot(), ids);
    if (folder == nullptr) {
        return;
    }
    // Without a file id the interruption fell into the folder pass, which resumes at this folder.
    // With one, the folder pass runs in full from the root and only the file pass resumes.
    if (fileId == 0) {
        m_StartItem = folder;
        return;
    }
    // The folder's children must be read before one can be looked up by id.
    tree.read(folder);
    Item* child = folder->getById(fileId);
    // The kind of m_StartItem decides which pass consumes it, so a file id that now belongs to a
    // folder is refused; the folder pass would otherwise start there.
    if (child != nullptr && child->getKind() != Item::KindDirectory) {
        m_StartItem = child;
    }
}

// ---------------------------------------------------------------- folder pass

int FSBackgroundTagReader::doNextDirectory()
{
    qrn::media::playlist::TreeContext& tree = m_Partition.getTreeContext();
    Item* current = m_Position.get();
    Group* next = nullptr;
    if (current != nullptr && current->getKind() == Item::KindDirectory) {
        next = tree.findNextGroup(static_cast<Group*>(current), nullptr);
    }
    if (next == nullptr) {
        // m_Started says that the walk has already begun at the root, so running out of folders
        // now ends the pass. A reference still set at this point was never met.
        if (m_Started) {
            if (hasReference()) {
                m_Owner.log("FSBackgroundTagReader: reference directory vanished from medium");
            }
            next = nullptr;
        } else if (m_StartItem.get() != nullptr && m_StartItem.get()->getKind() == Item::KindDirectory) {
            Group* start = static_cast<Group*>(m_StartItem.get());
            m_Reference = placeOf(start);
            m_Owner.log("FSBackgroundTagReader: starting with directory: %s", start->getPath().c_str());
            m_StartItem = nullptr;
            next = tree.findNextGroup(start, nullptr);
            if (next == nullptr) {
                // Nothing after the resume folder: the lap from the root
                // brings the folders before it up to date.
                next = m_Partition.getRoot();
                m_Started = true;
            }
        } else {
            next = m_Partition.getRoot();
            m_Started = true;
        }
    }
    if (next == nullptr || placeOf(next) == m_Reference) {
        clearPosition();
        // The file pass uses the same fields, so they are handed over empty. A file in m_StartItem
        // is left alone for doNextFile.
        m_Reference = Place();
        m_Started = false;
        return stateNextFile;
    }
    m_Position = next;
    return stateImportDirectory;
}

int FSBackgroundTagReader::doImportDirectory()
{
    Item* current = m_Position.get();
    Directory* folder = current != nullptr && current->getKind() == Item::KindDirectory
                            ? static_cast<Directory*>(current)
                            : nullptr;
    try {
        if (folder != nullptr) {
            m_Partition.getTreeContext().read(folder);
            // The first real change moves the database from checking to updating and removes the
            // medium stamp; doFinish stores it again only for a usable database, so an interrupted
            // update leaves none.
            if (m_Database.importDirectory(*folder) && m_Database.getState() == Database::st_Checking) {
                m_Database.setState(Database::st_Updating);
                m_Database.clearMediumStamp();
            }
        }
        storeResumePointIfCommitting(folder != nullptr ? folder->getId() : 0, 0);
    } catch (const LowLevelException& e) {
        if (sqliteCode(e) != 13) {
            throw;
        }
        // Folders take precedence over files: when the database is full, some file rows are
        // deleted and the same folder is tried again, as m_Position has not moved. Only when no
        // row is left to delete does the synchronisation give up.
        if (m_Database.deleteLastFileEntries(Database::FullDeleteRows) != 0) {
            return stateImportDirectory;
        }
        m_Owner.logLevelColour(4, 2,
                               "FSBackgroundTagReader: Too much directories for the database to handle  correctly, "
                               "ending synchronisation process");
        m_Database.setState(Database::st_Unstable);
        return stateFinish;
    }
    return stateNextDirectory;
}

// ---------------------------------------------------------------- file pass

Item* FSBackgroundTagReader::firstItemFrom(Group* group)
{
    qrn::media::playlist::TreeContext& tree = m_Partition.getTreeContext();
    while (group != nullptr) {
        tree.read(group);
        const int32_t first = group->first(ItemFilter);
        if (first != Group::nil) {
            return group->getChild(static_cast<uint32_t>(first));
        }
        group = tree.findNextGroup(group, nullptr);
    }
    return nullptr;
}

Item* FSBackgroundTagReader::nextItem(Item* item)
{
    Group* group = item->getParent();
    if (group == nullptr) {
        return nullptr;
    }
    // The current item is located among all children, as it need not match ItemFilter itself; only
    // the search for its successor applies the filter.
    const int32_t index = group->indexOf(Group::MaskAll, item);
    const int32_t next = index == Group::nil ? Group::nil : group->next(ItemFilter, index);
    if (next != Group::nil) {
        return group->getChild(static_cast<uint32_t>(next));
    }
    return firstItemFrom(m_Partition.getTreeContext().findNextGroup(group, nullptr));
}

// Makes the same lap as doNextDirectory, over files. If the folder pass consumed the resume point,
// m_StartItem is null here and the files start from the root.
int FSBackgroundTagReader::doNextFile()
{
    Item* next = m_Position.get() != nullptr ? nextItem(m_Position.get()) : nullptr;
    if (next == nullptr) {
        if (m_Started) {
            if (hasReference()) {
                m_Owner.log("FSBackgroundTagReader: reference file vanished from medium");
            }
        } else if (m_StartItem.get() != nullptr && m_StartItem.get()->getKind() != Item::KindDirectory) {
            Item* start = m_StartItem.get();
            m_Reference = placeOf(start);
            m_Owner.log("FSBackgroundTagReader: starting with file: %s", start->getPath().c_str());
            next = nextItem(start);
            m_StartItem = nullptr;
            if (next == nullptr) {
                next = firstItemFrom(m_Partition.getRoot());
                m_Started = true;
            }
        } else {
            next = firstItemFrom(m_Partition.getRoot());
            m_Started = true;
        }
    }
    if (next == nullptr || placeOf(next) == m_Reference) {
        clearPosition();
        m_Reference = Place();
        m_Started = false;
        return stateFinishSync;
    }
    m_Position = next;
    return stateImportFile;
}

int FSBackgroundTagReader::doImportFile()
{
    Item* item = m_Position.get();
    int next = stateNextFile;
    bool wasUnread = false;
    File* file = item != nullptr && item->getKind() == Item::KindFile ? static_cast<File*>(item) : nullptr;
    try {
        // A file whose modification time equals the stored one is not read again, which keeps a
        // repeated synchronisation short. Time 0 counts as unknown, so such a file is imported
        // each time.
        const bool unchanged = file != nullptr && file->getTime() != 0 &&
                               file->getTime() == m_Database.getLastModificationTime(*file);
        if (unchanged) {
            if (file->isReadabilityPending()) {
                m_Database.exportFileReadability(*file);
            }
        } else if (item != nullptr) {
            if (file != nullptr) {
                // True when the tag had to be read just for this import. Both ways out, the
                // rethrow and the normal path, then drop it again, so that tags do not pile up in
                // memory over the pass.
                wasUnread = readFileForImport(*file);
            }
            if (m_Database.importItem(*item) && m_Database.getState() == Database::st_Checking) {
                m_Database.setState(Database::st_Updating);
                m_Database.clearMediumStamp();
            }
            // The imported file may change which picture represents its album, so the recorded
            // cover is dropped and the cover pass finds it anew. Album id 0 means the file has no
            // album.
            if (file != nullptr && m_Database.isCAReady() && file->getAlbumId() != 0) {
                if (m_Database.getProjectSettings().m_CoverMode == DatabaseProjectSettings::CoverMode_Full) {
                    m_Database.clearCover(file->getAlbumId(), *file);
                } else {
                    m_CoverArtReader->clearCoverLinks(file->getAlbumId());
                }
            }
        }
    } catch (const LowLevelException& e) {
        if (sqliteCode(e) != 13) {
            if (wasUnread) {
                forgetImportedTag(*file);
            }
            throw;
        }
        m_Owner.logLevelColour(4, 2,
                               "FSBackgroundTagReader: database full, only some of the existing files were synchronized");
        // Unlike in the folder pass, nothing is deleted and retried: the files imported so far are
        // kept. doFinish leaves st_Full as it is, and the steps of doFinishSync and doAlbumArtists
        // are skipped.
        m_Database.setState(Database::st_Full);
        next = stateFinish;
    }
    if (wasUnread) {
        forgetImportedTag(*file);
    }
    if (m_Pending.hasOperation(PendingOperations::Commit)) {
        const uint32_t parent = item != nullptr && item->getParent() != nullptr ? item->getParent()->getId() : 0;
        // Stored with the coming commit, so the resume point matches the rows that are really on
        // disk.
        m_Database.setSyncPosition(item != nullptr ? parent : 0, item != nullptr ? item->getId() : 0);
        // The index is left out while the table is small and queued along with a commit once the
        // last row id passes TitleIndexRows. The flag keeps it from being queued twice.
        if (!m_FileTitleIndex && m_Database.getLastFileRowId() > TitleIndexRows) {
            m_Pending.addOperation(PendingOperations::CreateFileTitleIndex);
            m_FileTitleIndex = true;
            m_Pending.setMainChangeLimit(TitleIndexCommitLimit);
        }
    }
    return next;
}

// ---------------------------------------------------------------- end of a pass

int FSBackgroundTagReader::doFinishSync()
{
    // Counts the calls of this state. Call 1 clears the resume point and queues the commit, call 2
    // runs finishSync(0), call 3 finishSync(1), and so on until the result is above 0. Each
    // finishSync step gets a turn of its own.
    ++m_FinishStep;
    if (m_FinishStep == 1) {
        m_Database.setSyncPosition(0, 0);
        queueCommitAndCheckpoint();
        return stateFinishSync;
    }
    int result = 0;
    try {
        result = m_Database.finishSync(m_FinishStep - 2);
    } catch (const LowLevelException& e) {
        if (sqliteCode(e) == 13 && m_Database.getState() != Database::st_Unstable &&
            m_Database.getState() != Database::st_Full) {
            m_Database.setState(Database::st_Full);
        }
        throw;
    }
    m_Yield = true;
    return result > 0 ? stateAlbumArtists : stateFinishSync;
}

// Handles one album per call. m_LastAlbum is the only position kept between calls: the query is
// set up afresh and asked for the entry after it. Id 0 marks the end of the albums.
int FSBackgroundTagReader::doAlbumArtists()
{
    Database::Query albums;
    albums.init(Database::qc_AllAlbums, 0, 0, 0);
    const qrn::media::database::MetadataEntry album = m_Database.getNextEntry(albums, m_LastAlbum);
    m_LastAlbum = album.getEntryID();
    if (m_LastAlbum == 0) {
        queueCommitAndCheckpoint();
        return stateFinish;
    }
    std::vector<qrn::media::database::ExtraSlotValue> slot(1);
    slot[0].m_SlotCode = 256;
    slot[0].m_Kind = qrn::media::database::ExtraSlotValue::KindInteger;
    slot[0].m_IntValue = static_cast<int32_t>(m_Database.getAlbumArtist(m_LastAlbum));
    m_Database.updateExtraInfoSlots(*m_Database.getProjectSettings().getAlbumType(), m_LastAlbum, slot);
    return stateAlbumArtists;
}

int FSBackgroundTagReader::doFinish()
{
    const int state = m_Database.getState();
    // Only a run that got through is judged here; a state such as st_Full, set on the way, stays.
    if (state == Database::st_Checking || state == Database::st_Updating) {
        if (m_Database.hasFiles()) {
            m_Database.setState(Database::st_Synchronized);
        } else {
            m_Owner.logLevelColour(4, 2, "FSBackgroundTagReader: database seems empty: marking database as unstable");
            m_Database.setState(Database::st_Unstable);
        }
    }
    // Cleared here as well because a full database comes straight from the file pass.
    m_FinishStep = 0;
    m_LastAlbum = 0;
    clearPosition();
    if (m_Database.isUsable()) {
        m_Database.storeMediumStamp();
    } else {
        m_Database.clearMediumStamp();
    }
    m_Pending.setTransactionWanted(false);
    queueCommitAndCheckpoint();
    m_Owner.log("(finished database %s, State: %d)", m_Database.getName().c_str(), m_Database.getState());
    // Ends the turn so that the queued commit and checkpoint can run before the cover pass begins.
    m_Yield = true;
    return stateCoverArt;
}

// Runs one state of the cover reader per call, so that step() can check its budget in between.
// Once the reader has no more work, the finish request answers the prepare request of doStart, as
// the error path in step() does too.
int FSBackgroundTagReader::doCoverArt()
{
    if (m_CoverArtReader->step()) {
        return stateCoverArt;
    }
    m_Database.requestFinishSync();
    m_Yield = true;
    return stateIdle;
}

}}}}}
