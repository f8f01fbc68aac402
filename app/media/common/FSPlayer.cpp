/*
 * Numbered commands change the state of up to PARTITIONS partitions or leave requests with them,
 * and scheduleNextOperation hands the most urgent pending job to the worker, one at a time. When
 * handleEvent sees that job end, asyncFinished completes it on the calling side, and the next one
 * is chosen. Play goes from play() through the track changer, if a track must still be found, to
 * sendPlayCommand; decoder events then move the partition on to another track. m_PlayingPartition,
 * -1 for none, and m_CurrentOperation are shared by nearly all of this. An eject is startEject,
 * then finishEject once the worker is idle.
 */
#include "app/media/common/FSPlayer.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "app/media/common/EntryRecord.h"
#include "app/media/common/FSDirectory.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabasePositionModifier.h"
#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "common/utils/MountedMediaRoots.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/Manager.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace ipc = qrn::common::ipc;
namespace mdec = qrn::media::decoder;
using qrn::common::ipc::RpcBuffer;
using qrn::media::playlist::File;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

namespace {

const char* const DECODER_CONNECTION = "qrn.media.decoder.player";
const char* const DECODER_MUTEX = "qrn.media.decoder.mutex";

// These values are compared whole in the default branch of handleDecoderEvent, so the argument
// counts as much as the state: a buffer state with argument 0 is low, with 1 is good.
const int32_t EV_TAGS_CHANGED = mdec::makeDecoderEvent(mdec::ds_TagsChanged, 0);
const int32_t EV_PLAYING = mdec::makeDecoderEvent(mdec::ds_Playing, 0);
const int32_t EV_QUALITY_LOW = mdec::makeDecoderEvent(mdec::ds_BufferState, 0);
const int32_t EV_QUALITY_OK = mdec::makeDecoderEvent(mdec::ds_BufferState, 1);

// Stop flags.
const uint32_t STOP_PAUSE = 1;
// doStop itself tests only STOP_PAUSE; this flag has its effect in the partition's stopPlayback,
// which receives all the flags.
const uint32_t STOP_NO_MUTE = 16;

// True outside -256 to 256. The shift by 256 maps that range to 0 to 512: speed 512 becomes 768
// and is fast, -256 becomes 0 and is not, -512 becomes -256 and is fast. A sum beyond 16 bits
// wraps to a negative number, so 32600 becomes -32680 and still counts as fast.
bool isFast(int16_t speed) { return static_cast<int16_t>(speed + 256) > 512 || static_cast<int16_t>(speed + 256) < 0; }

}

// The flags start so that nothing blocks a first use: with no database open a language is taken at
// once, and the decoder quality counts as good. m_Uncorked is the exception: shuffle indexing, tag
// reading and the indexer wait until command 23 uncorks the player.
FSPlayer::FSPlayer(const std::string& taskName, MessageQueue& messageSink, Worker& worker)
    : Loggable(taskName + ".FSPlayer"), m_Name(taskName + ".FSPlayer"), m_Active(false), m_MessageSink(messageSink),
      m_Worker(worker), m_DecoderControl(taskName, messageSink), m_TreeReader(*this), m_Partitions{},
      m_CheckedPartitions{},
      m_TrackChanger(*this), m_ReadabilityModifier(*this), m_TagUpdateInformation(*this), m_PlayingPartition(-1),
      m_Speed(NORMAL_SPEED), m_DecoderQualityOk(true), m_Uncorked(false),
      m_JumpListCreator(*this, m_DatabaseBrowsers), m_Indexer(*this), m_ShuffleIndexer(*this),
      m_SelectionState(*this), m_MemoryCollector(*this, m_Partitions, m_DatabaseBrowsers), m_CurrentOperation(op_None),
      m_OperationSlot(0), m_AsyncOperation(*this), m_FSBackgroundDatabaseManager(*this, *this),
      m_OperationPartition(-1), m_DiscardPending(false), m_NoDatabaseOpen(true), m_CorruptionFlagged(false),
      m_SkipBackwards(false), m_PlayingStarted(false)
{
    m_DecoderControl.decoderAttach(ipc::getNamedObject(DECODER_CONNECTION), ipc::getNamedObject(DECODER_MUTEX));
}

// Whatever may refer to a partition lets go first: the state restorer, the browsers, the
// background jobs and the decoder control. Only then are the partitions deleted. Deleting them
// earlier could leave one of these with a pointer to freed memory, so a new member that keeps a
// partition must be cleared before the loop too.
FSPlayer::~FSPlayer()
{
    m_CorruptionTimer.stop();
    m_StateRestorer.forgetPartitions();
    for (auto& browser : m_Browsers) {
        browser.reset();
    }
    destroyDatabaseBrowsers();
    m_SelectionState.reset();
    m_TrackChanger.clear();
    m_ReadabilityModifier.clear();
    m_TagUpdateInformation.clear();
    m_Indexer.clearSlots();
    m_ShuffleIndexer.clear();
    m_DecoderControl.reset();
    for (FSPartitionContext*& partition : m_Partitions) {
        delete partition;
        partition = nullptr;
    }
    dropCheckedPartitions();
}

// Null for an index out of range as well as for an empty slot, so callers may pass
// m_PlayingPartition or the decoder's partition number unchecked, even when it is -1.
FSPartitionContext* FSPlayer::getPartition(int index) const
{
    return index >= 0 && static_cast<uint32_t>(index) < PARTITIONS ? m_Partitions[index] : nullptr;
}

// Null also for a slot in which no path has been listed yet: folder browsers are created one by
// one by command 200.
FSBrowserState* FSPlayer::getBrowser(int slot) const
{
    return slot >= 0 && static_cast<uint32_t>(slot) < BROWSERS ? m_Browsers[slot].get() : nullptr;
}

// The cast covers negative slots with the one comparison: -1 becomes 4294967295, which is beyond
// BROWSERS.
FSDatabaseBrowser* FSPlayer::getDatabaseBrowser(int slot) const
{
    return static_cast<uint32_t>(slot) < BROWSERS ? m_DatabaseBrowsers[slot].get() : nullptr;
}

// Slot 0 stands for all of them: the database browsers are created together here and destroyed
// together by destroyDatabaseBrowsers, so a second call changes nothing.
void FSPlayer::createDatabaseBrowsers()
{
    if (m_DatabaseBrowsers[0]) {
        return;
    }
    for (uint32_t slot = 0; slot < BROWSERS; ++slot) {
        m_DatabaseBrowsers[slot].reset(new FSDatabaseBrowser(*this, static_cast<int>(slot), &m_JumpListCreator));
    }
}

// The browsers stay in their slots, unlike with destroyDatabaseBrowsers. What a browser has to
// report is posted right here, since no finished operation follows that would do it.
void FSPlayer::invalidateDatabaseBrowsers()
{
    for (auto& browser : m_DatabaseBrowsers) {
        if (browser) {
            browser->invalidate();
            browser->postPendingMessages(m_MessageSink);
        }
    }
}

void FSPlayer::clearDatabaseBrowsers()
{
    for (auto& browser : m_DatabaseBrowsers) {
        if (browser) {
            browser->clear();
        }
    }
}

void FSPlayer::destroyDatabaseBrowsers()
{
    for (auto& browser : m_DatabaseBrowsers) {
        browser.reset();
    }
}

// ---------------------------------------------------------------- life cycle

void FSPlayer::addPartition(int index, const std::string& path)
{
    // A refused index leaves both partition arrays as they were.
    if (index < 0 || static_cast<uint32_t>(index) >= PARTITIONS) {
        logLevel(1, "addPartition: no partition slot %i", index);
        return;
    }
    // Built aside: the task thread may run general commands over
    // m_Partitions meanwhile; finishMediumCheck takes them over.
    delete m_CheckedPartitions[index];
    // The slot is null while the replacement is constructed and started, so it does not keep
    // pointing at the partition just deleted, even if the constructor throws.
    m_CheckedPartitions[index] = nullptr;
    FSPartitionContext* partition = new FSPartitionContext(path, m_TreeReader, m_SortPredicate,
                                                           static_cast<uint32_t>(index), m_Name);
    // The partition is started before it is entered in the slot, so finishMediumCheck and
    // setPartitionNames do not meet one that is half set up.
    partition->start();
    m_CheckedPartitions[index] = partition;
}

// Takes over the partitions that addPartition built. A slot without a checked partition keeps the
// one it had. No operation is scheduled here, although databases are requested: activate() does
// that.
void FSPlayer::finishMediumCheck()
{
    for (uint32_t index = 0; index < PARTITIONS; ++index) {
        FSPartitionContext* partition = m_CheckedPartitions[index];
        if (partition == nullptr) {
            continue;
        }
        m_CheckedPartitions[index] = nullptr;
        // The restorer may still refer to the partition that the next line deletes, so it has to
        // forget it first.
        m_StateRestorer.forgetPartitions();
        delete m_Partitions[index];
        m_Partitions[index] = partition;
        // Other medium types are taken over too, so that getPartitionState can report them, but
        // they are neither indexed nor given a database.
        if (partition->getMediumType() == FSPartitionContext::smt_FileSystem) {
            m_Indexer.addPartition(partition);
            m_FSBackgroundDatabaseManager.request(database::FSBackgroundDatabaseManager::rq_FastOpen |
                                                  database::FSBackgroundDatabaseManager::rq_Open);
        }
    }
}

void FSPlayer::dropCheckedPartitions()
{
    // Slots taken over by finishMediumCheck are null by now, and deleting null does nothing, so
    // this frees just the partitions that were checked but not taken over.
    for (FSPartitionContext*& partition : m_CheckedPartitions) {
        delete partition;
        partition = nullptr;
    }
}

void FSPlayer::setDatabaseManager(qrn::media::database::Manager* manager)
{
    m_FSBackgroundDatabaseManager.setManager(manager);
}

namespace {

// The medium stamp: free blocks plus free file nodes of the partition,
// which change whenever files are written to or deleted from it.
bool mediumStamp(const std::string& path, uint64_t& stamp)
{
    struct statvfs64 info;
    // On failure the stamp is left untouched and the caller must not use it; openDatabase then
    // names the database without a stamp and treats it as not current.
    if (statvfs64(path.c_str(), &info) != 0) {
        return false;
    }
    // With 1000 free blocks and 50 free nodes the stamp is 1050; a new file that takes 10 blocks
    // and one node makes it 990 + 49 = 1039. Two different contents can share a sum, which is why
    // an equal stamp is only a hint for openDatabase.
    stamp = static_cast<uint64_t>(info.f_bfree) + static_cast<uint64_t>(info.f_ffree);
    return true;
}

}

