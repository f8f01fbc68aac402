/*
 * Holds the play state of one mounted partition: folder tree, database, current position, resume
 * point and shuffle histories. Requests for another mode, root, track or position are recorded in
 * m_Transition and not carried out here; once they are, finishTrackChangerOperation derives
 * m_ValidTrack from the position reached. That flag then governs what the position, play and
 * record methods give out. m_PlayMode tells whether the folder tree or the database is being
 * played, and queryState writes the state in several record forms accordingly.
 */
#include "app/media/common/FSPartitionContext.h"

#include <algorithm>
#include <vector>

#include "app/media/common/DecoderControl.h"
#include "app/media/common/EntryRecord.h"
#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/FSTreeReader.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabasePositionModifier.h"
#include "common/errors/Assert.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::common::ipc::RpcBuffer;
using qrn::media::playlist::File;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

namespace {

// The groups from the root's child down to the group, top first.
std::vector<const Item*> pathBelowRoot(const Item* group)
{
    // The root has no parent and is left out, so both null and the root give an empty chain. For a
    // group B in A below the root the result is A, B.
    std::vector<const Item*> chain;
    for (const Item* g = group; g != nullptr && g->getParent() != nullptr; g = g->getParent()) {
        chain.push_back(g);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

}

// The root folder takes the mount path as its name, and getMountPath reads it back from there.
FSPartitionContext::FSPartitionContext(const std::string& mountPath, FSTreeReader& reader, FSSortPredicate& predicate,
                                       uint32_t index, const std::string& ownerName)
    : Loggable(ownerName + "PC." + std::to_string(index)), m_Index(index),
      m_Root(new FSDirectory(nullptr, mountPath, 0)),
      m_TreeContext(new qrn::media::playlist::TreeContext(reader, predicate, m_Root.get())), m_TreeReader(reader),
      m_MediumType(0), m_PhysicalHistoryTaken(false), m_ResumeValid(false), m_PositionValue(0),
      m_PositionValue2(0), m_ValidTrack(false), m_DatabasePosition(new database::DatabasePositionModifier())
{
    // From here on folder reads under this mount path can ask this object, until the destructor
    // removes it again.
    m_TreeReader.setReadabilitySource(mountPath, this);
}

// Hands out the held database only while it is marked not valid, for example between
// detachDatabase and releaseDatabase.
database::Database* FSPartitionContext::getInactiveDatabase() const
{
    QRN_ASSERT_FATAL(!m_DatabaseValid && "!m_DatabaseValid");
    return m_Database.get();
}

void FSPartitionContext::setDatabase(std::unique_ptr<database::Database> database)
{
    if (database.get() != m_Database.get()) {
        m_Database = std::move(database);
    }
    // Passing null drops the held database and leaves none marked valid.
    m_DatabaseValid = m_Database != nullptr;
}

bool FSPartitionContext::exportFileReadability(File& file)
{
    database::Database* database = getDatabase();
    return database != nullptr && database->exportFileReadability(file);
}

// Ownership passes to the caller, and m_Database is null afterwards.
std::unique_ptr<database::Database> FSPartitionContext::releaseDatabase()
{
    m_DatabaseValid = false;
    return std::move(m_Database);
}

// Takes the database out of use but keeps the object, which releaseDatabase hands over later. A
// null queue leaves out the notice.
void FSPartitionContext::detachDatabase(MessageQueue* queue)
{
    if (queue != nullptr && m_Database) {
        m_Database->setUnavailable(*queue, static_cast<int>(m_Index));
    }
    // Testing m_DatabaseValid makes a second call leave the play root alone.
    if (m_DatabaseValid && !m_PlayMode.isPhysical()) {
        // Database play goes back to the folder tree.
        setPlayModeRoot(m_Root.get());
        // The new root is only scheduled, so the track is marked not valid at once; otherwise the
        // old database position would still be reported until the change is carried out.
        m_ValidTrack = false;
    }
    m_DatabaseValid = false;
}

// Works from the users of the tree down to the tree: the reader's registration, the database side,
// the item references, then context and root. getMountPath reads the root's name, so both calls to
// the reader must come before m_Root is reset.
FSPartitionContext::~FSPartitionContext()
{
    // No folder read from now on asks this partition.
    m_TreeReader.removeReadabilitySource(getMountPath(), this);
    // The database's tag reader holds items of the tree.
    m_DatabasePosition->reset();
    m_Database.reset();
    // No item reference may outlive the tree.
    m_Position = qrn::media::playlist::TreePosition();
    m_Transition.clear();
    m_PlayMode.clear();
    m_Shuffle.reset();
    m_PendingHistory.reset();
    m_PendingDatabaseHistory.reset();
    // The reader outlives this tree: the folders it placed there must not
    // hide folders of the next medium mounted here (same file system, same
    // device, so the root looks unchanged).
    m_TreeReader.forgetTree(getMountPath());
    m_TreeContext.reset();
    m_Root.reset();
}

// An unreadable root folder is logged and not passed on; the partition starts all the same.
void FSPartitionContext::start()
{
    // Cleared before the root is read, so that what this read finds decides m_MediumType below.
    m_TreeReader.clearFoundFlags();
    try {
        m_TreeContext->read(m_Root.get());
    } catch (const std::exception& e) {
        logLevel(4, "FSPartitionContext: root folder %s not readable: %s", getMountPath().c_str(), e.what());
    }
    m_PlayMode.setPlayModeRoot(m_Root.get());
    // The transition has a play mode of its own, which must name the same root as the one in
    // force.
    m_Transition.playMode().setPlayModeRoot(m_Root.get());
    setTrack(m_Root.get(), m_Root->first(Group::MaskTracks));
    // setTrack only schedules, so there is no valid track until finishTrackChangerOperation finds
    // an item at the position.
    m_ValidTrack = false;
    // Metainfo is asked first: a medium with both metainfo and entries becomes smt_Metainfo.
    if (m_TreeReader.hasFoundMetainfo()) {
        m_MediumType = smt_Metainfo;
    } else if (m_TreeReader.hasFoundEntries()) {
        m_MediumType = smt_FileSystem;
    } else {
        m_MediumType = smt_Other;
    }
}

const std::string& FSPartitionContext::getMountPath() const { return m_Root->getName(); }

// The new history counts as not yet taken, so the next takeOverHistories offers it to the shuffle.
void FSPartitionContext::setPendingHistory(std::unique_ptr<qrn::media::playlist::Shuffle::History> history)
{
    m_PendingHistory = std::move(history);
    m_PhysicalHistoryTaken = false;
}

void FSPartitionContext::setPendingDatabaseHistory(std::unique_ptr<qrn::media::database::Shuffle> history)
{
    m_PendingDatabaseHistory = std::move(history);
    m_DatabaseHistoryTaken = false;
}

// Falls back to the root when no track is valid, so callers get a folder as long as the tree
// exists.
Group* FSPartitionContext::getCurrentFolder() const
{
    if (m_ValidTrack && m_Position.getGroup() != nullptr) {
        return m_Position.getGroup();
    }
    return m_Root.get();
}

// 0 stands for no item. A group as current item has a folder entry id; for other items the id is
// formed from the folder and the index in it.
EntryId FSPartitionContext::getCurrentEntryId() const
{
    const Item* item = m_Position.getItem();
    if (item == nullptr) {
        return 0;
    }
    if (item->isGroup()) {
        return makeFolderEntryId(item);
    }
    return getChildEntryId(m_Position.getGroup(), static_cast<uint32_t>(m_Position.getIndex()));
}

// Asks for pending track moves, rewinds and cookies; scheduled mode and root changes are not asked
// for here.
bool FSPartitionContext::needsTrackChange() const
{
    return m_Transition.isSearchTrackPending() || m_Transition.isSetTrackPending() || m_Transition.isRewindPending() ||
           m_Transition.isCookiePending();
}

// Only schedules: m_PlayMode, which the state records are written from, is not touched here.
void FSPartitionContext::setMode(uint32_t mode)
{
    m_Transition.scheduleSetPlaymode(mode);
    rearmHistoryTakeOver();
}

void FSPartitionContext::setPlayModeRoot(Group* root)
{
    m_Transition.scheduleSetPlaymodeRootPhysical(root);
    rearmHistoryTakeOver();
}

void FSPartitionContext::setPlayModeRootDatabase(const DatabasePath& range)
{
    m_Transition.scheduleSetPlaymodeRootDatabase(range);
    rearmHistoryTakeOver();
}

void FSPartitionContext::setTrackDatabase(const DatabasePath& path, uint32_t entryId, int32_t browserSlot)
{
    m_Transition.scheduleSetTrackDatabase(path, entryId, browserSlot);
    rearmHistoryTakeOver();
}

// Adds nothing to the reply while the folder tree is played.
void FSPartitionContext::writeDatabasePath(qrn::common::ipc::RpcBuffer& reply) const
{
    if (!m_PlayMode.isPhysical()) {
        m_DatabasePosition->writeListPath(reply);
    }
}

void FSPartitionContext::setTrack(Group* folder, int32_t index)
{
    m_Transition.scheduleSetTrackPhysical(folder, index);
    rearmHistoryTakeOver();
}

// With n of 0 the current track is rewound and fromStart plays no part. Otherwise the search for
// the n-th track starts from m_Position, or from an empty position when fromStart is set.
void FSPartitionContext::advance(int32_t n, bool fromStart)
{
    if (n == 0) {
        m_Transition.scheduleRewind();
        return;
    }
    m_Transition.scheduleSearchTrack(n);
    if (fromStart) {
        m_Transition.physicalTarget() = qrn::media::playlist::TreePosition();
    } else {
        m_Transition.physicalTarget() = m_Position;
    }
}

void FSPartitionContext::restart()
{
    // The mode is read from the transition and not from m_PlayMode, so a mode change still waiting
    // there is kept. Setting it again schedules a mode change even though the value is the same.
    if (m_Transition.getPlayMode().isMixMode()) {
        setMode(m_Transition.getPlayMode().getMode());
    }
    rearmHistoryTakeOver();
    advance(1, true);
}

void FSPartitionContext::setCookie(const qrn::media::decoder::ResumeInfo& resume)
{
    m_Transition.scheduleCookie(resume);
}

// Offers each pending history once: the shuffle adopts it if there is one, and either way it is
// marked as taken. The object itself stays until deleteHistories, and writeHistoryChunk prefers it
// as long as it exists.
void FSPartitionContext::takeOverHistories()
{
    if (!m_PhysicalHistoryTaken && m_PendingHistory) {
        if (m_Shuffle) {
            log("(physical history take-over)");
            m_Shuffle->adoptHistory(*m_PendingHistory);
        } else {
            log("(physical history discard)");
        }
        m_PhysicalHistoryTaken = true;
    }
    if (!m_DatabaseHistoryTaken && m_PendingDatabaseHistory) {
        if (m_DatabasePosition->hasShuffle()) {
            log("(database history take-over)");
            m_DatabasePosition->getShuffle()->adoptHistory(*m_PendingDatabaseHistory);
        } else {
            log("(database history discard)");
        }
        m_DatabaseHistoryTaken = true;
    }
}

// Frees only histories marked as taken; one still waiting for its take-over stays.
void FSPartitionContext::deleteHistories()
{
    if (m_PhysicalHistoryTaken) {
        log("(physical history delete)");
        m_PendingHistory.reset();
        m_PhysicalHistoryTaken = false;
    }
    if (m_DatabaseHistoryTaken) {
        log("(database history delete)");
        m_PendingDatabaseHistory.reset();
        m_DatabaseHistoryTaken = false;
    }
}

void FSPartitionContext::stopPlayback(DecoderControl& control, uint32_t flags)
{
    // Bit 1 of the flags leaves the decoder running; bit 16 is handed on to decoderStop.
    if ((flags & 1) == 0) {
        control.decoderStop((flags & 16) != 0);
    }
    // A resume point is taken only if the decoder's item is this partition's current one, since it
    // would belong to another track otherwise; m_ResumeValid then keeps its value. The null test
    // stops two missing items from counting as a match.
    if (control.getCurrentItem() != nullptr && control.getCurrentItem() == getCurrentItem()) {
        m_ResumeValid = control.getResumeInfo(m_Resume);
    }
}

void FSPartitionContext::updatePosition(DecoderControl& control)
{
    if (m_ValidTrack) {
        control.getPosition(m_PositionValue, m_PositionValue2);
    }
}

// Without a valid track the reply stays empty. The position sent is the one stored by the last
// updatePosition, not asked from the decoder here.
void FSPartitionContext::writePosition(RpcBuffer& reply) const
{
    if (m_ValidTrack && getCurrentItem() != nullptr) {
        reply.storeInt64(getCurrentEntryId());
        reply.storeInt(static_cast<int32_t>(m_PositionValue));
    }
}

// The id must still be the current one, so a seek meant for an earlier track does not move the
// position in the track that followed it.
bool FSPartitionContext::seekPosition(DecoderControl& control, EntryId id, int32_t seconds, int32_t milliseconds)
{
    const EntryId current = getCurrentEntryId();
    if (m_ValidTrack && id == current) {
        control.decoderSeek(seconds, milliseconds);
        return true;
    }
    logLevelColour(4, 2, "seekPosition called, but not possible: valid track=%i, id=%lli, currentID=%lli, secs=%i, msecs=%i",
                   m_ValidTrack, static_cast<long long>(id), static_cast<long long>(current), seconds, milliseconds);
    return false;
}

void FSPartitionContext::sendPlayCommand(DecoderControl& control, int16_t speed, const std::string& language)
{
    // Callers must have checked hasValidTrack. A valid track may still be a group, which the next
    // test turns away.
    QRN_ASSERT_FATAL(hasValidTrack());
    Item* item = getCurrentItem();
    if (item == nullptr || item->getKind() != Item::KindFile) {
        logLevelColour(4, 2, "FSPartitionContext: ERROR - wanted to send play command, but the track id is not valid... going on");
        return;
    }
    control.decoderSetLanguage(language);
    qrn::media::decoder::ResumeInfo resume;
    if (m_ResumeValid) {
        resume = m_Resume;
    }
    // The stored resume point goes along with the Replay flag; without one the decoder gets an
    // empty ResumeInfo and 0.
    control.decoderPlay(item, static_cast<int>(m_Index), m_ResumeValid ? qrn::media::decoder::DecoderJob::Replay : 0,
                        resume, speed);
}

void FSPartitionContext::postTrackMessage(MessageQueue& queue, int32_t kind) const
{
    if (getCurrentItem() == nullptr) {
        return;
    }
    // The message fields have 32 bits, so the 64-bit id travels as its low half and then its high
    // half: id 0x500000007 is sent as 7 and 5.
    const EntryId id = getCurrentEntryId();
    queue.post(Message{kind, static_cast<int32_t>(m_Index), static_cast<int32_t>(id & 0xFFFFFFFF),
                       static_cast<int32_t>(static_cast<uint64_t>(id) >> 32)});
}

bool FSPartitionContext::writeCurrentEntry(RpcBuffer& reply, int32_t detailLevel, uint32_t textLimit) const
{
    const Item* item = getCurrentItem();
    // A file whose tags are still unread is answered like a missing item, with 0 and false.
    if (item == nullptr || (item->getKind() == Item::KindFile && item->getStatus() == Item::Unread)) {
        reply.storeInt(0);
        return false;
    }
    writeEntry(getCurrentEntryId(), item, reply, detailLevel > 0, textLimit);
    return true;
}

void FSPartitionContext::readTagFromDecoder(DecoderControl& control)
{
    Item* item = getCurrentItem();
    if (!m_ValidTrack || item == nullptr || item->getKind() != Item::KindFile) {
        return;
    }
    File* file = static_cast<File*>(item);
    control.decoderGetTags(file->getMetadata());
    // The status follows the metadata just filled in: an unread file is now read, and a restored
    // one becomes changed because the decoder's tags have gone into its stored data. Other
    // statuses stay.
    if (file->getStatus() == Item::Unread) {
        file->setStatus(Item::Read);
    } else if (file->getStatus() == Item::Restored) {
        file->setStatus(Item::Changed);
    }
}

void FSPartitionContext::exportFileMetadataIds()
{
    database::Database* database = getDatabase();
    Item* item = getCurrentItem();
    if (database == nullptr || !database->isUsable() || item == nullptr || item->getKind() != Item::KindFile) {
        return;
    }
    database->exportFileMetadataIDs(*static_cast<File*>(item));
}

void FSPartitionContext::finishTrackChangerOperation()
{
    // The position alone decides: an item there makes the track valid, which opens the way for
    // play commands, seeks and position replies.
    m_ValidTrack = m_Position.getItem() != nullptr;
    log("FSPartitionContext %i: finishTrackChangerOperation, valid=%i, needsWork=%i", m_Index, m_ValidTrack,
        needsWork());
}

uint32_t FSPartitionContext::depthBelowRoot(const Item* group)
{
    return static_cast<uint32_t>(pathBelowRoot(group).size());
}

// queryState picks the optional parts of a record by these bits, so they must be worked out before
// anything is written. RF_FILE_IN_DIRECTORY is set for rk_Full alone, the form that appends the
// file's id.
uint8_t FSPartitionContext::recordFlags(int32_t kind) const
{
    uint8_t flags = 0;
    if (m_ResumeValid && m_ValidTrack) {
        flags |= RF_RESUME;
    }
    if (!m_PlayMode.isPhysical() && m_ValidTrack) {
        flags |= RF_DATABASE;
    }
    const Item* item = getCurrentItem();
    if (kind == rk_Full && m_ValidTrack && item != nullptr && item->getKind() == Item::KindFile &&
        m_Position.getGroup() != nullptr && m_Position.getGroup()->getKind() == Item::KindDirectory) {
        flags |= RF_FILE_IN_DIRECTORY;
    }
    return flags;
}

void FSPartitionContext::writeIndex(RpcBuffer& reply) const
{
    // Without a valid track 0 is written, the same as for the first entry. The low byte goes
    // first: index 300 becomes 44 and 1.
    const uint16_t index = m_ValidTrack && m_Position.getIndex() >= 0 ? static_cast<uint16_t>(m_Position.getIndex()) : 0;
    const uint8_t bytes[2] = {static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8)};
    reply.storeBlob(bytes, 2);
}

void FSPartitionContext::writeCompactPath(RpcBuffer& reply) const
{
    // Levels the path does not reach stay 0; folders deeper than COMPACT_LEVELS are cut off below.
    uint32_t values[COMPACT_LEVELS] = {};
    if (m_ValidTrack) {
        std::vector<const Item*> chain = pathBelowRoot(m_Position.getGroup());
        const size_t levels = std::min<size_t>(chain.size(), COMPACT_LEVELS);
        for (size_t i = 0; i < levels; ++i) {
            const int32_t at = chain[i]->getParent()->indexOf(Group::MaskVisible, chain[i]);
            // Each folder on the path must be among its parent's visible items, as -1 would turn
            // into a false position.
            QRN_ASSERT_FATAL(at >= 0);
            // Ten bits are kept for each level, which fits the packing below.
            values[i] = static_cast<uint32_t>(at) & 0x3FF;
        }
    }
    // Packs four values into five bytes: the four low bytes, then one byte with the upper two bits
    // of each, the first value in the highest bits. 300, 5, 0 and 513 give 44, 5, 0, 1 and 66.
    // COMPACT_LEVELS must be a multiple of four, or the inner loop would read past the array.
    for (uint32_t g = 0; g < COMPACT_LEVELS; g += 4) {
        uint8_t high = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            reply.storeChar(static_cast<char>(values[g + k] & 0xFF));
            high = static_cast<uint8_t>(high | (((values[g + k] >> 8) & 3) << (6 - 2 * k)));
        }
        reply.storeChar(static_cast<char>(high));
    }
}

