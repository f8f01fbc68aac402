/*
 * Fills the database by walking the play tree depth first: a folder is read into the tree and
 * imported, then its files and playlists, then its sub-folders. The deferred work that piles up in
 * PendingOperations is drained by runPendingOperations between items, so a batch commit falls
 * between two imports and not inside one. A failed commit or transaction begin surfaces there as
 * PassStopped, which run turns into a false result with a cause. When importTree stops on a full
 * database, finish still builds the late indexes, and endPass then does the closing work.
 */
#include "app/media/common/database/ImportPass.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/FSTreeReader.h"
#include "app/media/common/database/DatabaseProjectSettings.h"
#include "cppsqlite/LowLevelException.h"
#include "cppsqlite/Statement.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/ItemProcessor.h"
#include "lib/media/database/ItemUpdater.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/File.h"
#include "lib/media/playlist/TreeContext.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::cppsqlite::LowLevelException;
using qrn::media::database::DatabaseContext;
using qrn::media::database::ItemProcessor;
using qrn::media::database::PendingOperations;
using qrn::media::demux::TrackMetadata;
using qrn::media::playlist::Directory;
using qrn::media::playlist::File;
using qrn::media::playlist::Item;

namespace {

bool isDatabaseFull(const LowLevelException& e)
{
    // SQLite keeps the primary result code in the low byte of an extended one, so the mask also
    // accepts the extended forms: 269 (0x10D) gives 13, the code for a full database.
    return (e.getCode() & 0xFF) == 13 || (e.getExtendedCode() & 0xFF) == 13;
}

// Ends the pass: the transaction it needs is gone.
class PassStopped : public std::runtime_error {
public:
    explicit PassStopped(const std::string& cause) : std::runtime_error(cause) {}
};

const uint32_t kTransactionOperations = PendingOperations::Commit | PendingOperations::BeginTransaction;

}

ImportPass::ImportPass(DatabaseContext& database, qrn::media::playlist::TreeContext& tree)
    : m_Database(database), m_Tree(tree), m_TagReader(&database, TagReader::KeepWhatWasRead), m_TitleIndex(false)
{
}

// The queue is tested again after each operation, so work added by checkTitleIndex is done in the
// same call. The index is considered just before a commit, which keeps its query to once per
// batch. Failures are not looked at here; runPendingOperations does that.
void ImportPass::runQueuedOperations()
{
    PendingOperations& pending = m_Database.m_PendingOperations;
    while (pending.hasOperation(PendingOperations::AllOperations)) {
        if (pending.hasOperation(PendingOperations::Commit)) {
            checkTitleIndex();
        }
        pending.performOperation();
    }
}

void ImportPass::runPendingOperations()
{
    runQueuedOperations();
    const PendingOperations& pending = m_Database.m_PendingOperations;
    if ((pending.getFailedOperations() & kTransactionOperations) != 0) {
        throw PassStopped(pending.getLastFailure());
    }
}

void ImportPass::checkTitleIndex()
{
    if (m_TitleIndex) {
        return;
    }
    // The highest rowid stands in for a row count, since SQLite finds it without scanning the
    // table; after deletions it can exceed the count. IFNULL turns the NULL of an empty table into
    // 0. A highest row of 5000 does not yet trigger the index, 5001 does.
    const int64_t lastRow = m_Database.m_Connection.queryScalar("SELECT IFNULL(MAX(rowid),0) FROM Files");
    if (lastRow > TitleIndexRows) {
        m_Database.m_PendingOperations.addOperation(PendingOperations::CreateFileTitleIndex);
        m_Database.m_PendingOperations.setMainChangeLimit(TitleIndexCommitLimit);
        m_TitleIndex = true;
    }
}