void FSPlayer::openDatabase(int part, bool writable)
{
    // The manager, a partition index that is not negative and a filled slot are preconditions,
    // held by fatal assertions. The failures after them are ordinary: the method returns and the
    // partition simply has no database.
    qrn::media::database::Manager* manager = m_FSBackgroundDatabaseManager.getManager();
    QRN_ASSERT_FATAL(manager != nullptr && "m_FSBackgroundDatabaseManager.getDatabaseManager() != NULL");
    QRN_ASSERT_FATAL(part >= 0 && "part >= 0");
    FSPartitionContext* partition = getPartition(part);
    QRN_ASSERT_FATAL(partition != nullptr && "m_Partitions[part].get()");
    if (partition->hasDatabase()) {
        logLevel(5, "openDatabase: Error: database still/already open, this should never happen!");
        return;
    }
    // Cleared before the open is tried, so it stays false even if the open fails. From here on
    // command 10 keeps a new language in m_PendingLanguage instead of applying it at once.
    m_NoDatabaseOpen = false;
    uint64_t stamp = 0;
    const bool hasStamp = mediumStamp(partition->getMountPath(), stamp);
    const std::string& language = m_SortPredicate.getLanguage();
    const std::string name = hasStamp ? database::Database::makeName(partition->getIdentifier(), language, stamp)
                                      : database::Database::makeName(partition->getIdentifier(), language);
    std::unique_ptr<qrn::media::database::DatabaseContext> context =
        manager->openDatabase(name, writable, database::Database::makeCallbacks(m_SortPredicate), m_Name);
    if (!context) {
        // A failed read-only open passes without a word in the log; only a failed writable open is
        // reported.
        if (writable) {
            log("FSPlayer::openDatabase: failed for \"%s\"", name.c_str());
        }
        return;
    }
    std::unique_ptr<database::Database> db(new database::Database(
        std::move(context), manager, *this, *partition, database::Database::stopOnCharacterSwitchFor(language)));
    // A database marked as blocked is released again at once. It does not reach setDatabase, so
    // the partition goes on as one without a database.
    if (db->getDatabaseInfo(database::Database::Info_Blocked) != 0) {
        log("FSPlayer::openDatabase: \"%s\" was marked as blocked", name.c_str());
        db.reset();
        return;
    }
    bool equal = false;
    if (hasStamp) {
        // The old stamp is compared before the new one is stored. The other way round, the stamp
        // would be compared with itself and every database would look current. Without a stamp,
        // equal stays false and the database counts as not current.
        equal = db->isMediumStampEqual(stamp);
        db->setMediumStamp(stamp);
    } else {
        db->clearMediumStamp();
    }
    if (equal) {
        db->setState(database::Database::st_LooksCurrent);
        log("openDatabase: database seems up to date -> still checking for differences");
    } else {
        db->setState(database::Database::st_NotCurrent);
        log("FSPlayer::openDatabase: database not up to date -> synchronizing");
    }
    // The partition owns the database from here. Its state is set before the hand-over, because
    // the schedule asks an attached database whether it has a job to do.
    partition->setDatabase(std::move(db));
}

// Called after each database step. The two halves are independent: the first reacts to changed
// content whatever the value of changed, the second only when the step reported a change and the
// database can no longer be used.
void FSPlayer::handleDatabaseStatChange(database::Database& db, int part, bool changed)
{
    QRN_ASSERT_FATAL(part >= 0 && "partition >= 0");
    FSPartitionContext* partition = getPartition(part);
    // Change flags raised while the database is not yet synchronized stay set, because they are
    // cleared only inside this block; a later call, after synchronization, acts on them.
    if (db.getState() == database::Database::st_Synchronized && (db.isContentChanged() || db.isCoverChanged())) {
        // The browsers of the partition run their list query again on the
        // next command 300; Message 22 tells the application to ask.
        bool dropped = false;
        for (auto& browser : m_DatabaseBrowsers) {
            if (browser && browser->dropPartition(partition)) {
                dropped = true;
            }
        }
        if (dropped) {
            // One message for the partition, however many browsers dropped their list, and none if
            // no browser showed it.
            m_MessageSink.postCoalesced(Message{msg_TrackListChanged, part, 0, 0});
        }
        // A list the partition plays from is read again at its next move.
        if (db.isContentChanged() && partition != nullptr) {
            // A change of covers alone does not get here: it alters no list, so the position being
            // played from stays as it is.
            partition->getDatabasePosition().markDirty();
            logLevel(3, "FSPlayer: marked playing DB Connection dirty");
        }
        db.clearChangeFlags();
    }
    if (changed && !db.isUsable()) {
        logLevel(3, "FSPlayer: database of partition %i not usable", part);
        // Each browser that still works on this partition is stopped before play is moved back to
        // the folder tree, so neither goes on using the unusable database.
        for (uint32_t slot = 0; slot < BROWSERS; ++slot) {
            if (m_DatabaseBrowsers[slot] && m_DatabaseBrowsers[slot]->stopPartition(partition)) {
                logLevel(4, "FSPlayer: Stopped DB Browser %u on Partition %i", slot, part);
            }
        }
        if (partition != nullptr) {
            switchToPhysical(*partition);
        }
    }
}

// Database play goes on in the folder tree: the play-mode root becomes the
// partition's root folder, and the track changer leaves the database
// position at its next turn.
void FSPlayer::switchToPhysical(FSPartitionContext& partition)
{
    // Without this test, a play-mode root folder chosen with command 6 would be replaced by the
    // partition's root folder although play does not depend on the database.
    if (partition.getTransitionPlayMode().isPhysical()) {
        return;
    }
    partition.setPlayModeRoot(partition.getRoot());
    logLevel(3, "FSPLAYER: setting Position to Physical");
}

void FSPlayer::setPartitionNames(int index, const std::string& identifier, const std::string& volumeName)
{
    FSPartitionContext* partition = nullptr;
    // A partition still being checked takes precedence, because the names belong to the new medium
    // and m_Partitions may still hold the previous one. After finishMediumCheck the checked slot
    // is null, and the lookup falls through to the partition in use.
    if (index >= 0 && static_cast<uint32_t>(index) < PARTITIONS && m_CheckedPartitions[index] != nullptr) {
        partition = m_CheckedPartitions[index];
    } else {
        partition = getPartition(index);
    }
    if (partition != nullptr) {
        partition->setIdentifier(identifier);
        partition->setVolumeName(volumeName);
    }
}

void FSPlayer::activate()
{
    // Set before scheduling: the low-priority jobs in scheduleNextOperation and all handling of
    // decoder events depend on it.
    m_Active = true;
    scheduleNextOperation();
}

bool FSPlayer::isAnyPartitionReady() const
{
    for (FSPartitionContext* partition : m_Partitions) {
        if (partition != nullptr && partition->getMediumType() == FSPartitionContext::smt_FileSystem) {
            return true;
        }
    }
    return false;
}

int FSPlayer::getPartitionState(int index) const
{
    FSPartitionContext* partition = getPartition(index);
    return partition != nullptr ? partition->getMediumType() : 0;
}

// First half of an eject: stops play, cancels the pending work and asks for the databases to be
// closed. It deletes no partition, because the worker may still be inside a step that uses one;
// that is left to finishEject.
void FSPlayer::startEject()
{
    m_Active = false;
    // Has to come before doStop, which sets m_PlayingPartition to -1; after it the mute would not
    // be requested. The second 1 sets this message apart from the mutes that handleDecoderEvent
    // posts, which carry 0 there.
    if (m_PlayingPartition >= 0) {
        log("Mute requested due to ejected medium");
        m_MessageSink.post(Message{msg_MicroMute, 1, 1, 0});
    }
    doStop(STOP_NO_MUTE);
    m_ReadabilityModifier.clear();
    m_Indexer.cancel();
    // Dropping the pending changes and the shuffle cursors keeps trackChangeCandidate and
    // shuffleIndexCandidate from finding new work on a medium that is going away.
    for (FSPartitionContext* partition : m_Partitions) {
        if (partition != nullptr) {
            partition->clearTransition();
            if (partition->getShuffle() != nullptr) {
                partition->getShuffle()->m_IndexingCursor.reset();
            }
        }
    }
    m_ShuffleIndexer.clear();
    m_SelectionState.cancel();
    m_JumpListCreator.cancel();
    m_MemoryCollector.clear();
    m_DiscardPending = false;
    // No message queue is passed here, unlike in commands 10 and 12, where the player stays in use
    // after the databases are detached.
    for (FSPartitionContext* partition : m_Partitions) {
        if (partition != nullptr) {
            partition->detachDatabase(nullptr);
        }
    }
    // Older requests, such as an open, are removed first, so that the close is the one request
    // left.
    m_FSBackgroundDatabaseManager.clearRequests();
    m_FSBackgroundDatabaseManager.request(database::FSBackgroundDatabaseManager::rq_Close);
    // This works although m_Active is already false, because the database manager comes before the
    // m_Active test in scheduleNextOperation.
    scheduleNextOperation();
}

// Second half of an eject. The worker must be idle, since the browsers, jobs and partitions that a
// step could be using are destroyed here.
void FSPlayer::finishEject()
{
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
    // An operation can have ended on the worker without handleEvent having collected it. It is
    // forgotten here, and its finishing step does not run on the deleted objects.
    m_CurrentOperation = op_None;
    m_CorruptionTimer.stop();
    m_DecoderControl.reset();
    m_CorruptionFlagged = false;
    m_PlayingStarted = false;
    m_SkipBackwards = false;
    m_DecoderQualityOk = true;
    m_Indexer.clearSlots();
    m_ShuffleIndexer.clear();
    m_SelectionState.reset();
    m_TrackChanger.clear();
    m_ReadabilityModifier.clear();
    m_TagUpdateInformation.clear();
    m_StateRestorer.forgetPartitions();
    for (auto& browser : m_Browsers) {
        browser.reset();
    }
    destroyDatabaseBrowsers();
    for (FSPartitionContext*& partition : m_Partitions) {
        // With a manager present, each database must be closed and detached by now. Deleting a
        // partition that still holds one is treated as a fatal error in the order of the eject.
        QRN_ASSERT_FATAL(partition == nullptr || m_FSBackgroundDatabaseManager.getManager() == nullptr ||
                         !partition->hasDatabase());
        delete partition;
        partition = nullptr;
    }
    // A check that an eject cut short leaves partitions never taken over.
    dropCheckedPartitions();
    m_NoDatabaseOpen = true;
    if (!m_PendingLanguage.empty()) {
        // A copy is needed: setLanguage takes a reference and clears m_PendingLanguage itself,
        // which would empty the very string it is about to use. The flag and the operation reset
        // above are what let the language be taken now instead of being kept again.
        const std::string language = m_PendingLanguage;
        m_PendingLanguage.clear();
        setLanguage(language);
    }
}

