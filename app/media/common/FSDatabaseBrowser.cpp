/*
 * Answers each browse request in one of three ways: an empty reply when the slot has nothing to
 * show, the data when the folder's cache holds it, or a "not yet" that starts a worker job or
 * joins the running one. startJob notes the job and the owed message bit, performOperation runs
 * the job against m_Folder, and finishOperation posts the owed messages and frees the slot. The
 * request methods test isActive before they store a job's arguments, so a running job keeps the
 * index, id or id list it was started with.
 */
#include "app/media/common/FSDatabaseBrowser.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "app/media/common/FSJumpListCreator.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabaseFolder.h"
#include "app/media/common/task/Message.h"
#include "common/errors/Assert.h"
#include "lib/media/database/QueryDiagnostics.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::common::ipc::RpcBuffer;

namespace {

// Completion messages, in the order they are posted.
const struct {
    uint32_t bit;
    int32_t kind;
} kCompletions[] = {{FSDatabaseBrowser::pm_Query, 34},   {FSDatabaseBrowser::pm_Details, 53},
                    {FSDatabaseBrowser::pm_Index, 37},   {FSDatabaseBrowser::pm_Entry, 35},
                    {FSDatabaseBrowser::pm_Track, 36},   {FSDatabaseBrowser::pm_Letters, 52}};

}  // namespace

// The slot starts valid but without partition or folder, so requests before the first setQuery get
// their empty answers. In m_LetterCount -1 means that no letters are held, which differs from 0, a
// finished answer without letters.
FSDatabaseBrowser::FSDatabaseBrowser(FSPlayer& owner, int slot, FSJumpListCreator* jumpListCreator)
    : FSBackgroundOperation(owner), m_Slot(slot), m_PendingMessages(0), m_Operation(job_None),
      m_Partition(nullptr), m_BrowserValid(true), m_EntryIndex(-1), m_TrackIndex(-1), m_EntryId(0),
      m_LetterCount(-1), m_LetterRestart(false), m_LetterRequest(false), m_JumpListCreator(jumpListCreator)
{
    std::memset(m_Letters, 0, sizeof(m_Letters));
}

FSDatabaseBrowser::~FSDatabaseBrowser() = default;

// Derives the result type from the folder's query code alone. False while a query job runs,
// because isValid is false then.
bool FSDatabaseBrowser::listsTitles() const
{
    if (!isValid()) {
        return false;
    }
    database::Database::Query query;
    query.init(m_Folder->getPath().getQueryCode(), 0, 0, 0);
    return query.m_Result == database::Database::Title;
}

// Does not look at the running job as isValid does, but needs a partition: after dropPartition it
// gives null although m_Folder is still held.
database::DatabaseFolder* FSDatabaseBrowser::getActiveFolder() const
{
    return m_BrowserValid && m_Partition != nullptr ? m_Folder.get() : nullptr;
}

// Overwrites m_Operation, so callers come here only after they have found no job running. The bit
// is added to those already owed.
void FSDatabaseBrowser::startJob(Job job, uint32_t pending)
{
    m_Operation = job;
    m_PendingMessages |= pending;
    m_Owner.scheduleNextOperation();
}

// An invalid browser answers 0, as for an unchanged query, and owes no message.
int32_t FSDatabaseBrowser::setQuery(FSPartitionContext* partition, const DatabasePath& path)
{
    if (!m_BrowserValid) {
        return 0;
    }
    // The path of this request is not kept, since the worker may be reading m_Path in runQuery at
    // this moment.
    if (isActive()) {
        // The running job's Message 34 invites the application to ask again.
        m_PendingMessages |= pm_Query;
        m_Owner.scheduleNextOperation();
        return 1;
    }
    // The extra value is compared on its own, so a request that differs only in it runs the query
    // again. A query that failed counts as unchanged too, because m_Path and m_Partition stay set
    // when runQuery drops the folder.
    if (partition == m_Partition && path == m_Path && m_Path.getExtra() == path.getExtra()) {
        return 0;
    }
    m_Partition = partition;
    m_Path = path;
    m_Path.setExtra(path.getExtra());
    startJob(job_Query, pm_Query);
    return 1;
}

// Writes nothing at all when no finished query is there, so the reply stays empty.
void FSDatabaseBrowser::getCount(RpcBuffer& reply)
{
    if (!isValid()) {
        m_Owner.logLevelColour(4, 2, "** DbGetPosition in wrong state **");
        return;
    }
    reply.storeInt(static_cast<int32_t>(m_Folder->getCount()));
}