void FSPartitionContext::writeHistoryChunk(RpcBuffer& request, RpcBuffer& reply, bool database)
{
    // When no new read begins, the chunk comes from the buffer filled earlier, so the chunks of
    // one transfer do not mix two states of the history.
    if (!m_HistoryBuffer.beginRead(request)) {
        m_HistoryBuffer.readChunk(request, reply);
        return;
    }
    RpcBuffer& out = m_HistoryBuffer.getOutgoing();
    if (database) {
        const qrn::media::database::Shuffle* history = m_PendingDatabaseHistory ? m_PendingDatabaseHistory.get()
                                                                                : m_DatabasePosition->getShuffle();
        if (history != nullptr) {
            qrn::media::database::Shuffle::storeHistory(out, *history);
        }
    } else {
        // As with the database history, a pending history goes before the one the shuffle holds.
        // With neither, nothing is stored in the buffer.
        const qrn::media::playlist::Shuffle::History* history = nullptr;
        if (m_PendingHistory) {
            history = m_PendingHistory.get();
        } else if (m_Shuffle) {
            history = &m_Shuffle->getHistory();
        }
        if (history != nullptr) {
            qrn::media::playlist::Shuffle::storeHistory(out, *history, m_PlayMode.getPlayModeRootGroup());
        }
    }
    m_HistoryBuffer.readChunk(request, reply);
}