// ---------------------------------------------------------------- schedule

FSPartitionContext* FSPlayer::trackChangeCandidate() const
{
    // The playing partition comes first, so that the listener does not wait for another
    // partition's change. Among the others the lowest index wins.
    FSPartitionContext* playing = getPartition(m_PlayingPartition);
    if (playing != nullptr && playing->needsWork()) {
        return playing;
    }
    for (FSPartitionContext* partition : m_Partitions) {
        if (partition != nullptr && partition->needsWork()) {
            return partition;
        }
    }
    return nullptr;
}

FSPartitionContext* FSPlayer::shuffleIndexCandidate() const
{
    // A partition needs shuffle indexing as long as its shuffle has an indexing cursor. As with
    // track changes, the playing partition is preferred to the others.
    const auto indexing = [](const FSPartitionContext* p) {
        return p != nullptr && p->getShuffle() != nullptr && p->getShuffle()->m_IndexingCursor;
    };
    FSPartitionContext* playing = getPartition(m_PlayingPartition);
    if (indexing(playing)) {
        return playing;
    }
    for (FSPartitionContext* partition : m_Partitions) {
        if (indexing(partition)) {
            return partition;
        }
    }
    return nullptr;
}

// The kind and the slot are stored before the worker is started, because AsyncOperation::run reads
// both there to find its job. Callers must likewise finish prepareOperation, or set
// m_OperationPartition, before they post.
bool FSPlayer::post(int kind, int slot)
{
    m_CurrentOperation = kind;
    m_OperationSlot = slot;
    ++m_PostCount;
    m_Worker.workerPost(&m_AsyncOperation);
    return true;
}

// Chooses at most one operation; the order of the tests is the priority. It may be called at any
// time, since it does nothing while an operation is out: handleEvent calls it again after each one
// ends, and the requests stay with their owners until then.
void FSPlayer::scheduleNextOperation()
{
    // Both tests are needed. After the worker has ended, m_CurrentOperation stays set until
    // handleEvent collects the result; posting in that gap would overwrite it, and the finishing
    // step of the first operation would be lost.
    if (m_CurrentOperation != op_None || m_Worker.workerActive()) {
        return;
    }
    if (m_MemoryCollector.isActive()) {
        post(op_MemoryCollector);
        return;
    }
    FSPartitionContext* playing = getPartition(m_PlayingPartition);
    // A tag update runs only for a playing partition. Without one the request stays pending and
    // does not hold up the operations below.
    if (playing != nullptr && m_TagUpdateInformation.isActive()) {
        m_TagUpdateInformation.prepareOperation(playing, &m_DecoderControl);
        post(op_TagUpdate);
        return;
    }
    // Only a pending fast open is urgent enough to come before the track changer and the browsers.
    // The manager's other work waits for the second test further down.
    if (m_FSBackgroundDatabaseManager.isActive() && m_FSBackgroundDatabaseManager.isFastOpenPending()) {
        m_FSBackgroundDatabaseManager.prepareOperation(m_MessageSink);
        post(op_DatabaseManager);
        return;
    }
    if (m_StateRestorer.isActive()) {
        post(op_StateRestorer);
        return;
    }
    if (m_ReadabilityModifier.isActive()) {
        post(op_Readability);
        return;
    }
    if (FSPartitionContext* partition = trackChangeCandidate()) {
        m_TrackChanger.prepareOperation(this, &m_ShuffleIndexer, partition);
        post(op_TrackChanger);
        return;
    }
    // Lower slots come first, and within a slot the folder browser comes before the database
    // browser.
    for (uint32_t slot = 0; slot < BROWSERS; ++slot) {
        if (m_Browsers[slot] && m_Browsers[slot]->isActive()) {
            post(op_Browser, static_cast<int>(slot));
            return;
        }
        if (m_DatabaseBrowsers[slot] && m_DatabaseBrowsers[slot]->isActive()) {
            post(op_DatabaseBrowser, static_cast<int>(slot));
            return;
        }
    }
    if (m_SelectionState.isActive()) {
        post(op_Selection);
        return;
    }
    if (m_FSBackgroundDatabaseManager.isActive()) {
        m_FSBackgroundDatabaseManager.prepareOperation(m_MessageSink);
        post(op_DatabaseManager);
        return;
    }
    if (m_JumpListCreator.isActive()) {
        m_JumpListCreator.prepareOperation();
        post(op_JumpList);
        return;
    }
    // The partition number is stored rather than the database itself. Both run() and asyncFinished
    // look the database up again and cope with its being gone.
    if (FSPartitionContext* partition = databaseJobCandidate(false)) {
        m_OperationPartition = static_cast<int>(partition->getIndex());
        post(op_DatabaseJob);
        return;
    }
    if (!m_Active) {
        // An eject: only the closing of the databases is left.
        return;
    }
    // While the player is corked, nothing below runs. Command 23 with sub-command 1 and value 0
    // lifts this and schedules again.
    if (!m_Uncorked) {
        return;
    }
    // While a partition plays, the indexing and tag reading below wait until the decoder reports a
    // good buffer, so that their reads do not compete with play. sendPlayCommand clears the flag
    // for each play, and EV_QUALITY_OK sets it and schedules again. When nothing plays the flag is
    // ignored.
    if (m_PlayingPartition >= 0 && !m_DecoderQualityOk) {
        return;
    }
    if (FSPartitionContext* partition = shuffleIndexCandidate()) {
        m_ShuffleIndexer.prepareOperation(partition);
        post(op_ShuffleIndexer);
        return;
    }
    // With a database manager the tag reader takes the indexer's place: this branch returns even
    // when no partition needs a step, so the indexer below runs only without a manager.
    if (m_FSBackgroundDatabaseManager.getManager() != nullptr) {
        if (FSPartitionContext* partition = databaseJobCandidate(true)) {
            m_OperationPartition = static_cast<int>(partition->getIndex());
            post(op_TagReader);
        }
        return;
    }
    if (m_Indexer.isActive()) {
        post(op_Indexer);
    }
}

// After a language change or the deletion of the databases: every read
// folder is kept, but each file's tag and readability are forgotten, so that
// they are read again for the new database.
void FSPlayer::discardPlaylistInfo()
{
    for (FSPartitionContext* partition : m_Partitions) {
        if (partition == nullptr || partition->getRoot() == nullptr) {
            continue;
        }
        // The tree is walked with a list of folders still to visit instead of by recursion, so
        // deep nesting uses no call stack. Folders that are unread or removed are not entered;
        // there is nothing read in them to forget.
        std::vector<Group*> folders{partition->getRoot()};
        while (!folders.empty()) {
            Group* folder = folders.back();
            folders.pop_back();
            folder->setStatus(Item::Read);
            for (uint32_t i = 0; i < folder->getNumItems(); ++i) {
                Item* child = folder->getChild(i);
                const uint8_t status = child->getStatus();
                if (child->getKind() == Item::KindDirectory && status != Item::Unread && status != Item::Removed) {
                    folders.push_back(static_cast<Group*>(child));
                } else if (child->getKind() == Item::KindFile && status != Item::Removed) {
                    File* file = static_cast<File*>(child);
                    // Readability 0 also clears the mark that an earlier failure to play has left,
                    // so a file that once failed is judged afresh.
                    file->setReadability(0);
                    file->setStatus(Item::Unread);
                    file->unload();
                }
            }
        }
        m_MessageSink.postCoalesced(
            Message{msg_TrackListChanged, static_cast<int32_t>(partition->getIndex()), 0, 0});
    }
    // Ends the request that command 10 or 12 made; asyncFinished calls this method only while no
    // database is open.
    m_DiscardPending = false;
}

FSPartitionContext* FSPlayer::databaseJobCandidate(bool tagReader) const
{
    // The lowest index wins, so a later partition waits until the ones before it have no such step
    // left. The flag selects between the tag reader's steps and the database's internal jobs.
    for (FSPartitionContext* partition : m_Partitions) {
        database::Database* db = partition != nullptr ? partition->getDatabase() : nullptr;
        if (db != nullptr && (tagReader ? db->needsTagReaderStep() : db->needsInternalJob())) {
            return partition;
        }
    }
    return nullptr;
}

// Null for op_DatabaseJob and op_TagReader, which belong to a partition's database and are handled
// apart by both callers, and for a browser whose slot has been emptied. A new kind of operation
// must be added here, or it would be posted without doing anything.
FSBackgroundOperation* FSPlayer::currentJob()
{
    switch (m_CurrentOperation) {
    case op_TrackChanger:
        return &m_TrackChanger;
    case op_Browser:
        return getBrowser(m_OperationSlot);
    case op_DatabaseBrowser:
        return getDatabaseBrowser(m_OperationSlot);
    case op_JumpList:
        return &m_JumpListCreator;
    case op_ShuffleIndexer:
        return &m_ShuffleIndexer;
    case op_Indexer:
        return &m_Indexer;
    case op_Selection:
        return &m_SelectionState;
    case op_Readability:
        return &m_ReadabilityModifier;
    case op_TagUpdate:
        return &m_TagUpdateInformation;
    case op_MemoryCollector:
        return &m_MemoryCollector;
    case op_StateRestorer:
        return &m_StateRestorer;
    case op_DatabaseManager:
        return &m_FSBackgroundDatabaseManager;
    default:
        return nullptr;
    }
}

// Runs on the worker. It depends on m_CurrentOperation, m_OperationSlot and m_OperationPartition
// staying unchanged until asyncFinished, which scheduleNextOperation ensures by refusing to post a
// second operation.
void FSPlayer::AsyncOperation::run()
{
    const int kind = m_Player.m_CurrentOperation;
    if (kind == op_DatabaseJob || kind == op_TagReader) {
        FSPartitionContext* partition = m_Player.getPartition(m_Player.m_OperationPartition);
        database::Database* db = partition != nullptr ? partition->getDatabase() : nullptr;
        if (db != nullptr) {
            if (kind == op_DatabaseJob) {
                db->performInternalJob();
            } else {
                db->performTagReaderStep();
            }
        }
    } else if (FSBackgroundOperation* job = m_Player.currentJob()) {
        job->performOperation();
    }
}

