/*
 * Turns a stored play state back into a position, resume data or shuffle history of a partition,
 * in two passes over the same record. The first open copies the record, performOperation checks it
 * on the worker and fills the result fields, and finishOperation posts the completion. Handing in
 * the same bytes again makes open call apply, which passes the result to the partition. A header
 * record is kept at once for the compact record that follows it. A failed check of a position or
 * history leaves no result, and apply then answers r_NotApplicable.
 */
#include "app/media/common/FSStateRestorer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "app/media/common/FSBackgroundTrackChanger.h"
#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabaseFolder.h"
#include "app/media/common/database/FSBackgroundDatabaseManager.h"
#include "app/media/common/database/DatabasePositionModifier.h"
#include "common/errors/Assert.h"
#include "lib/media/database/TrackEntry.h"
#include "lib/media/playlist/Group.h"
#include "lib/media/playlist/Item.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::common::ipc::RpcBuffer;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

namespace {

const uint8_t RF_RESUME = FSPartitionContext::RF_RESUME;
const uint8_t RF_DATABASE = FSPartitionContext::RF_DATABASE;
const uint8_t RF_FILE_IN_DIRECTORY = FSPartitionContext::RF_FILE_IN_DIRECTORY;
const uint32_t COMPACT_BYTES = 40;
const uint32_t DATABASE_INTS = 6;

// Accepts what can be a current track: a file or link that is not removed. Null gives false, so a
// lookup's result can be passed unchecked.
bool isTrack(const Item* item)
{
    return item != nullptr && (item->getKind() == Item::KindFile || item->getKind() == Item::KindLink) &&
           item->getStatus() != Item::Removed;
}

// The 32 ten-bit folder indexes of a compact record: groups of four low
// bytes and one byte with their high bits, first index highest.
void decodeCompact(const uint8_t* bytes, uint32_t* out)
{
    for (uint32_t g = 0; g < 8; ++g) {
        const uint8_t* five = bytes + 5 * g;
        for (uint32_t k = 0; k < 4; ++k) {
            // The fifth byte holds two high bits per index, those of the first index on top: with
            // five[0] = 5 and five[4] = 0x40, k = 0 shifts by 6, gets 1 and yields 5 | 256 = 261.
            // Indexes thus run from 0 to 1023.
            const uint32_t high = (five[4] >> (6 - 2 * k)) & 3;
            out[4 * g + k] = five[k] | (high << 8);
        }
    }
}

}

FSStateRestorer::FSStateRestorer(FSPlayer& owner)
    : FSBackgroundOperation(owner), m_WorkState(ws_Idle), m_Partition(nullptr), m_HeaderPartition(-1), m_Kind(-1),
      m_Stored(false), m_Index(-1), m_ResumeValid(false), m_NeedsDatabase(false), m_EntryId(0)
{
}

// Waiting for the database ends when the open ended, with a database or
// without one: the record is then checked again.
bool FSStateRestorer::isActive()
{
    return m_WorkState == ws_Check || (m_WorkState == ws_AwaitDatabase && !databaseOpening());
}

// Turns false as soon as no open is pending, even if the partition got no database, so a waiting
// record is checked again instead of waiting forever.
bool FSStateRestorer::databaseOpening() const
{
    return m_Partition != nullptr && m_Partition->getDatabase() == nullptr &&
           m_Owner.getDatabaseManager().isOpenPending();
}

FSStateRestorer::~FSStateRestorer() = default;

// Drops what a check found but keeps the request itself (record, kind, partition, m_Stored), so a
// failed record is still recognised when it is handed in again.
void FSStateRestorer::clearResult()
{
    m_Group.reset();
    m_PlayMode.clear();
    m_Index = -1;
    m_Resume.clear();
    m_ResumeValid = false;
    m_NeedsDatabase = false;
    m_PhysicalHistory.reset();
    m_DatabaseHistory.reset();
    m_EntryId = 0;
    m_DatabasePath.clear();
}