bool ImportPass::run(Directory& root)
{
    PendingOperations& pending = m_Database.m_PendingOperations;
    m_Database.setupMainDatabase();
    m_Database.createItemProcessor(false);
    pending.setMainChangeLimit(CommitLimit);
    // Work still queued from before is run without the throwing variant, and its failures are then
    // cleared, so that an older failed commit does not end this pass at its first folder.
    runQueuedOperations();
    pending.clearFailures();
    pending.setTransactionWanted(true);

    FSTreeReader* reader = dynamic_cast<FSTreeReader*>(&m_Tree.getReader());
    const uint32_t leftOutBefore = reader != nullptr ? reader->getFoldersLeftOut() : 0;
    bool complete = false;
    try {
        recordSortLanguage();
        complete = importTree(root);
        if (complete) {
            updateAlbumArtists();
        }
        finish();
    } catch (const PassStopped& e) {
        // An exception from updateAlbumArtists or finish arrives with complete already true, so it
        // has to be taken back.
        complete = false;
        m_Failure = e.what();
        m_Database.logLevel(5, "ImportPass: import stopped: %s", e.what());
    } catch (const LowLevelException& e) {
        if (!isDatabaseFull(e)) {
            throw;
        }
        complete = false;
        m_Failure = "the database is full";
        m_Database.logLevel(5, "ImportPass: database full, pass ended: %s", e.what());
    }
    m_Counts.foldersLeftOut = reader != nullptr ? reader->getFoldersLeftOut() - leftOutBefore : 0;
    if (m_Counts.foldersLeftOut != 0) {
        m_Database.logLevel(4, "ImportPass: %u folders left out, deeper than %u levels below the root",
                            m_Counts.foldersLeftOut, FSTreeReader::MaxFolderDepth + 1);
    }
    // endPass stands first so that it also runs after a stopped pass; its failure is recorded only
    // when nothing failed earlier, which keeps the first cause.
    if (!endPass() && complete) {
        complete = false;
        m_Failure = pending.getLastFailure();
        m_Database.logLevel(5, "ImportPass: import stopped: %s", m_Failure.c_str());
    }
    m_Database.releaseItemProcessor();
    return complete;
}

// The last commit, the checkpoints and the orphan cleanup; a step that
// fails (a full disk) ends them. False when a commit failed.
bool ImportPass::endPass()
{
    PendingOperations& pending = m_Database.m_PendingOperations;
    pending.setTransactionWanted(false);
    while (pending.hasWorkLeft() && pending.performOperation() != 0) {
    }
    return (pending.getFailedOperations() & kTransactionOperations) == 0;
}

void ImportPass::recordSortLanguage()
{
    const FSSortPredicate* predicate = dynamic_cast<const FSSortPredicate*>(&m_Tree.getSortPredicate());
    const std::string language = predicate != nullptr ? predicate->getLanguage() : std::string();
    if (language.empty()) {
        return;
    }
    qrn::media::database::Connection& connection = m_Database.m_Connection;
    connection.executeSql("CREATE TABLE IF NOT EXISTS SortLanguage(Name TEXT)");
    // An unchanged language causes no write. Otherwise the old row goes before the new one is
    // inserted, so the table holds a single row, and the change is counted by hand towards the
    // next commit.
    if (readSortLanguage(connection) == language) {
        return;
    }
    connection.executeSql("DELETE FROM SortLanguage");
    qrn::cppsqlite::Statement insert = connection.createStatement("INSERT INTO SortLanguage VALUES(?)");
    insert.bind_text(1, language);
    insert.execute();
    insert.finalize();
    m_Database.m_PendingOperations.addMainChanges(1);
}

std::string ImportPass::readSortLanguage(qrn::cppsqlite::Database& database)
{
    if (!database.hasTable("SortLanguage", "main")) {
        return std::string();
    }
    qrn::cppsqlite::Query row = database.executeQuery("SELECT Name FROM SortLanguage LIMIT 1");
    return row.atEnd() ? std::string() : row.readTextColumn(0);
}

bool ImportPass::importTree(Directory& root)
{
    // Used as a stack, so deep trees need no recursion. With sub-folders A and B, B is pushed
    // first and A last; A is popped next and its own sub-folders go on top of B, so A's subtree is
    // finished before B starts.
    std::vector<Directory*> folders{&root};
    while (!folders.empty()) {
        Directory* folder = folders.back();
        folders.pop_back();
        m_Tree.read(folder);
        if (!importFolder(*folder)) {
            m_Failure = "the database is full";
            return false;
        }
        // Sub-folders in reverse, so that they are imported in play order.
        for (uint32_t i = folder->getNumItems(); i-- > 0;) {
            Item* child = folder->getChild(i);
            if (child->getKind() == Item::KindDirectory) {
                folders.push_back(static_cast<Directory*>(child));
            }
        }
    }
    return true;
}