// The job is looked up before m_CurrentOperation is reset, because currentJob depends on it. The
// reset in turn comes before the finishing steps, because setLanguage would otherwise only keep
// the language pending again.
void FSPlayer::asyncFinished()
{
    const int kind = m_CurrentOperation;
    FSBackgroundOperation* job = currentJob();
    m_CurrentOperation = op_None;
    if (kind == op_TrackChanger) {
        afterTrackChanger();
    } else if (kind == op_DatabaseJob || kind == op_TagReader) {
        FSPartitionContext* partition = getPartition(m_OperationPartition);
        database::Database* db = partition != nullptr ? partition->getDatabase() : nullptr;
        if (db != nullptr) {
            // The finishing step reports whether the state of the database changed;
            // handleDatabaseStatChange needs that to decide whether browsers and play must leave
            // it.
            const bool changed = kind == op_DatabaseJob ? db->finishInternalJob(m_MessageSink, m_OperationPartition)
                                                        : db->finishTagReaderStep(m_MessageSink, m_OperationPartition);
            handleDatabaseStatChange(*db, m_OperationPartition, changed);
        }
    } else if (job != nullptr) {
        job->finishOperation(m_MessageSink);
    }
    // A language that arrived while databases were open or a step was running is tried here, at
    // the first end of an operation with no database open.
    if (m_NoDatabaseOpen && !m_PendingLanguage.empty()) {
        const std::string language = m_PendingLanguage;
        m_PendingLanguage.clear();
        setLanguage(language);
    }
    if (m_NoDatabaseOpen && m_DiscardPending) {
        discardPlaylistInfo();
    }
}

void FSPlayer::afterTrackChanger()
{
    m_TrackChanger.finishOperation(m_MessageSink);
    const int target = m_TrackChanger.getTargetPartition();
    QRN_ASSERT_FATAL(target >= 0);
    if (m_TrackChanger.hasPlaylistErrors()) {
        logLevel(1, "signal errors in playlist to HMI.");
        m_MessageSink.postCoalesced(Message{msg_TrackListChanged, target, 0, 0});
    }
    FSPartitionContext* partition = m_Partitions[target];
    // If the partition already has another request pending, for instance a further skip, no play
    // is sent for this intermediate track; the next turn of the track changer decides. A result
    // for a partition that is not playing starts nothing either.
    if (target == m_PlayingPartition && partition != nullptr && !partition->needsWork()) {
        if (partition->hasValidTrack() && playsCurrentTrack(*partition)) {
            // A change of play mode or range that keeps the track: it plays
            // on, with its position.
            logLevel(3, "track changer kept the playing track");
        } else if (partition->hasValidTrack()) {
            sendPlayCommand();
        } else {
            log("stopped async with no files");
            // The target is passed in the message, and the message goes out before doStop sets
            // m_PlayingPartition to -1.
            m_MessageSink.post(Message{msg_NoPlayableTrack, target, 0, 0});
            doStop(0);
        }
    }
    m_TrackChanger.clear();
}

// All three must agree: the decoder is playing, it plays for this partition, and it plays the
// partition's current item. Otherwise afterTrackChanger sends a new play command.
bool FSPlayer::playsCurrentTrack(const FSPartitionContext& partition) const
{
    return m_DecoderControl.getState() == DecoderControl::Playing &&
           m_DecoderControl.getCurrentPartition() == m_PlayingPartition &&
           m_DecoderControl.getCurrentItem() == partition.getCurrentItem();
}

// ---------------------------------------------------------------- events

bool FSPlayer::handleEvent(const ipc::Transfer* transfer)
{
    // The decoder control sees the transfer first, so that a job it sends in response is already
    // counted in the comparison below.
    bool handled = m_DecoderControl.decoderCheck(transfer);
    // The corruption timer counts from the moment the file reached the
    // decoder: a play that waited for another client's job (a stream that
    // held the decoder) still gets its whole time.
    const bool jobSent = m_DecoderControl.getJobsSent() != m_JobsSeen;
    m_JobsSeen = m_DecoderControl.getJobsSent();
    // The operation is completed here and not on the worker, so its results are taken over between
    // two commands and not in the middle of one.
    if (m_CurrentOperation != op_None && m_Worker.workerCheck(transfer)) {
        asyncFinished();
        scheduleNextOperation();
        handled = true;
    }
    if (!m_Active) {
        m_CorruptionTimer.stop();
        int32_t event;
        // The events are taken out and dropped; left in the queue, those of the ejected medium
        // would act on the next one.
        while (m_DecoderControl.getEvent(event)) {
        }
        return handled;
    }
    // Suppose 5 jobs were seen at the last call and the count is now 6: the timer starts over from
    // its full length, even if sendPlayCommand had already started it.
    if (jobSent) {
        m_CorruptionTimer.start(m_CorruptionTimeoutMs);
    }
    if (m_CorruptionTimer.expired(transfer)) {
        handled = true;
        // No time has run for a file that the decoder has not received. The timer is stopped in
        // this case as well and starts again through jobSent.
        if (m_DecoderControl.waitsForDecoder()) {
            logLevel(3, "Corruption timer: the play still waits for the decoder; its time starts when it is sent");
        } else {
            logLevel(4, "Corruption timer triggered, flagging file as broken.");
            if (FSPartitionContext* partition = getPartition(m_DecoderControl.getCurrentPartition())) {
                // The stop comes back from the decoder as sf_Requested, like any stop the player
                // asks for. m_CorruptionFlagged is what makes handleDecoderEvent treat that one as
                // a failure of the file.
                partition->stopPlayback(m_DecoderControl, 0);
                m_CorruptionFlagged = true;
            }
        }
        m_CorruptionTimer.stop();
    }
    processDecoderEvents();
    return handled;
}

void FSPlayer::processDecoderEvents()
{
    int32_t event;
    while (m_DecoderControl.getEvent(event)) {
        handleDecoderEvent(event);
    }
}

// Moves the partition only if the play that ended belongs to the partition still playing. After
// doStop has set m_PlayingPartition to -1, or after a switch to another partition, a late event
// moves nothing. The move is only requested here; callers schedule it.
void FSPlayer::moveAfterStop(int32_t event, int32_t n)
{
    const int last = m_DecoderControl.getLastPartition();
    if (last >= 0 && last == m_PlayingPartition && m_Partitions[last] != nullptr) {
        m_Partitions[last]->advance(n, false);
    } else {
        logLevel(3, "FSPlayer: %u not successful, m_PP=%i, m_C.LP=%i", static_cast<uint32_t>(event), m_PlayingPartition,
                 last);
    }
}

// Marks the file that failed and reports it, then leaves it in the direction of the last skip.
// With tracks 4, 5 and 6, a step back from 6 to a broken 5 goes on to 4; moving by +1 would return
// to 6, and the listener could not get past the broken file.
void FSPlayer::handleFailure(uint32_t readability)
{
    const int last = m_DecoderControl.getLastPartition();
    FSPartitionContext* partition = getPartition(last);
    if (partition != nullptr) {
        m_ReadabilityModifier.prepareOperation(m_DecoderControl.getLastItem(), this, partition, readability);
        partition->postTrackError(m_MessageSink);
    }
    moveAfterStop(static_cast<int32_t>(readability), m_SkipBackwards ? -1 : 1);
}

void FSPlayer::handleDecoderEvent(int32_t event)
{
    switch (event) {
    // A track can also end at its beginning, when rewinding has reached it. The end moves on by 1,
    // the beginning by 0.
    case mdec::sf_EndOfTrack:
    case mdec::sf_BeginOfTrack: {
        m_CorruptionTimer.stop();
        m_SkipBackwards = false;
        // A fast mode ends with its track: both the player's own speed and the decoder's are set
        // back, because setSpeed does not tell the decoder.
        setSpeed(NORMAL_SPEED);
        m_DecoderControl.decoderSetSpeed(NORMAL_SPEED);
        Item* last = m_DecoderControl.getLastItem();
        FSPartitionContext* partition = getPartition(m_DecoderControl.getLastPartition());
        // A file that carries a failure mark but has now played to its end has the mark taken back
        // to 0.
        if (event == mdec::sf_EndOfTrack && partition != nullptr && last != nullptr &&
            last->getKind() == Item::KindFile && static_cast<File*>(last)->getReadability() != 0) {
            m_ReadabilityModifier.prepareOperation(last, this, partition, 0);
        }
        moveAfterStop(event, event == mdec::sf_EndOfTrack ? 1 : 0);
        scheduleNextOperation();
        break;
    }
    // The event number itself is stored as the file's readability, so the kind of failure stays
    // known.
    case mdec::sf_Protected:
    case mdec::sf_Error:
    case mdec::sf_BadQuality:
        m_CorruptionTimer.stop();
        handleFailure(static_cast<uint32_t>(event));
        scheduleNextOperation();
        break;
    // A stop the player asked for needs no move, except the one made by the corruption timer,
    // which is handled like a bad-quality failure. The flag is cleared afterwards, so that the
    // next requested stop is an ordinary one again.
    case mdec::sf_Requested:
        m_CorruptionTimer.stop();
        if (!m_CorruptionFlagged) {
            m_SkipBackwards = false;
        } else {
            handleFailure(mdec::sf_BadQuality);
            m_CorruptionFlagged = false;
            scheduleNextOperation();
        }
        break;
    default:
        if (event == EV_TAGS_CHANGED) {
            FSPartitionContext* partition = getPartition(m_DecoderControl.getCurrentPartition());
            // m_PlayingStarted is false from the play command until EV_PLAYING, so a tag event
            // arriving in between is not taken for one of the new track.
            if (partition != nullptr && partition->hasValidTrack() && m_PlayingStarted) {
                m_TagUpdateInformation.request(partition->getCurrentEntryId(), 1);
                scheduleNextOperation();
            }
        } else if (event == EV_PLAYING) {
            // The corruption timer covers the time up to this event; once the file plays, it can
            // no longer be flagged by it.
            m_CorruptionTimer.stop();
            m_PlayingStarted = true;
            m_MessageSink.post(Message{msg_AudioStarted, m_DecoderControl.getCurrentPartition(), 0, 0});
        } else if (event == EV_QUALITY_LOW) {
            m_DecoderQualityOk = false;
        } else if (event == EV_QUALITY_OK) {
            // This may release the indexing and tag reading held back while the buffer was low,
            // hence the scheduling. A low buffer needs none, as it only holds work back.
            m_DecoderQualityOk = true;
            scheduleNextOperation();
        } else if (event == DecoderControl::ev_MuteRequest) {
            log("MicroMute Request triggered (MUTE)");
            m_MessageSink.post(Message{msg_MicroMute, 1, 0, 0});
        } else if (event == DecoderControl::ev_MuteRelease) {
            log("MicroMute Request triggered (UNMUTE)");
            m_MessageSink.post(Message{msg_MicroMute, 0, 0, 0});
        } else {
            logLevel(4, "** unhandled decoder message %08X **", static_cast<uint32_t>(event));
        }
        break;
    }
}