void FSDatabaseBrowser::getFilterNames(RpcBuffer& reply)
{
    if (!isValid()) {
        m_Owner.logLevelColour(4, 2, "** DbGetCurrentPath in wrong state **");
        return;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        reply.storeString(m_Folder->getFilterName(i));
    }
}

// The reply starts with 0 for answered or 1 for not yet; the index follows only after 0. An empty
// browser answers 0 and -1.
void FSDatabaseBrowser::getIndexOfEntry(uint64_t entryId, RpcBuffer& reply)
{
    int32_t index = -1;
    if (answersEmpty()) {
        // This reply settles the question, so an owed Message 37 is withdrawn.
        m_PendingMessages &= ~pm_Index;
        reply.storeInt(0);
        reply.storeInt(-1);
    } else if (isActive()) {
        m_PendingMessages |= pm_Index;
        reply.storeInt(1);
    } else if (m_EntryId = entryId, m_Folder && m_Folder->getIndexOfEntry(entryId, index)) {
        reply.storeInt(0);
        reply.storeInt(index);
    } else {
        // The comma expression in the condition above has already stored m_EntryId. It is reached
        // only when no job is active, so the id of a running job cannot change under the worker.
        startJob(job_Index, pm_Index);
        reply.storeInt(1);
    }
}

// Shares m_EntryIndex, job_Entry and the pm_Entry bit with writeEntry, so one Message 35 serves
// both requests.
void FSDatabaseBrowser::getEntryName(int32_t index, RpcBuffer& reply)
{
    std::string name;
    uint32_t id = 0;
    if (answersEmpty()) {
        m_PendingMessages &= ~pm_Entry;
        reply.storeInt(0);
        reply.storeInt(0);
        reply.storeString("");
    } else if (isActive()) {
        m_PendingMessages |= pm_Entry;
        reply.storeInt(1);
    } else if (m_EntryIndex = index, m_Folder && m_Folder->getEntryName(static_cast<uint32_t>(index), name, id)) {
        reply.storeInt(0);
        reply.storeInt(static_cast<int32_t>(id));
        reply.storeString(name);
    } else {
        startJob(job_Entry, pm_Entry);
        reply.storeInt(1);
    }
}

// A single 0 means not yet. As that 0 goes into the same reply after the folder has returned
// false, the folder must not have written part of a record by then.
void FSDatabaseBrowser::writeTrackEntry(int32_t index, RpcBuffer& reply)
{
    if (answersEmpty()) {
        m_PendingMessages &= ~pm_Track;
        database::DatabaseFolder::writeEmptyTrackEntry(reply);
    } else if (isActive()) {
        m_PendingMessages |= pm_Track;
        reply.storeInt(0);
    } else if (m_TrackIndex = index, !(m_Folder && m_Folder->writeTrackEntry(static_cast<uint32_t>(index), reply))) {
        startJob(job_Track, pm_Track);
        reply.storeInt(0);
    }
}

void FSDatabaseBrowser::writeEntry(int32_t index, RpcBuffer& reply)
{
    if (answersEmpty()) {
        m_PendingMessages &= ~pm_Entry;
        // The empty record starts with a nonzero value, which sets it apart from the single 0 of
        // "not yet".
        reply.storeInt(4);
        reply.storeInt64(0);
        reply.storeString("");
        reply.storeString("");
        reply.storeInt(0);
    } else if (isActive()) {
        m_PendingMessages |= pm_Entry;
        reply.storeInt(0);
    } else if (m_EntryIndex = index, !(m_Folder && m_Folder->writeEntry(static_cast<uint32_t>(index), reply))) {
        startJob(job_Entry, pm_Entry);
        reply.storeInt(0);
    }
}