// Forgets the request as well as the result. The header is invalidated too, so a later compact
// record needs a new one, and with the state idle a finishOperation that still follows posts
// nothing.
void FSStateRestorer::forgetPartitions()
{
    clearResult();
    m_Partition = nullptr;
    m_Stored = false;
    m_Kind = -1;
    m_Record.clear();
    m_WorkState = ws_Idle;
    m_HeaderPartition = -1;
}

int32_t FSStateRestorer::open(FSPartitionContext& partition, int32_t kind, RpcBuffer& record,
                              int32_t playingPartition)
{
    QRN_ASSERT_FATAL(partition.getIndex() == static_cast<uint32_t>(playingPartition) &&
                     "partition.getID() == static_cast<uint32_t> (playingPartition)");
    // Until finishOperation has run, the worker may be writing the result fields, so neither a new
    // record nor a repeated one may touch them.
    if (isActive()) {
        m_Owner.log("FSStateRestorer::open() while working");
        return r_Checking;
    }
    // isActive is false while the database open is pending, so this wait needs its own test.
    if (m_WorkState == ws_AwaitDatabase) {
        m_Owner.log("FSStateRestorer::open() waiting for the database");
        return r_Checking;
    }
    if (kind == FSPartitionContext::rk_Header) {
        m_HeaderPartition = playingPartition;
        m_Header.flags = static_cast<uint8_t>(record.getChar());
        m_Header.depth = static_cast<uint8_t>(record.getChar());
        m_Header.rootDepth = static_cast<uint8_t>(record.getChar());
        m_Header.mode = static_cast<uint8_t>(record.getChar());
        uint8_t index[2];
        record.getBlob(index, 2);
        // The index is stored low byte first: the bytes 0x2C and 0x01 give 300.
        m_Header.index = static_cast<uint16_t>(index[0] | (index[1] << 8));
        return r_Applied;
    }
    if (kind < FSPartitionContext::rk_Full || kind > FSPartitionContext::rk_History) {
        m_Owner.logLevel(4, "FSStateRestorer::open() unknown record kind %i", kind);
        return r_NotApplicable;
    }
    // A compact record takes its flags, depths, mode and track index from the header, so it needs
    // one that came for the same partition.
    if (kind == FSPartitionContext::rk_Compact && playingPartition != m_HeaderPartition) {
        return r_NotApplicable;
    }
    const uint32_t left = record.getRemaining();
    const uint8_t* bytes = record.getData() + record.getPos();
    // Any difference in kind, partition, length or bytes makes this a new request, whose check
    // replaces the old result. An empty record skips memcmp, as its data pointer may be null.
    if (m_Stored && kind == m_Kind && &partition == m_Partition && left == m_Record.size() &&
        (left == 0 || std::memcmp(bytes, m_Record.data(), left) == 0)) {
        int32_t result = r_Applied;
        apply(result);
        // A record is applied once; handed in again it is a new request.
        m_Stored = false;
        return result;
    }
    clearResult();
    if (left > MAX_RECORD) {
        m_Owner.log("FSStateRestorer::open() complex");
        m_Stored = false;
        return r_NotApplicable;
    }
    m_Owner.log("FSStateRestorer::open() new");
    m_Kind = kind;
    // The check runs later on the worker, so it gets its own copy of the bytes instead of relying
    // on the command buffer.
    m_Record.assign(bytes, bytes + left);
    m_Stored = true;
    m_Partition = &partition;
    m_WorkState = ws_Check;
    return r_Checking;
}