// ---------------------------------------------------------------- playback

void FSPlayer::play()
{
    // Callers set m_PlayingPartition to an existing partition first; the assertions hold them to
    // it.
    QRN_ASSERT_FATAL(m_PlayingPartition >= 0);
    QRN_ASSERT_FATAL(m_Partitions[m_PlayingPartition] != 0);
    FSPartitionContext* partition = m_Partitions[m_PlayingPartition];
    // When the partition's track is still to be found, or the track changer has a result for it
    // not yet taken over, a play sent now would start the old track. afterTrackChanger sends it
    // instead, once the track is settled.
    if (partition->needsWork() || (m_TrackChanger.hasResult() &&
                                   m_TrackChanger.getTargetPartition() == m_PlayingPartition)) {
        scheduleNextOperation();
        return;
    }
    sendPlayCommand();
}

void FSPlayer::sendPlayCommand()
{
    FSPartitionContext* partition = getPartition(m_PlayingPartition);
    // The file is tested before the decoder is involved. If it was skipped, a move to another file
    // is already requested and no play may follow for this one.
    if (partition != nullptr && partition->hasValidTrack() && skipUnplayableFile(*partition)) {
        return;
    }
    if (partition != nullptr && partition->hasValidTrack()) {
        // Holds the low-priority work back until the decoder reports a good buffer for this play.
        m_DecoderQualityOk = false;
        // A flag left over from an earlier file would turn the next requested stop into a failure
        // of this one.
        m_CorruptionFlagged = false;
        m_CorruptionTimer.start(m_CorruptionTimeoutMs);
        m_PlayingStarted = false;
        partition->postTrack(m_MessageSink);
        partition->sendPlayCommand(m_DecoderControl, m_Speed, m_SortPredicate.getLanguage());
        logLevel(3, "play sent with speed %i", m_Speed);
        return;
    }
    logLevelColour(5, 2, "FSPlayer: ERROR - wanted to send play command to context %i, but it hasn't got a valid track - do nothing",
                   m_PlayingPartition);
    stopWithoutTrack(m_PlayingPartition);
}

void FSPlayer::stopWithoutTrack(int part)
{
    // The partition is a parameter because handleBlankCommand reports one that was not playing and
    // whose slot may even be empty.
    m_MessageSink.post(Message{msg_NoPlayableTrack, part, 0, 0});
    // Comes before the partition is reset: setSpeed may post msg_FastMode, which carries
    // m_PlayingPartition. doStop keeps the same order.
    setSpeed(NORMAL_SPEED);
    m_PlayingStarted = false;
    m_PlayingPartition = -1;
}

namespace {

// A file with no byte to decode, or that cannot be opened for reading as a
// regular file of its medium (opened without waiting, so a FIFO is refused,
// not waited on; a file swapped for a link out of the medium is refused).
bool isEmptyOrUnreadable(const std::string& path)
{
    int error = 0;
    const int fd = qrn::common::utils::MountedMediaRoots::openFile(path, error);
    if (fd < 0) {
        return true;
    }
    struct stat info;
    // A file whose size cannot be read counts as empty. The descriptor is closed either way.
    const bool empty = ::fstat(fd, &info) != 0 || info.st_size == 0;
    ::close(fd);
    return empty;
}

}

bool FSPlayer::skipUnplayableFile(FSPartitionContext& partition)
{
    Item* item = partition.getCurrentItem();
    // False leaves the file to the decoder; with no current item, or one that is not a file, there
    // is nothing to test here.
    if (item == nullptr || item->getKind() != Item::KindFile || !isEmptyOrUnreadable(item->getPath())) {
        return false;
    }
    // Fails as the decoder would, without its play: no hand-over of the
    // decoder, no open on its worker, no pause after its stop. A folder of
    // empty files (the "._" companions many sticks carry) is passed in a
    // moment rather than at the decoder's pace.
    logLevel(3, "FSPlayer: skipping empty or unreadable file '%s'", item->getPath().c_str());
    m_CorruptionTimer.stop();
    m_PlayingStarted = false;
    m_ReadabilityModifier.prepareOperation(item, this, &partition, static_cast<uint32_t>(mdec::sf_Error));
    // Files passed back to back are reported at the pace the application
    // takes the reports: while the error of an earlier one still waits to be
    // sent, this one is not queued, so that a run of thousands of empty files
    // leaves the queue room for everything else.
    if (!m_MessageSink.holdsUnsent(msg_TrackError, static_cast<int32_t>(partition.getIndex()))) {
        partition.postTrackError(m_MessageSink);
    }
    // Goes on in the direction of the last skip, as handleFailure does, so that stepping back over
    // an empty file does not lead forward again.
    partition.advance(m_SkipBackwards ? -1 : 1, false);
    scheduleNextOperation();
    return true;
}

// With STOP_PAUSE the partition stays the playing one at speed 0; without it nothing plays
// afterwards and the speed is normal again. The partition stopped is the one the decoder works
// for, which need not be m_PlayingPartition.
void FSPlayer::doStop(uint32_t flags)
{
    FSPartitionContext* current = getPartition(m_DecoderControl.getCurrentPartition());
    if (current != nullptr) {
        // Kept for c_QueryPosition while the partition does not play.
        current->updatePosition(m_DecoderControl);
    }
    if ((flags & STOP_PAUSE) != 0) {
        setSpeed(0);
        if (current != nullptr) {
            current->stopPlayback(m_DecoderControl, flags);
            m_DecoderControl.decoderSetSpeed(0);
        } else {
            logLevel(4, "... got pause command but am in suspicious state: pP=%i, cpP=%i", m_PlayingPartition,
                     m_DecoderControl.getCurrentPartition());
        }
        return;
    }
    if (current != nullptr) {
        current->stopPlayback(m_DecoderControl, flags);
    } else {
        logLevel(4, "... got stop command, but am in suspicious state: pP=%i, cpP=%i", m_PlayingPartition,
                 m_DecoderControl.getCurrentPartition());
    }
    setSpeed(NORMAL_SPEED);
    m_PlayingPartition = -1;
    m_PlayingStarted = false;
}

// Posts a message only when the border of fast mode is crossed: from 256 to 512 it posts 1, from
// 512 to 1024 nothing, from 1024 back to 256 it posts 0. The decoder is not told; callers that
// need it call decoderSetSpeed as well.
void FSPlayer::setSpeed(int16_t speed)
{
    const bool wasFast = isFast(m_Speed);
    m_Speed = speed;
    if (wasFast != isFast(speed)) {
        m_MessageSink.post(Message{msg_FastMode, m_PlayingPartition, isFast(speed) ? 1 : 0, 0});
    }
}

void FSPlayer::setLanguage(const std::string& language)
{
    if (m_CurrentOperation != op_None || m_Worker.workerActive()) {
        // A step may be sorting with the current language.
        m_PendingLanguage = language;
        return;
    }
    // A language waiting for the end of a step is older than this one.
    m_PendingLanguage.clear();
    // A language that the sort predicate refuses is logged and goes no further; the exception must
    // not leave the command or event being handled.
    try {
        m_SortPredicate.setLanguage(language);
    } catch (const std::exception& e) {
        logLevel(4, "FSPlayer: language \"%s\" not taken: %s", language.c_str(), e.what());
    }
}

// ---------------------------------------------------------------- commands

bool FSPlayer::handleGeneralCommand(int32_t id, RpcBuffer& command, RpcBuffer& reply)
{
    // Commands that need no particular partition. handleCommand and handleBlankCommand both end
    // here, and false means that the id is unknown to them too.
    switch (id) {
    case 10: {
        if (command.getRemaining() == 0) {
            return true;
        }
        const std::string language = command.getString();
        // Compared with the waiting language, if there is one. With English in use and German
        // waiting, a request for English is a real change and must replace German; compared with
        // the one in use, it would be dropped.
        const std::string& current = m_PendingLanguage.empty() ? m_SortPredicate.getLanguage() : m_PendingLanguage;
        if (command.hasError() || language == current) {
            return true;
        }
        if (m_PlayingPartition >= 0) {
            m_DecoderControl.decoderSetLanguage(language);
        }
        if (!m_PendingLanguage.empty() && !m_NoDatabaseOpen) {
            // A change already waits for the databases to close: the latest
            // language replaces it, and the close and reopen that change
            // asked for serve this one too, so that a burst of changes
            // rebuilds the databases once rather than once per change.
            m_PendingLanguage = language;
            return true;
        }
        // With a database open the language must wait: the open database was built with callbacks
        // that sort by the current one. asyncFinished applies it after the databases have closed.
        if (m_NoDatabaseOpen) {
            setLanguage(language);
        } else {
            m_PendingLanguage = language;
        }
        if (m_FSBackgroundDatabaseManager.getManager() != nullptr) {
            // Noted before the databases are detached, since nothing would show afterwards that
            // there was something to close. isRunning in the test below adds the case of a manager
            // that is still at work.
            bool wasOpen = !m_NoDatabaseOpen;
            for (FSPartitionContext* partition : m_Partitions) {
                if (partition != nullptr) {
                    wasOpen = wasOpen || partition->getDatabase() != nullptr;
                    partition->detachDatabase(&m_MessageSink);
                }
            }
            if (m_Active) {
                if (wasOpen || m_FSBackgroundDatabaseManager.isRunning()) {
                    m_FSBackgroundDatabaseManager.request(database::FSBackgroundDatabaseManager::rq_Close);
                }
                m_DiscardPending = true;
                m_FSBackgroundDatabaseManager.request(database::FSBackgroundDatabaseManager::rq_FastOpen |
                                                      database::FSBackgroundDatabaseManager::rq_Open);
                scheduleNextOperation();
            }
        }
        return true;
    }
    case 12:
        if (m_Active) {
            m_DiscardPending = true;
        }
        // The answer 0 means there is no manager and so no database to delete; 1 means that the
        // deletion has been requested, not that it is done.
        if (m_FSBackgroundDatabaseManager.getManager() == nullptr) {
            reply.storeInt(0);
            return true;
        }
        for (FSPartitionContext* partition : m_Partitions) {
            if (partition != nullptr) {
                partition->detachDatabase(&m_MessageSink);
            }
        }
        m_FSBackgroundDatabaseManager.request(database::FSBackgroundDatabaseManager::rq_Close |
                                              database::FSBackgroundDatabaseManager::rq_DeleteAll);
        reply.storeInt(1);
        scheduleNextOperation();
        return true;
    case 13:
        if (m_FSBackgroundDatabaseManager.getManager() != nullptr && m_Active) {
            m_FSBackgroundDatabaseManager.request(database::FSBackgroundDatabaseManager::rq_Open);
            scheduleNextOperation();
        }
        return true;
    case 23: {
        const int32_t sub = command.getInt();
        const int32_t value = command.getInt();
        // Sub-command 0 sets the memory pressure level, from 0 to MAX_LEVEL. Sub-command 1 corks
        // the player with a value other than 0 and uncorks it with 0; only the change from corked
        // to uncorked needs scheduling.
        if (sub == 0) {
            if (value < 0 || value > static_cast<int32_t>(FSBackgroundMemoryCollector::MAX_LEVEL)) {
                logLevelColour(4, 2, "memory pressure level %i out of range", value);
            } else if (m_Active) {
                m_MemoryCollector.setLevel(static_cast<uint32_t>(value));
                if (m_MemoryCollector.isActive()) {
                    scheduleNextOperation();
                }
            }
        } else if (sub == 1) {
            const bool wasCorked = !m_Uncorked;
            m_Uncorked = value == 0;
            if (m_Uncorked && wasCorked) {
                scheduleNextOperation();
            }
        }
        return true;
    }
    default:
        return false;
    }
}