void FSPartitionContext::queryState(int32_t kind, RpcBuffer& request, RpcBuffer& reply, DecoderControl& control)
{
    qrn::media::decoder::ResumeInfo decoderResume;
    // Fetches the decoder's resume point first, so that the flags and the record are built from
    // the current one. It is asked only while the decoder works for this partition, as its resume
    // point would belong to the other one otherwise.
    if (m_ValidTrack && control.getCurrentPartition() == static_cast<int>(m_Index) &&
        control.getResumeInfo(decoderResume)) {
        setResumePoint(decoderResume);
    }
    const uint8_t flags = recordFlags(kind);
    const uint8_t depth = static_cast<uint8_t>(m_ValidTrack ? depthBelowRoot(m_Position.getGroup()) : 0);
    const uint8_t rootDepth = static_cast<uint8_t>(depthBelowRoot(m_PlayMode.getPlayModeRootGroup()));
    const uint8_t mode = static_cast<uint8_t>(m_PlayMode.getMode() & 0xFF);
    switch (kind) {
    case rk_Full:
        reply.storeChar(RECORD_MAGIC);
        reply.storeChar(static_cast<char>(flags));
        reply.storeChar(static_cast<char>(depth));
        reply.storeChar(static_cast<char>(rootDepth));
        reply.storeChar(static_cast<char>(mode));
        if ((flags & RF_RESUME) != 0) {
            m_Resume.serialize(reply);
        }
        if (m_ValidTrack) {
            // The depth byte sent before tells the reader how many folder ids follow; it is 0
            // without a valid track, when none are written.
            for (const Item* g : pathBelowRoot(m_Position.getGroup())) {
                reply.storeInt(static_cast<int32_t>(g->getId()));
            }
        }
        writeIndex(reply);
        if ((flags & RF_DATABASE) != 0) {
            m_DatabasePosition->writeState(reply);
        }
        if ((flags & RF_FILE_IN_DIRECTORY) != 0) {
            reply.storeInt(static_cast<int32_t>(getCurrentItem()->getId()));
        }
        break;
    case rk_Compact:
        // This form carries no flags byte; RF_DATABASE only chooses which of the two contents is
        // written.
        if ((flags & RF_DATABASE) != 0) {
            m_DatabasePosition->writeState(reply);
        } else {
            writeCompactPath(reply);
        }
        break;
    case rk_Resume:
        reply.storeChar(static_cast<char>(flags));
        // Written even when RF_RESUME is not set, so the flags byte ahead of it tells whether the
        // point counts.
        m_Resume.serialize(reply);
        break;
    case rk_History:
        // RF_DATABASE also needs a valid track, so without one the folder history is sent.
        writeHistoryChunk(request, reply, (flags & RF_DATABASE) != 0);
        break;
    case rk_Header:
        reply.storeChar(static_cast<char>(flags));
        reply.storeChar(static_cast<char>(depth));
        reply.storeChar(static_cast<char>(rootDepth));
        reply.storeChar(static_cast<char>(mode));
        writeIndex(reply);
        break;
    // An unknown kind is logged and leaves the reply empty.
    default:
        logLevel(4, "queryState: unknown record kind %i", kind);
        break;
    }
}

}}}}