// Passes the result of a finished check to the partition. A position needs m_Group; in the
// database case it serves only as the sign that the track was found, since path and entry id name
// the track. The resume data is set last, after the track it belongs to. A resume record leaves
// track and mode alone and touches only the cookie.
void FSStateRestorer::apply(int32_t& result)
{
    if (m_Kind == FSPartitionContext::rk_History) {
        applyHistory(result);
        clearResult();
        return;
    }
    if (m_Kind != FSPartitionContext::rk_Resume) {
        if (!m_Group) {
            m_Owner.log("FSStateRestorer::open() same, not found");
            clearResult();
            result = r_NotApplicable;
            return;
        }
        m_Owner.log("FSStateRestorer::open() same, found");
        m_Partition->resetTransition();
        if (!m_PlayMode.isPhysical()) {
            m_Partition->setTrackDatabase(m_DatabasePath, m_EntryId, -1);
            m_Partition->setPlayModeRootDatabase(m_PlayMode.getDatabaseRange());
        } else {
            m_Partition->setTrack(static_cast<Group*>(m_Group.get()), m_Index);
            m_Partition->setPlayModeRoot(m_PlayMode.getPlayModeRootGroup());
        }
        m_Partition->setMode(m_PlayMode.getMode());
    }
    if (m_ResumeValid) {
        m_Partition->setCookie(m_Resume);
    }
    clearResult();
    result = r_Applied;
}

// Moves the loaded history into the partition. At most one of the two is set, because the check
// fills the one that fits the play mode; with neither, the record does not apply.
void FSStateRestorer::applyHistory(int32_t& result)
{
    m_Owner.log("FSStateRestorer::open() same, mix");
    if (m_PhysicalHistory) {
        m_Partition->setPendingHistory(std::move(m_PhysicalHistory));
        result = r_Applied;
    } else if (m_DatabaseHistory) {
        m_Partition->setPendingDatabaseHistory(std::move(m_DatabaseHistory));
        result = r_Applied;
    } else {
        result = r_NotApplicable;
    }
}

void FSStateRestorer::performOperation()
{
    m_Owner.log("FSStateRestorer::performOperation()");
    if (m_Partition == nullptr) {
        return;
    }
    if (m_WorkState == ws_AwaitDatabase) {
        // The record is checked from the start after the wait, so what the first check left, above
        // all m_NeedsDatabase, has to go.
        clearResult();
    }
    // An exact copy: a read past the record's end is one past this memory.
    const uint32_t size = static_cast<uint32_t>(m_Record.size());
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) {
        std::memcpy(bytes.get(), m_Record.data(), size);
    }
    RpcBuffer in(bytes.get(), size, size);
    try {
        switch (m_Kind) {
        case FSPartitionContext::rk_Full:
            checkFull(in);
            break;
        case FSPartitionContext::rk_Compact:
            checkCompact(in);
            break;
        case FSPartitionContext::rk_Resume:
            checkResume(in);
            break;
        case FSPartitionContext::rk_History:
            checkHistoryChunk(in);
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        m_Owner.log("  fail, %s", e.what());
        // An exception, such as from reading a folder, can leave the result half filled; apply
        // must not see that.
        clearResult();
    }
}

void FSStateRestorer::finishOperation(MessageQueue& messageSink)
{
    if (m_WorkState == ws_Idle) {
        return;
    }
    if (m_NeedsDatabase && databaseOpening()) {
        // The completion message follows the check after the open.
        m_Owner.log("  waiting for the database");
        m_WorkState = ws_AwaitDatabase;
        return;
    }
    const int32_t index = m_Partition != nullptr ? static_cast<int32_t>(m_Partition->getIndex()) : -1;
    // Posted for a failed check as well, and without the outcome: the application learns that from
    // the reply when it hands the record in again.
    messageSink.post(Message{MSG_LOAD_STATE_COMPLETE, index, 0, 0});
    m_WorkState = ws_Idle;
}

void FSStateRestorer::readGroup(Group* group)
{
    m_Partition->getTreeContext().read(group);
}