// The answer the same commands get from handleCommand on a medium whose
// partitions hold no playable file: c_InitializeNewMedia also replies that
// its play began. A partition slot need not be filled (a card that could not
// be used has none): the medium still has nothing to play.
bool FSPlayer::handleBlankCommand(int32_t id, RpcBuffer& command, RpcBuffer& reply)
{
    switch (id) {
    case 2:
    case 4:
    case 15:
    case 21:
    case 253: {
        // The partition is the first argument of all five commands. Further ones, such as the
        // number of tracks of command 4, are left unread, as they make no difference without a
        // track.
        const int32_t part = command.getInt();
        if (command.hasError() || part < 0 || static_cast<uint32_t>(part) >= PARTITIONS) {
            logLevelColour(4, 2, "command %i: no partition %i", id, part);
            return true;
        }
        log("command %i: partition %i has nothing to play", id, part);
        stopWithoutTrack(part);
        if (id == 21) {
            reply.storeInt(1);
        }
        return true;
    }
    default:
        return handleGeneralCommand(id, command, reply);
    }
}

bool FSPlayer::validPartition(int32_t part, const char* command)
{
    if (getPartition(part) != nullptr) {
        return true;
    }
    logLevelColour(4, 2, "%s: no partition %i", command, part);
    return false;
}

// Only reports a bad slot and returns it unchanged. The callers pass the result to validBrowser,
// which yields null for it.
int32_t FSPlayer::slotInRange(int32_t slot, const char* command)
{
    if (slot < 0 || static_cast<uint32_t>(slot) >= BROWSERS) {
        logLevelColour(4, 2, "** %s: slot %i out of range **", command, slot);
    }
    return slot;
}

// One answer for three cases: a slot out of range, a slot never listed, and a browser whose list
// is not valid.
FSBrowserState* FSPlayer::validBrowser(int32_t slot)
{
    FSBrowserState* browser = getBrowser(slot);
    return browser != nullptr && browser->isValid() ? browser : nullptr;
}

bool FSPlayer::handleCommand(int32_t id, RpcBuffer& command, RpcBuffer& reply)
{
    switch (id) {
    case 2:
        commandPlay(command.getInt());
        break;
    case 3: {
        const int32_t part = command.getInt();
        const uint32_t flags = static_cast<uint32_t>(command.getInt());
        // The test for an existing partition also refuses -1, which would otherwise equal
        // m_PlayingPartition when nothing plays.
        if (part == m_PlayingPartition && getPartition(part) != nullptr) {
            doStop(flags);
            // After a full stop the medium is free for the work held back during play. A pause
            // keeps the quality flag and schedules nothing.
            if ((flags & STOP_PAUSE) == 0) {
                m_DecoderQualityOk = true;
                scheduleNextOperation();
            }
        } else {
            logLevelColour(4, 2, "c_Stop: partition %i is not playing, m_PlayingPartition=%i", part,
                           m_PlayingPartition);
        }
        break;
    }
    case 4: {
        // The partition is read in a statement of its own, here and in the cases below: C++ does
        // not fix the order in which arguments are evaluated, so two reads within one call could
        // be swapped.
        const int32_t part = command.getInt();
        commandAdvance(part, command.getInt());
        break;
    }
    case 5: {
        const int32_t part = command.getInt();
        const int32_t mode = command.getInt();
        if (!validPartition(part, "c_SetMode")) {
            break;
        }
        FSPartitionContext* partition = m_Partitions[part];
        // A negative mode is refused as well: -1 becomes 4294967295 in the cast, and isSupported
        // accepts only numbers below 32 whose bit is set, which are 0, 2, 3, 4, 16, 18 and 19.
        if (!FSPlayMode::isSupported(static_cast<uint32_t>(mode))) {
            logLevel(4, "c_SetMode: mode %i not supported", mode);
        } else if (partition->getTransitionPlayMode().getMode() != static_cast<uint32_t>(mode)) {
            partition->setMode(static_cast<uint32_t>(mode));
            scheduleNextOperation();
        }
        break;
    }
    case 6: {
        const int32_t part = command.getInt();
        commandSetRange(part, command.getInt64());
        break;
    }
    case 7:
    case 8: {
        const int32_t part = command.getInt();
        commandFast(part, command.getInt(), id == 8);
        break;
    }
    case 11:
        commandSeek(command, reply);
        break;
    case 14:
        commandLoadState(command, reply);
        break;
    case 15:
        commandPlayLeftMost(command.getInt());
        break;
    case 16:
        m_DecoderControl.decoderMicroMuteComplete();
        break;
    // Accepted without effect; removed from here, the id would be answered as unknown.
    case 18:
        break;
    case 21:
        commandInitializeNewMedia(command.getInt(), reply);
        break;
    case 22:
        // Stops whatever plays, without naming a partition, so unlike command 3 it cannot be
        // refused.
        doStop(STOP_NO_MUTE);
        m_DecoderQualityOk = true;
        scheduleNextOperation();
        break;
    case 24: {
        const int32_t part = command.getInt();
        commandResetMode(part, command.getInt());
        break;
    }
    case 100: {
        const int32_t part = command.getInt();
        commandCurrentEntry(part, command.getInt(), reply);
        break;
    }
    case 101:
    case 102:
    case 103:
    case 104:
    case 108:
    case 109: {
        const int32_t part = command.getInt();
        if (!validPartition(part, "query")) {
            break;
        }
        FSPartitionContext* partition = m_Partitions[part];
        if (id == 101) {
            writePath(partition->getCurrentFolder(), reply);
        } else if (id == 102) {
            reply.storeString(partition->getMountPath());
        } else if (id == 103) {
            reply.storeString(partition->getIdentifier());
        } else if (id == 104) {
            reply.storeString(partition->getVolumeName());
        } else if (id == 108) {
            reply.storeInt(partition->getMediumType());
        } else {
            reply.storeInt(static_cast<int32_t>(partition->getTransitionPlayMode().getMode()));
        }
        break;
    }
    case 105:
        commandQueryPosition(command.getInt(), reply);
        break;
    case 106:
        reply.storeInt(static_cast<int32_t>(FSPlayMode::SUPPORTED_MODES));
        break;
    case 107: {
        const int32_t part = command.getInt();
        const int32_t kind = command.getInt();
        if (validPartition(part, "queryState")) {
            m_Partitions[part]->queryState(kind, command, reply, m_DecoderControl);
        }
        break;
    }
    case 110: {
        const int32_t part = command.getInt();
        if (FSPartitionContext* partition = getPartition(part)) {
            partition->writeDatabasePath(reply);
        } else {
            logLevelColour(4, 2, "DbGetListPath: partition %i out of range", part);
        }
        break;
    }
    case 111:
        // The second test matters when nothing plays: a request for partition -1 would equal
        // m_PlayingPartition. In every other case than a match the reply stays empty.
        if (command.getInt() == m_PlayingPartition && m_PlayingPartition >= 0) {
            m_DecoderControl.decoderGetInfo(reply);
        }
        break;
    default:
        // The helpers return true for an id they know, even if they refused its arguments, so each
        // command is handled once. General commands return directly and skip the event processing
        // below.
        if (!folderCommand(id, command, reply) && !databaseCommand(id, command, reply)) {
            return handleGeneralCommand(id, command, reply);
        }
        break;
    }
    // Decoder events raised by the command itself, such as by a stop, are handled now and do not
    // wait for the next transfer.
    processDecoderEvents();
    return true;
}

void FSPlayer::commandPlay(int32_t part)
{
    if (!validPartition(part, "c_Play")) {
        return;
    }
    // A busy decoder gets no second play. The command then only ends a fast mode or another
    // special speed.
    if (m_DecoderControl.isBusy()) {
        if (m_Speed != NORMAL_SPEED) {
            setSpeed(NORMAL_SPEED);
            m_DecoderControl.decoderSetSpeed(NORMAL_SPEED);
        }
        return;
    }
    if (part != m_PlayingPartition) {
        doStop(0);
    }
    // Has to follow doStop, which sets it to -1. The other commands that start play keep this
    // order too.
    m_PlayingPartition = part;
    setSpeed(NORMAL_SPEED);
    m_DecoderControl.decoderSetSpeed(NORMAL_SPEED);
    play();
}

void FSPlayer::commandAdvance(int32_t part, int32_t n)
{
    if (!validPartition(part, "c_AdvanceTrack")) {
        return;
    }
    // Remembered beyond this command, so that files that turn out unplayable are passed in the
    // same direction. A skip of 0 counts as forward.
    m_SkipBackwards = n < 0;
    // The skip is requested before play(), which therefore finds work pending and leaves the play
    // command to afterTrackChanger.
    m_Partitions[part]->advance(n, false);
    doStop(0);
    m_PlayingPartition = part;
    setSpeed(NORMAL_SPEED);
    play();
}

void FSPlayer::commandSetRange(int32_t part, EntryId id)
{
    FSPartitionContext* partition = getPartition(part);
    // The id is searched in the folder browsers' lists, so a folder can become the range only
    // while some browser knows it; the lowest slot that does wins. Without a partition the loop
    // ends at once and the error below is logged.
    for (uint32_t slot = 0; partition != nullptr && slot < BROWSERS; ++slot) {
        if (m_Browsers[slot]) {
            if (Group* group = m_Browsers[slot]->findEntry(partition, id)) {
                partition->setPlayModeRoot(group);
                scheduleNextOperation();
                return;
            }
        }
    }
    logLevelColour(5, 2, "FSPLAYER: error: doSetRange: PlaymodeRoot not valid");
}