// Collects the records of the cached ids into a buffer of at most 1024
// bytes (less when the reply has less room): a record that would not fit
// is not written and the walk stops there, so the application gets fewer
// records than it asked for and asks again for the rest.
void FSDatabaseBrowser::writeEntriesByID(const std::vector<uint64_t>& ids, RpcBuffer& reply)
{
    if (answersEmpty()) {
        m_PendingMessages &= ~pm_Details;
        reply.storeInt(0);
        return;
    }
    if (isActive()) {
        m_PendingMessages |= pm_Details;
        // Not yet is -1 here, because 0 is a proper count of records.
        reply.storeInt(-1);
        m_Owner.scheduleNextOperation();
        return;
    }
    // A growable reply sets no limit. For a fixed one the comparison comes before the subtraction,
    // so a full buffer gives 0 and not a wrapped, huge number.
    const uint32_t free = reply.isGrowable()            ? UINT32_MAX
                          : reply.getCapacity() > reply.getSize() ? reply.getCapacity() - reply.getSize()
                                                                  : 0;
    // Four bytes are held back for the record count stored ahead of the records: 500 free bytes
    // give a limit of 496, 3000 give 1024, and fewer than 4 give 0.
    const uint32_t limit = std::min<uint32_t>(free < 4 ? 0 : free - 4, COLLECTION_SIZE);
    RpcBuffer collection(COLLECTION_SIZE);
    RpcBuffer record(COLLECTION_SIZE);
    int32_t written = 0;
    size_t answered = 0;
    for (uint64_t id : ids) {
        if (!m_Folder || !m_Folder->isEntryCached(id)) {
            continue;
        }
        // A cached id that the folder does not contain counts as answered though it yields no
        // record. Otherwise a request with only such ids would start the details job again each
        // time.
        if (!m_Folder->containsEntry(id)) {
            ++answered;
            continue;
        }
        record.reset();
        m_Folder->writeEntryByID(id, record);
        if (collection.getSize() + record.getSize() > limit) {
            break;
        }
        collection.storeBlob(record.getData(), record.getSize());
        ++written;
        ++answered;
    }
    // Whatever could be written goes out at once: with one of three ids cached and contained, the
    // reply has one record and no job starts. The job is for the case that nothing was written and
    // some id is still open. An empty id list gives 0 records.
    if (written > 0 || answered == ids.size()) {
        reply.storeInt(written);
        reply.storeBlob(collection.getData(), collection.getSize());
        return;
    }
    // Copied into the member because the worker reads the ids after this call has returned.
    m_DetailIds = ids;
    startJob(job_Details, pm_Details);
    reply.storeInt(-1);
}

// Surplus letters beyond the array are cut off. m_LetterRequest stays set here; the jump-list
// creator clears it after the delivery.
void FSDatabaseBrowser::deliverLetters(const qrn::media::database::LetterPair* letters, uint32_t count)
{
    const uint32_t n = std::min<uint32_t>(count, LETTERS);
    std::copy(letters, letters + n, m_Letters);
    m_LetterCount = static_cast<int>(n);
}

void FSDatabaseBrowser::dropLetters()
{
    m_LetterCount = -1;
    m_LetterRequest = false;
}

// Takes two calls: the first places the request and answers -1, the one after Message 52 gets the
// letters. They are dropped as they are handed out, so a further call starts a new request.
void FSDatabaseBrowser::getAlphabeticalIndex(bool restart, RpcBuffer& reply)
{
    if (!isValid()) {
        reply.storeInt(0);
        return;
    }
    if (isActive()) {
        // For an open letter request the jump-list creator posts Message 52 itself, so none is
        // owed here.
        if (!m_LetterRequest) {
            m_PendingMessages |= pm_Letters;
        }
        reply.storeInt(-1);
        return;
    }
    if (m_LetterRequest) {
        reply.storeInt(-1);
        return;
    }
    if (m_LetterCount != -1) {
        if (m_LetterRestart == restart) {
            reply.storeInt(m_LetterCount);
            for (int i = 0; i < m_LetterCount; ++i) {
                reply.storeInt(static_cast<int32_t>(m_Letters[i].letter));
                reply.storeInt(static_cast<int32_t>(m_Letters[i].position));
            }
            dropLetters();
            return;
        }
        // Letters collected with the other restart value do not answer this call and are requested
        // anew.
        dropLetters();
    }
    m_LetterRestart = restart;
    // Until the delivery this holds the number of letters wanted; isLetterRequestPending needs a
    // value other than 0 and -1.
    m_LetterCount = LETTERS;
    m_LetterRequest = true;
    // Changes nothing if the creator already has a client; the request then waits for a later
    // selection.
    m_JumpListCreator->selectWork();
    reply.storeInt(-1);
    m_Owner.scheduleNextOperation();
}

void FSDatabaseBrowser::releaseCache()
{
    if (m_Folder) {
        m_Folder->clearCache();
    }
}

bool FSDatabaseBrowser::dropPartition(const FSPartitionContext* partition)
{
    if (m_Partition != partition) {
        return false;
    }
    m_Partition = nullptr;
    return true;
}