// Finds the play mode root by climbing from the track's folder: depth 3 and rootDepth 1 give two
// steps up, equal depths make the folder itself the root. Callers must have checked rootDepth <=
// depth, because the unsigned difference would wrap. The result fields are set only after all
// tests have passed.
bool FSStateRestorer::findTrack(Group* group, uint32_t depth, uint32_t rootDepth, uint32_t index, uint32_t mode)
{
    Group* root = group;
    for (uint32_t up = depth - rootDepth; up > 0 && root != nullptr; --up) {
        root = root->getParent();
    }
    if (root == nullptr) {
        m_Owner.log("  fail, bad pmroot");
        return false;
    }
    readGroup(group);
    if (index >= group->getNumItems()) {
        m_Owner.log("  fail, bad index");
        return false;
    }
    const Item* child = group->getChild(index);
    if (!isTrack(child)) {
        m_Owner.log("  fail, bad kind");
        return false;
    }
    m_Owner.log("  success, '%s'", child->getName().c_str());
    m_Group = group;
    m_Index = static_cast<int32_t>(index);
    m_PlayMode.setPlayModeRoot(root);
    m_PlayMode.setMode(mode);
    m_PlayMode.setPositionKind(FSPlayMode::PositionPhysical);
    m_Owner.log("    playmode %d", static_cast<int>(mode));
    return true;
}

// Reads the fields in their stored order: five bytes, optional resume data, one folder id per
// level from the root, the track index, then the optional database position and file id. The
// folder path yields a physical position first; the database part can turn it into a database
// position, and the file id can only confirm or reject it.
void FSStateRestorer::checkFull(RpcBuffer& in)
{
    const uint8_t magic = static_cast<uint8_t>(in.getChar());
    const uint8_t flags = static_cast<uint8_t>(in.getChar());
    const uint8_t depth = static_cast<uint8_t>(in.getChar());
    const uint8_t rootDepth = static_cast<uint8_t>(in.getChar());
    const uint8_t mode = static_cast<uint8_t>(in.getChar());
    if (in.hasError() || magic != static_cast<uint8_t>(FSPartitionContext::RECORD_MAGIC) || depth > MAX_FOLDER_DEPTH || rootDepth > depth) {
        m_Owner.log("  fail, bad syntax");
        return;
    }
    if ((flags & RF_RESUME) != 0) {
        m_ResumeValid = true;
        m_Resume.deserialize(in, qrn::media::decoder::ResumeInfo::WIRE_SIZE);
    }
    Group* group = m_Partition->getRoot();
    for (uint32_t level = 0; level < depth; ++level) {
        const uint32_t id = static_cast<uint32_t>(in.getInt());
        if (in.hasError()) {
            break;
        }
        // Each folder is read before its children are looked up by id. An id that is gone, or no
        // longer names a folder, fails the whole record.
        readGroup(group);
        Item* child = group->getById(id);
        if (child == nullptr || !child->isGroup()) {
            m_Owner.log("  fail, null group");
            clearResult();
            return;
        }
        group = static_cast<Group*>(child);
    }
    uint8_t index[2];
    if (!in.getBlob(index, 2) || in.hasError()) {
        m_Owner.log("  fail, bad syntax");
        clearResult();
        return;
    }
    if (!findTrack(group, depth, rootDepth, static_cast<uint32_t>(index[0] | (index[1] << 8)), mode)) {
        clearResult();
        return;
    }
    Item* found = group->getChild(static_cast<uint32_t>(m_Index));
    if ((flags & RF_DATABASE) != 0) {
        database::Database* db = m_Partition->getDatabase();
        // A database mismatch is no failure here, since the physical position found above still
        // holds. Without a usable database the six integers (24 bytes) are skipped, so that the
        // file id behind them is read from the right place.
        if (db != nullptr && db->isUsable()) {
            Item* item = nullptr;
            if (checkDatabase(in, &item)) {
                if (item != found) {
                    m_Owner.log("    db mismatch (item)");
                    m_PlayMode.setPositionKind(FSPlayMode::PositionPhysical);
                } else {
                    m_Owner.log("    db matches!");
                }
            }
        } else if (in.skip(DATABASE_INTS * 4) == nullptr) {
            m_Owner.log("  fail, bad syntax");
        }
        if (in.hasError()) {
            clearResult();
            return;
        }
    }
    if ((flags & RF_FILE_IN_DIRECTORY) != 0) {
        const uint32_t fileId = static_cast<uint32_t>(in.getInt());
        if (in.hasError()) {
            m_Owner.log("  fail, bad syntax");
            clearResult();
            return;
        }
        // The index alone could hit a different file after the folder has changed; the stored id
        // catches that. A link is rejected too, as only a KindFile item passes.
        if (found == nullptr || found->getKind() != Item::KindFile || found->getId() != fileId) {
            m_Owner.log("  verifier rejected");
            clearResult();
        }
    }
}