void FSPlayer::commandFast(int32_t part, int32_t factor, bool rewind)
{
    // Without the test for negative numbers, part -1 would pass as the playing partition when
    // nothing plays.
    if (part != m_PlayingPartition || part < 0) {
        logLevelColour(4, 2, "doFast called, but not possible: m_PlayingPArtition =%i, part=%i", m_PlayingPartition, part);
        return;
    }
    // The product needs more than 32 bits for large factors; the speed is
    // its low 16 bits.
    const int64_t product = static_cast<int64_t>(rewind ? -256 : 256) * factor;
    // Factor 2 gives 512, or -512 for rewind, both fast for isFast; factor 1 gives 256, which is
    // not.
    const int16_t speed = static_cast<int16_t>(product);
    setSpeed(speed);
    m_DecoderControl.decoderSetSpeed(speed);
}

void FSPlayer::commandSeek(RpcBuffer& command, RpcBuffer& reply)
{
    const int32_t part = command.getInt();
    const int32_t seconds = command.getInt();
    const EntryId id = command.getInt64();
    const int32_t milliseconds = command.getInt();
    // All four values are read before this test. A refused request gets no reply at all, which
    // differs from the 0 of a seek that was tried and failed.
    if (part != m_PlayingPartition || getPartition(part) == nullptr) {
        logLevelColour(4, 2, "seekPosition called, but not possible: m_PlayingPArtition =%i, part=%i",
                       m_PlayingPartition, part);
        return;
    }
    reply.storeInt(m_Partitions[part]->seekPosition(m_DecoderControl, id, seconds, milliseconds) ? 1 : 0);
}

// The last-state memory hands back a record: {partition, kind, bytes}. The
// stop leaves no partition playing, so the record's own partition counts
// as the playing one for the restorer.
void FSPlayer::commandLoadState(RpcBuffer& command, RpcBuffer& reply)
{
    const int32_t part = command.getInt();
    const int32_t kind = command.getInt();
    if (command.hasError() || getPartition(part) == nullptr) {
        logLevel(1, "LSM load triggered, but no partition context available for part %i", part);
        reply.storeInt(FSStateRestorer::r_NotApplicable);
        return;
    }
    doStop(STOP_NO_MUTE);
    // Only the partition and the kind have been read so far; the bytes of the record are still in
    // the command and are read by the restorer.
    reply.storeInt(m_StateRestorer.open(*m_Partitions[part], kind, command, part));
    scheduleNextOperation();
}

void FSPlayer::commandPlayLeftMost(int32_t part)
{
    if (!validPartition(part, "c_PlayLeftMost")) {
        return;
    }
    FSPartitionContext* partition = m_Partitions[part];
    // The stop comes before the move here, and the direction is set to forward, so that unplayable
    // files are passed forwards whatever skip came before.
    doStop(0);
    m_PlayingPartition = part;
    m_SkipBackwards = false;
    partition->advance(1, true);
    play();
}

void FSPlayer::commandInitializeNewMedia(int32_t part, RpcBuffer& reply)
{
    if (part == m_PlayingPartition) {
        reply.storeInt(0);
        return;
    }
    if (!validPartition(part, "c_InitializeNewMedia")) {
        return;
    }
    if (m_PlayingPartition >= 0) {
        doStop(0);
    }
    m_PlayingPartition = part;
    // sendPlayCommand hands this speed to the decoder, so the new medium is started at speed 0,
    // and a later command 2 sets the normal speed. The answer 1 says that play was begun, even if
    // the track changer is still looking for the track.
    setSpeed(0);
    play();
    reply.storeInt(1);
}

void FSPlayer::commandResetMode(int32_t part, int32_t keep)
{
    if (!validPartition(part, "resetMode")) {
        return;
    }
    FSPartitionContext* partition = m_Partitions[part];
    partition->setMode(FSPlayMode::cm_RepeatMedium);
    partition->setPlayModeRoot(partition->getRoot());
    // With keep other than 0 only the mode and the range go back to their defaults, and the
    // current track stays.
    if (keep == 0) {
        partition->advance(1, true);
        m_SkipBackwards = false;
    }
    scheduleNextOperation();
}

void FSPlayer::commandCurrentEntry(int32_t part, int32_t detail, RpcBuffer& reply)
{
    if (!validPartition(part, "c_QueryCurrentEntry")) {
        return;
    }
    FSPartitionContext* partition = m_Partitions[part];
    // There are three answers: the tag if it is ready for the current entry of a play that has
    // started, NO_TRACK_REPLY without a valid track, and otherwise 0 while the tag is requested.
    if (m_PlayingStarted && partition->hasValidTrack() &&
        m_TagUpdateInformation.doesHaveTagReady(partition->getCurrentEntryId())) {
        m_TagUpdateInformation.copyTag(reply);
        return;
    }
    if (!partition->hasValidTrack()) {
        reply.storeInt(NO_TRACK_REPLY);
        return;
    }
    reply.storeInt(0);
    // The request is carried out only while a partition plays, see scheduleNextOperation; until
    // then it stays pending.
    m_TagUpdateInformation.request(partition->getCurrentEntryId(), detail);
    scheduleNextOperation();
}

// A partition that is not playing answers the position it stored when it
// last played.
void FSPlayer::commandQueryPosition(int32_t part, RpcBuffer& reply)
{
    if (!validPartition(part, "c_QueryPosition")) {
        return;
    }
    FSPartitionContext* partition = m_Partitions[part];
    if (part == m_PlayingPartition) {
        partition->updatePosition(m_DecoderControl);
    }
    // writePosition may write nothing. The total time follows only if it wrote something, so the
    // caller gets either an empty reply or a complete one, not a lone total time.
    const uint32_t before = reply.getSize();
    partition->writePosition(reply);
    if (reply.getSize() != before) {
        reply.storeInt(static_cast<int32_t>(partition->getStoredTotalTime()));
    }
}

// ---------------------------------------------------------------- folder browsing

bool FSPlayer::folderCommand(int32_t id, RpcBuffer& command, RpcBuffer& reply)
{
    switch (id) {
    case 200:
        commandListPath(command, reply);
        return true;
    case 250: {
        FSBrowserState* browser = validBrowser(command.getInt());
        if (browser == nullptr) {
            logLevelColour(4, 2, "** EnumGetPosition in wrong state **");
        } else {
            reply.storeInt(static_cast<int32_t>(browser->getNumItems()));
        }
        return true;
    }
    case 251: {
        FSBrowserState* browser = validBrowser(command.getInt());
        const EntryId entry = command.getInt64();
        if (browser == nullptr) {
            logLevelColour(4, 2, "** EnumIdToIndex in wrong state **");
        } else {
            reply.storeInt(0);
            reply.storeInt(browser->getIndexById(entry));
        }
        return true;
    }
    case 252: {
        FSBrowserState* browser = validBrowser(command.getInt());
        const int32_t index = command.getInt();
        // The index is tested for negative values before the cast, and against the list's current
        // length, so getItem is asked only for items that exist.
        if (browser == nullptr || index < 0 || static_cast<uint32_t>(index) >= browser->getNumItems()) {
            logLevelColour(4, 2, "** EnumGetEntry in wrong state or out of range **");
        } else {
            writeEntry(getChildEntryId(browser->getFolder(), static_cast<uint32_t>(index)), browser->getItem(index),
                       reply, false);
        }
        return true;
    }
    case 253: {
        const int32_t part = command.getInt();
        const int32_t slot = command.getInt();
        setEntry(part, slot, command.getInt64());
        return true;
    }
    case 254:
        commandCheckEntry(command, reply);
        return true;
    case 255:
        if (FSBrowserState* browser = validBrowser(slotInRange(command.getInt(), "EnumQueryCurrentPath"))) {
            writePath(browser->getFolder(), reply);
        }
        return true;
    case 256: {
        FSBrowserState* browser = validBrowser(slotInRange(command.getInt(), "EnumGetAlphabeticalIndex"));
        const int32_t restart = command.getInt();
        if (browser != nullptr) {
            browser->getAlphabeticalIndex(restart != 0, reply);
        }
        return true;
    }
    default:
        return false;
    }
}

void FSPlayer::commandListPath(RpcBuffer& command, RpcBuffer& reply)
{
    const int32_t part = command.getInt();
    const int32_t slot = command.getInt();
    const int32_t n = command.getInt();
    FSPartitionContext* partition = getPartition(part);
    // The count is checked against the bytes left at 8 per id: with 40 bytes left, n may be at
    // most 5. Dividing the remainder instead of multiplying n keeps a huge count from overflowing.
    if (partition == nullptr || slot < 0 || static_cast<uint32_t>(slot) >= BROWSERS || n < 0 ||
        static_cast<uint32_t>(n) > command.getRemaining() / 8) {
        logLevelColour(4, 2, "c_EnumListPath: refused part=%i, slot=%i, n=%i", part, slot, n);
        return;
    }
    // Created at the first listing in this slot and kept for later ones, until an eject or the
    // destructor removes it.
    if (!m_Browsers[slot]) {
        m_Browsers[slot].reset(new FSBrowserState(*this, slot));
    }
    if (!m_Browsers[slot]->setPath(partition, static_cast<uint32_t>(n), command)) {
        reply.storeInt(0);
        return;
    }
    // The answer 1 means that the path was accepted; the list itself is read afterwards by the
    // worker.
    reply.storeInt(1);
    scheduleNextOperation();
}

void FSPlayer::commandCheckEntry(RpcBuffer& command, RpcBuffer& reply)
{
    const int32_t slot = slotInRange(command.getInt(), "EnumCheckEntry");
    FSBrowserState* browser = validBrowser(slot);
    const int32_t flag = command.getInt();
    const EntryId entry = command.getInt64();
    Group* group = browser != nullptr ? browser->findEntry(entry) : nullptr;
    if (group == nullptr) {
        reply.storeInt(FSSelectionState::StateNothing);
        return;
    }
    if (m_SelectionState.isBusy()) {
        // The request is not taken; the slot learns with a Message 31 when
        // the running check ends, and asks again.
        m_SelectionState.addWaitingSlot(slot);
        reply.storeInt(FSSelectionState::StateChecking);
        scheduleNextOperation();
        return;
    }
    m_SelectionState.setEntry(browser->getPartition(), group, flag != 0, slot);
    reply.storeInt(m_SelectionState.getState());
    // The check may have its answer at once; the worker is needed only if the state is still busy.
    if (m_SelectionState.isBusy()) {
        scheduleNextOperation();
    }
}