// The indexes that end a pass; also after a full database stopped it, so
// that browsing what was imported stays fast.
void ImportPass::finish()
{
    ItemProcessor& processor = m_Database.getItemProcessor();
    // A result of 0 or less asks for the next step, a positive one ends the loop. Work queued by
    // that last call is left to endPass.
    for (int step = 0; processor.finishSync(step) <= 0; ++step) {
        runPendingOperations();
    }
}

void ImportPass::updateAlbumArtists()
{
    const DatabaseProjectSettings* settings =
        dynamic_cast<const DatabaseProjectSettings*>(&m_Database.m_Connection.getSettings());
    if (settings == nullptr) {
        return;
    }
    const qrn::media::database::MetadataType* album = settings->getAlbumType();
    std::vector<uint32_t> albums;
    {
        // The ids are collected first and the query goes out of scope before the updates, so that
        // no read is open while rows change or a commit runs.
        qrn::cppsqlite::Query rows = m_Database.m_Connection.executeQuery("SELECT ID FROM " + album->getTableName());
        for (; !rows.atEnd(); rows.step()) {
            albums.push_back(static_cast<uint32_t>(rows.readInt64Column(0)));
        }
    }
    ItemProcessor& processor = m_Database.getItemProcessor();
    std::vector<qrn::media::database::ExtraSlotValue> slot(1);
    slot[0].m_SlotCode = 256;
    slot[0].m_Kind = qrn::media::database::ExtraSlotValue::KindInteger;
    for (uint32_t id : albums) {
        slot[0].m_IntValue = static_cast<int32_t>(processor.getAlbumArtist(id));
        processor.updateExtraInfoSlots(album, id, slot);
        runPendingOperations();
    }
}

bool ImportPass::importFolder(Directory& folder)
{
    ItemProcessor& processor = m_Database.getItemProcessor();
    for (;;) {
        try {
            processor.importDirectory(&folder);
            break;
        } catch (const LowLevelException& e) {
            // On a full database file rows are deleted to make room and the folder is tried again.
            // A retry needs at least one deleted row, so the loop ends; with none left the error
            // goes on to run. Files get no such retry: in the loop below a full database ends the
            // import.
            if (!isDatabaseFull(e) || processor.deleteLastFileEntries(20) == 0) {
                throw;
            }
        }
    }
    ++m_Counts.folders;
    runPendingOperations();
    try {
        for (uint32_t i = 0; i < folder.getNumItems(); ++i) {
            Item* child = folder.getChild(i);
            if (child->getKind() == Item::KindFile) {
                importFile(*static_cast<File*>(child));
            } else if (child->getKind() == Item::KindPlaylist) {
                processor.importItem(child);
                ++m_Counts.playlists;
            }
            runPendingOperations();
        }
    } catch (const LowLevelException& e) {
        if (!isDatabaseFull(e)) {
            throw;
        }
        m_Database.logLevel(5, "ImportPass: database full, import stopped in \"%s\"", folder.getPath().c_str());
        return false;
    }
    return true;
}

void ImportPass::importFile(File& file)
{
    ItemProcessor& processor = m_Database.getItemProcessor();
    ++m_Counts.files;
    const uint32_t stored = processor.getLastModificationTimeFromDatabase(&file);
    // Equal times mean that the stored row is current, so the tag is not read again. A time of 0
    // does not count as equal even if 0 is stored, so such a file is imported in each pass.
    if (file.getTime() != 0 && file.getTime() == stored) {
        if (file.isReadabilityPending()) {
            m_Database.getItemUpdater().exportFileReadability(file);
        }
        return;
    }
    // False for a file that was already marked read: it is imported with the tag it has in memory,
    // and that tag is kept, since it was not loaded for this import.
    const bool wasUnread = m_TagReader.readFileForImport(file);
    if (wasUnread) {
        ++m_Counts.filesRead;
    }
    processor.importItem(&file);
    if (wasUnread) {
        TagReader::forgetImportedTag(file);
    }
}

}}}}}