// Callers must have made sure of a usable database. All fields are read before the first
// comparison, so after a mismatch checkFull can go on with the field behind them. Even on success
// *item may be null, which the callers have to handle.
bool FSStateRestorer::checkDatabase(RpcBuffer& in, Item** item)
{
    *item = nullptr;
    const uint32_t rootQuery = static_cast<uint32_t>(in.getInt());
    DatabasePath path;
    path.load(in);
    const uint32_t entryId = static_cast<uint32_t>(in.getInt());
    if (in.hasError()) {
        m_Owner.log("  fail, bad syntax");
        return false;
    }
    if (entryId == 0) {
        m_Owner.log("    db mismatch (entryid)");
        return false;
    }
    if (!database::Database::Query::isQueryValid(rootQuery) || rootQuery == database::Database::qc_AllPlaylists) {
        m_Owner.log("    db mismatch (rootquery)");
        return false;
    }
    if (!database::Database::Query::isQueryValid(path.getQueryCode())) {
        m_Owner.log("    db mismatch (query)");
        return false;
    }
    std::unique_ptr<database::DatabaseFolder> folder = database::DatabaseFolder::create(
        path, nullptr, m_Partition->getDatabase(), CHECK_INSTANCE, &m_Partition->getTreeContext());
    folder->switchToTrackView();
    folder->update(false);
    const qrn::media::database::TrackEntry track = folder->getTrackEntryByID(entryId);
    // Finding the entry is not enough: it must also still belong to the stored folder.
    if (track.getEntryID() != entryId || !folder->containsTrack(track)) {
        m_Owner.log("    db mismatch (folder)");
        return false;
    }
    *item = folder->getTreeItem(entryId);
    // The position is kept as database position; the caller may give it up.
    m_PlayMode.setPositionKind(FSPlayMode::PositionDatabase);
    // The range to play combines the root's query code with the ids of the track's own path.
    m_PlayMode.setDatabaseRange(DatabasePath(rootQuery, path.getId(0), path.getId(1), path.getId(2)));
    m_EntryId = entryId;
    m_DatabasePath = path;
    return true;
}

// A database record has no folder path to fall back on, so a mismatch that checkFull would survive
// fails here. Otherwise the path consists of positions, not ids, and leads to whatever folder
// stands at each place now.
void FSStateRestorer::checkCompact(RpcBuffer& in)
{
    const uint32_t mode = m_Header.mode;
    if ((m_Header.flags & RF_DATABASE) != 0) {
        database::Database* db = m_Partition->getDatabase();
        if (db == nullptr || !db->isUsable()) {
            // Without a database the position cannot be found; one still
            // being opened is waited for (finishOperation).
            m_NeedsDatabase = db == nullptr;
            return;
        }
        Item* item = nullptr;
        if (!checkDatabase(in, &item)) {
            clearResult();
            return;
        }
        // apply takes a missing m_Group as not found, so an entry without an item in a folder of
        // the play tree cannot be restored.
        if (item == nullptr || item->getParent() == nullptr) {
            m_Owner.log("    db mismatch (null)");
            clearResult();
            return;
        }
        m_Owner.log("    success (db)");
        m_PlayMode.setMode(mode);
        m_Group = item->getParent();
        m_Index = item->getParent()->indexOf(item);
        return;
    }
    const uint32_t depth = m_Header.depth;
    const uint32_t rootDepth = m_Header.rootDepth;
    const uint8_t* bytes = in.skip(COMPACT_BYTES);
    if (depth > MAX_FOLDER_DEPTH || rootDepth > depth || bytes == nullptr) {
        m_Owner.log("  fail, bad syntax");
        return;
    }
    uint32_t indexes[FSPartitionContext::COMPACT_LEVELS];
    decodeCompact(bytes, indexes);
    Group* group = m_Partition->getRoot();
    for (uint32_t level = 0; level < depth; ++level) {
        readGroup(group);
        // Folder indexes count visible children only, while findTrack uses the track index
        // directly on the group's items.
        Item* child = group->getNthChild(Group::MaskVisible, indexes[level]);
        if (child == nullptr || !child->isGroup()) {
            m_Owner.log("  fail, null group");
            return;
        }
        group = static_cast<Group*>(child);
    }
    if (!findTrack(group, depth, rootDepth, m_Header.index, mode)) {
        clearResult();
    }
}