// The first valid browser of a title list of which the list the partition's
// database position stands in is a prefix; slot 0 when none is.
int FSPlayer::databaseBrowserForPosition(FSPartitionContext& partition)
{
    const DatabasePath current = partition.getDatabasePosition().getPublishedRange();
    database::Database::Query wanted;
    // A position without a valid list, for example one in the folder tree, is matched as if it
    // stood in the list of all titles.
    if (database::Database::Query::isQueryValid(current.getQueryCode())) {
        wanted.init(current.getQueryCode(), current.getId(0), current.getId(1), current.getId(2));
    } else {
        wanted.init(database::Database::qc_AllTitles, 0, 0, 0);
    }
    for (uint32_t slot = 0; slot < BROWSERS; ++slot) {
        FSDatabaseBrowser* browser = m_DatabaseBrowsers[slot].get();
        if (browser == nullptr || !browser->isValid()) {
            continue;
        }
        const DatabasePath& path = browser->getPath();
        database::Database::Query own;
        own.init(path.getQueryCode(), path.getId(0), path.getId(1), path.getId(2));
        if (own.m_Result == database::Database::Title && wanted.isPrefixOf(own)) {
            logLevel(3, "using database browser %d because of query comparison", static_cast<int>(slot));
            return static_cast<int>(slot);
        }
    }
    // Slot 0 is a fallback and not a match: its browser may be missing, which setEntry tests for.
    return 0;
}

void FSPlayer::setEntry(int part, int slot, EntryId id)
{
    FSPartitionContext* partition = getPartition(part);
    if (partition == nullptr) {
        logLevelColour(4, 2, "setEntry($%llx) ignored, no partition %i", static_cast<unsigned long long>(id), part);
        return;
    }
    // Play stops, and the partition becomes the playing one, before the id is looked up; this
    // holds even if the id is not found in the end.
    doStop(0);
    m_PlayingPartition = part;
    m_SkipBackwards = false;
    // The id tells which kind of browser it came from. In both branches slot -1 means that the
    // caller does not know the browser, and a suitable one is searched for.
    if (isDatabaseEntryId(id)) {
        if (slot == -1) {
            slot = databaseBrowserForPosition(*partition);
        }
        FSDatabaseBrowser* browser = getDatabaseBrowser(slot);
        if (browser != nullptr) {
            const uint32_t row = rowOfEntryId(id);
            database::Database* db = partition->getDatabase();
            // A row can be chosen only from a list of titles with the database still attached, and
            // rows count from 1. Otherwise the lookup goes on in the current folder below.
            if (db != nullptr && browser->listsTitles() && row > 0) {
                // Without a range from command 356 the chosen list is the range.
                if (!database::Database::Query::isQueryValid(
                        partition->getTransitionPlayMode().getDatabaseRange().getQueryCode())) {
                    const DatabasePath& path = browser->getPath();
                    partition->setPlayModeRootDatabase(
                        DatabasePath(path.getQueryCode(), path.getId(0), path.getId(1), path.getId(2)));
                }
                partition->setTrackDatabase(browser->getPath(), row, slot);
                play();
                return;
            }
            logLevelColour(4, 2, "setentry error, databaseid=%i, db=%p", static_cast<int32_t>(row),
                           static_cast<void*>(db));
        } else {
            logLevelColour(4, 2, "setentry error, slot=%i, browser=%p", slot, static_cast<void*>(browser));
        }
    } else {
        if (slot == -1) {
            // Takes the lowest slot whose list contains the id as a direct child. If there is
            // none, slot stays -1, getBrowser returns null, and the current folder below is tried.
            for (uint32_t s = 0; s < BROWSERS && slot == -1; ++s) {
                if (m_Browsers[s] && m_Browsers[s]->findChildEntry(partition, id) != nullptr) {
                    slot = static_cast<int>(s);
                }
            }
        }
        if (FSBrowserState* browser = getBrowser(slot)) {
            if (browser->findChildEntry(partition, id) != nullptr) {
                partition->setTrack(browser->getFolder(), browser->getIndexById(id));
                play();
                return;
            }
        } else {
            logLevelColour(4, 2, "set entry item not found");
        }
    }
    // Last resort for both kinds of id: the folder of the current track, which may hold the entry
    // although no browser shows it any more.
    Group* folder = partition->getCurrentFolder();
    const int32_t index = indexOfEntryId(folder, id);
    if (index >= 0) {
        partition->setTrack(folder, index);
        play();
        return;
    }
    logLevelColour(4, 2, "setEntry($%llx) ignored, Id not found", static_cast<unsigned long long>(id));
    // The partition's own track is posted again, so that the application learns which track is
    // still the current one.
    partition->postTrack(m_MessageSink);
}

// ---------------------------------------------------------------- database browsing

FSDatabaseBrowser* FSPlayer::databaseBrowserFor(int32_t slot, int32_t command)
{
    // Like getDatabaseBrowser, but it logs a bad slot with its command. The result is null also
    // before createDatabaseBrowsers has run, so callers must test it.
    if (static_cast<uint32_t>(slot) >= BROWSERS) {
        logLevelColour(4, 2, "database command %i: slot %i out of range", command, slot);
        return nullptr;
    }
    return m_DatabaseBrowsers[slot].get();
}

// Every argument is checked before a browser or partition is used: a value
// out of range gets the answer of an empty slot.
bool FSPlayer::databaseCommand(int32_t id, RpcBuffer& command, RpcBuffer& reply)
{
    switch (id) {
    case 300:
        commandDbQuery(command, reply);
        return true;
    case 350:
        if (FSDatabaseBrowser* browser = databaseBrowserFor(command.getInt(), id)) {
            browser->getCount(reply);
        } else {
            logLevelColour(4, 2, "** DbGetPosition in wrong state **");
        }
        return true;
    case 351: {
        FSDatabaseBrowser* browser = databaseBrowserFor(command.getInt(), id);
        const int64_t entryId = command.getInt64();
        // Without a browser the reply still has both numbers, with index -1 for not found, so the
        // reader of the reply finds the same form.
        if (browser != nullptr) {
            browser->getIndexOfEntry(static_cast<uint64_t>(entryId), reply);
        } else {
            reply.storeInt(0);
            reply.storeInt(-1);
        }
        return true;
    }
    case 352:
    case 353:
    case 358: {
        FSDatabaseBrowser* browser = databaseBrowserFor(command.getInt(), id);
        const int32_t index = command.getInt();
        if (browser == nullptr) {
            // The empty answer depends on the command: 0 for the name of command 352, but 1 for
            // the entries of commands 353 and 358.
            reply.storeInt(id == 352 ? 0 : 1);
        } else if (id == 352) {
            browser->getEntryName(index, reply);
        } else if (id == 353) {
            browser->writeTrackEntry(index, reply);
        } else {
            browser->writeEntry(index, reply);
        }
        return true;
    }
    case 355:
        if (FSDatabaseBrowser* browser = databaseBrowserFor(command.getInt(), id)) {
            browser->getFilterNames(reply);
        } else {
            logLevelColour(4, 2, "** DbGetCurrentPath in wrong state **");
        }
        return true;
    case 356:
        doDbSetRange(command);
        return true;
    case 357: {
        FSDatabaseBrowser* browser = databaseBrowserFor(command.getInt(), id);
        const bool restart = command.getInt() != 0;
        if (browser != nullptr) {
            browser->getAlphabeticalIndex(restart, reply);
        }
        return true;
    }
    case 359:
        commandDbEntriesByID(command, reply);
        return true;
    default:
        return false;
    }
}

void FSPlayer::commandDbQuery(RpcBuffer& command, RpcBuffer& reply)
{
    const int32_t part = command.getInt();
    const int32_t slot = command.getInt();
    DatabasePath path;
    path.load(command);
    // The extra value follows the path in the request and is not read by load(). Command 356 sends
    // a path without it.
    path.setExtra(static_cast<uint32_t>(command.getInt()));
    FSDatabaseBrowser* browser = databaseBrowserFor(slot, 300);
    if (browser == nullptr || !validPartition(part, "DbSetQuery")) {
        reply.storeInt(0);
        return;
    }
    if (!database::Database::Query::isQueryValid(path.getQueryCode())) {
        logLevelColour(4, 2, "DbSetQuery: query code %u not valid", path.getQueryCode());
        reply.storeInt(0);
        return;
    }
    // The answer comes from the browser itself; a request refused above gets 0.
    reply.storeInt(browser->setQuery(m_Partitions[part], path));
}

void FSPlayer::commandDbEntriesByID(RpcBuffer& command, RpcBuffer& reply)
{
    FSDatabaseBrowser* browser = databaseBrowserFor(command.getInt(), 359);
    const int32_t n = command.getInt();
    // Each id takes 8 bytes: a count that the request cannot hold is refused.
    if (n < 0 || static_cast<uint64_t>(n) * 8 > command.getRemaining()) {
        logLevelColour(4, 2, "DbGetEntriesByID: %i ids do not fit the %u bytes left", n, command.getRemaining());
        reply.storeInt(0);
        return;
    }
    std::vector<uint64_t> ids(static_cast<size_t>(n));
    for (uint64_t& entryId : ids) {
        entryId = static_cast<uint64_t>(command.getInt64());
    }
    if (browser == nullptr) {
        reply.storeInt(0);
        return;
    }
    browser->writeEntriesByID(ids, reply);
}

void FSPlayer::doDbSetRange(RpcBuffer& command)
{
    const int32_t part = command.getInt();
    DatabasePath range;
    range.load(command);
    FSPartitionContext* partition = getPartition(part);
    database::Database* db = partition != nullptr ? partition->getDatabase() : nullptr;
    // The refusals differ only in the log; the command has no reply in any case. A valid range is
    // handed to the partition as a pending change, so the track changer has to be scheduled for
    // it.
    if (db == nullptr) {
        logLevelColour(4, 2, "doDbSetRange error, part=%i", part);
    } else if (!db->isUsable()) {
        logLevelColour(4, 2, "doDbSetRange error, part=%i, db=%p, db.state: %u", part, static_cast<void*>(db),
                       static_cast<uint32_t>(db->getState()));
    } else if (!database::Database::Query::isQueryValid(range.getQueryCode()) ||
               range.getQueryCode() == database::Database::qc_AllPlaylists) {
        logLevelColour(4, 2, "doDbSetRange error, part=%i, query: %u", part, range.getQueryCode());
    } else {
        partition->setPlayModeRootDatabase(range);
        scheduleNextOperation();
    }
}

}}}}