// Goes further than dropPartition by putting job_Query in place: without a partition runQuery
// finds no database and drops the folder. Until then isValid is false. Nothing is scheduled and no
// message is owed here.
bool FSDatabaseBrowser::stopPartition(const FSPartitionContext* partition)
{
    if (m_Partition != partition) {
        return false;
    }
    m_Partition = nullptr;
    m_Operation = job_Query;
    return true;
}

// However many requests set a bit, its message goes out once.
void FSDatabaseBrowser::postPendingMessages(MessageQueue& messageSink)
{
    for (const auto& completion : kCompletions) {
        if ((m_PendingMessages & completion.bit) != 0) {
            messageSink.post(Message{completion.kind, m_Slot, 0, 0});
        }
    }
    m_PendingMessages = 0;
}

void FSDatabaseBrowser::clear()
{
    // With m_BrowserValid false the request methods answer without looking at m_Folder, which lets
    // the worker reset it here. The flag is not set back, so the slot stays out of use.
    QRN_ASSERT_FATAL(!m_BrowserValid && "!m_BrowserValid");
    m_Partition = nullptr;
    m_PendingMessages = 0;
    m_Operation = job_None;
    m_Path = DatabasePath();
    m_Folder.reset();
    m_DetailIds.clear();
    dropLetters();
    m_LetterRestart = false;
    m_EntryId = 0;
    m_EntryIndex = -1;
    m_TrackIndex = -1;
}

void FSDatabaseBrowser::runQuery()
{
    database::Database* db = m_Partition != nullptr ? m_Partition->getDatabase() : nullptr;
    const uint32_t code = m_Path.getQueryCode();
    if (db == nullptr || !db->isUsable() || !database::Database::Query::isQueryValid(code)) {
        m_Owner.logLevel(4, "   result failed, db: %p is%s queryable, query: %u", static_cast<void*>(db),
                         db == nullptr || !db->isUsable() ? " not" : "", code);
        // Without a folder the requests get empty answers instead of the previous list.
        m_Folder.reset();
        return;
    }
    // The previous folder is passed to create and must live until that returns, so the new one is
    // held in a local first.
    std::unique_ptr<database::DatabaseFolder> folder = database::DatabaseFolder::create(
        m_Path, m_Folder.get(), db, static_cast<uint8_t>(m_Slot + 4), &m_Partition->getTreeContext());
    m_Folder = std::move(folder);
    m_Folder->setStopOnCharacterSwitch(db->getStopOnCharacterSwitch());
    m_Folder->update(false);
    // Cover values are read only once the partition's covers are ready.
    m_Folder->setExtraInfoMode(db->isCAReady() ? m_Path.getExtra() : (m_Path.getExtra() & ~1u));
    m_Owner.logLevel(3, "   result set has %u elements", m_Folder->getCount());
}

// Results stay in the folder, and the application fetches them by asking again. Exceptions end
// here and make the browser invalid for good, after which requests get their empty answers.
void FSDatabaseBrowser::performOperation()
{
    try {
        switch (m_Operation) {
        case job_Query: runQuery(); break;
        case job_Entry:
            if (m_Folder) {
                m_Folder->loadEntry(static_cast<uint32_t>(m_EntryIndex));
            }
            break;
        case job_Track:
            if (m_Folder) {
                m_Folder->loadTrackEntry(static_cast<uint32_t>(m_TrackIndex));
            }
            break;
        case job_Index:
            if (m_Folder) {
                m_Folder->loadIndexOfEntry(m_EntryId);
            }
            break;
        case job_Details:
            if (m_Folder) {
                m_Folder->loadEntryDetails(m_DetailIds);
            }
            m_DetailIds.clear();
            break;
        default: break;
        }
    } catch (const std::exception& e) {
        qrn::media::database::logExceptionHighlighted("FSDatabaseBrowser::performOperation", e, &m_Owner);
        m_BrowserValid = false;
    } catch (...) {
        qrn::media::database::logUnknownExceptionHighlighted("FSDatabaseBrowser::performOperation", &m_Owner);
        m_BrowserValid = false;
    }
}

void FSDatabaseBrowser::finishOperation(MessageQueue& messageSink)
{
    postPendingMessages(messageSink);
    // Has to come before the isValid test, which is false while m_Operation is job_Query; a new
    // query's jump list would not be picked up here otherwise.
    m_Operation = job_None;
    if (isValid() && m_Folder->isJumpListPending()) {
        m_JumpListCreator->selectWork();
    }
}

}}}}