void FSStateRestorer::checkResume(RpcBuffer& in)
{
    const uint8_t flags = static_cast<uint8_t>(in.getChar());
    if (in.hasError()) {
        m_Owner.log("  fail, bad syntax");
        return;
    }
    // Without the flag the record carries no resume data, and apply leaves the cookie as it is.
    if ((flags & RF_RESUME) != 0) {
        m_ResumeValid = m_Resume.deserialize(in, qrn::media::decoder::ResumeInfo::WIRE_SIZE);
        if (!m_ResumeValid) {
            m_Owner.log("  fail, bad syntax");
        }
    }
}

// Gathers the chunks of a shuffle history in the partition's buffer, which outlives the single
// record; until appendChunk returns true the check ends without a history. The partition's
// transition play mode decides how the bytes are read, so it must already be a mix mode.
void FSStateRestorer::checkHistoryChunk(RpcBuffer& in)
{
    if (in.getRemaining() < 4) {
        m_Owner.log("  fail, bad syntax");
        return;
    }
    BlobBuffer& transfer = m_Partition->getHistoryBuffer();
    if (!transfer.appendChunk(in, MAX_HISTORY)) {
        return;
    }
    RpcBuffer& history = transfer.getIncoming();
    m_Owner.log("  mix %d bytes", static_cast<int>(history.getRemaining()));
    const FSPlayMode& mode = m_Partition->getTransitionPlayMode();
    if (!mode.isMixMode()) {
        m_Owner.log("    fail no mix mode");
    } else if (!mode.isPhysical()) {
        std::unique_ptr<qrn::media::database::Shuffle> shuffle(new qrn::media::database::Shuffle(
            0, database::DatabasePositionModifier::SHUFFLE_HISTORY, database::DatabasePositionModifier::SHUFFLE_TICK_LIMIT,
            database::DatabasePositionModifier::SHUFFLE_RECENT));
        // An overflowed buffer is not parsed. Loading goes into a local object that moves to the
        // member only on success, so applyHistory never gets a half-loaded history.
        if (!transfer.isIncomingOverflow() && qrn::media::database::Shuffle::loadHistory(history, *shuffle)) {
            m_Owner.log("    ok, %d db", static_cast<int>(shuffle->getHistory().getFill()));
            m_DatabaseHistory = std::move(shuffle);
        } else {
            m_Owner.log("    fail db");
        }
    } else {
        std::unique_ptr<qrn::media::playlist::Shuffle::History> loaded(new qrn::media::playlist::Shuffle::History(
            FSBackgroundTrackChanger::SHUFFLE_HISTORY, qrn::media::playlist::ItemPath()));
        if (!transfer.isIncomingOverflow() &&
            qrn::media::playlist::Shuffle::loadHistory(history, *loaded, mode.getPlayModeRootGroup(),
                                                       m_Partition->getTreeContext())) {
            m_Owner.log("    ok, %d physical", static_cast<int>(loaded->getFill()));
            m_PhysicalHistory = std::move(loaded);
        } else {
            m_Owner.log("    fail physical");
        }
    }
    transfer.clearIncoming();
}

}}}}
