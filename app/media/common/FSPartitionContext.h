// Everything the file-system player keeps about one mounted partition of a
// medium: its play tree (root folder and tree context), play mode, play
// position, the pending position changes (the transition object), the
// resume point of the current track, the tree shuffle and a restored
// shuffle history waiting to be taken over, identifier, volume name and
// medium type. It writes the partition's last-state records (command 107).
//
// The player owns up to two (index 0 and 1) and calls them on the task
// thread; the background operations read and change them on the worker
// while the player leaves them alone. The partition owns its media database
// (card and USB media) while the player uses it; a database position is
// written into the last-state records beside the tree position.
// It is the tree reader's readability source for its own tree: files read
// from it take their recorded readability from this partition's database
// while that database is valid.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/media/common/FSPartitionContextTransitionObject.h"
#include "app/media/common/FSPlayMode.h"
#include "app/media/common/FileReadabilitySource.h"
#include "app/media/common/EntryId.h"
#include "app/media/common/task/BlobBuffer.h"
#include "app/media/common/task/MessageQueue.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/database/Shuffle.h"
#include "lib/media/playlist/Shuffle.h"
#include "lib/media/playlist/TreeContext.h"
#include "lib/media/playlist/TreePosition.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace database {
class Database;
class DatabasePositionModifier;
}

class DecoderControl;
class FSDirectory;
class FSSortPredicate;
class FSTreeReader;

class FSPartitionContext : public qrn::media::common::Loggable, public FileReadabilitySource {
public:
    // Medium types: a played file system, a navigation medium, anything else.
    static constexpr uint8_t smt_FileSystem = 3;
    static constexpr uint8_t smt_Metainfo = 7;
    static constexpr uint8_t smt_Other = 12;
    // Last-state record kinds (command 107).
    enum RecordKind { rk_Full = 0, rk_Compact = 1, rk_Resume = 2, rk_History = 3, rk_Header = 4 };
    static constexpr char RECORD_MAGIC = 'F';
    // Flags of the records: a resume point, a database position, the
    // current file's id (kind 0, a file in a directory).
    static constexpr uint8_t RF_RESUME = 1;
    static constexpr uint8_t RF_DATABASE = 2;
    static constexpr uint8_t RF_FILE_IN_DIRECTORY = 4;
    static constexpr uint32_t COMPACT_LEVELS = 32;

    FSPartitionContext(const std::string& mountPath, FSTreeReader& reader, FSSortPredicate& predicate,
                       uint32_t index, const std::string& ownerName);
    ~FSPartitionContext() override;

    FSPartitionContext(const FSPartitionContext&) = delete;
    FSPartitionContext& operator=(const FSPartitionContext&) = delete;

    // Reads the root folder, sets the medium type and schedules the first
    // track of the root.
    void start();

    uint32_t getIndex() const { return m_Index; }
    const std::string& getIdentifier() const { return m_Identifier; }
    void setIdentifier(const std::string& identifier) { m_Identifier = identifier; }
    const std::string& getVolumeName() const { return m_VolumeName; }
    void setVolumeName(const std::string& name) { m_VolumeName = name; }
    const std::string& getMountPath() const;
    uint8_t getMediumType() const { return m_MediumType; }

    FSDirectory* getRoot() const { return m_Root.get(); }
    qrn::media::playlist::TreeContext& getTreeContext() { return *m_TreeContext; }
    FSPartitionContextTransitionObject& getTransitionObject() { return m_Transition; }
    const FSPlayMode& getTransitionPlayMode() const { return m_Transition.getPlayMode(); }
    FSPlayMode& getPlayMode() { return m_PlayMode; }
    qrn::media::playlist::TreePosition& getPosition() { return m_Position; }
    qrn::media::playlist::Shuffle* getShuffle() const { return m_Shuffle.get(); }
    void setShuffle(std::unique_ptr<qrn::media::playlist::Shuffle> shuffle) { m_Shuffle = std::move(shuffle); }
    // A restored history for the next track-changer run.
    void setPendingHistory(std::unique_ptr<qrn::media::playlist::Shuffle::History> history);
    // A restored database shuffle history for the next track-changer run.
    void setPendingDatabaseHistory(std::unique_ptr<qrn::media::database::Shuffle> history);
    // The buffer the history travels through in chunks, both ways.
    BlobBuffer& getHistoryBuffer() { return m_HistoryBuffer; }

    // The partition database while it may be used, else null.
    database::Database* getDatabase() const { return m_DatabaseValid ? m_Database.get() : nullptr; }
    // A database is held, valid or given up.
    bool hasDatabase() const { return m_Database != nullptr; }
    // The database given up by detachDatabase (asserted).
    database::Database* getInactiveDatabase() const;
    // Takes over a database (destroying the one held before) or none.
    void setDatabase(std::unique_ptr<database::Database> database);
    // From the valid database only: false without one, or when it has no
    // usable record of the file.
    bool exportFileReadability(qrn::media::playlist::File& file) override;
    // Hands the held database over for closing.
    std::unique_ptr<database::Database> releaseDatabase();
    // Stops using the database: with a queue it reports itself unavailable.
    void detachDatabase(MessageQueue* queue);

    bool hasValidTrack() const { return m_ValidTrack; }
    qrn::media::playlist::Item* getCurrentItem() const { return m_Position.getItem(); }
    qrn::media::playlist::Group* getCurrentFolder() const;
    EntryId getCurrentEntryId() const;
    bool needsTrackChange() const;
    bool needsWork() const { return !m_Transition.isIdle(); }

    void setMode(uint32_t mode);
    void setPlayModeRoot(qrn::media::playlist::Group* root);
    // The database list the play mode runs through (database position kind).
    void setPlayModeRootDatabase(const DatabasePath& range);
    // A title chosen in a database list (from browser slot, -1 for none).
    void setTrackDatabase(const DatabasePath& path, uint32_t entryId, int32_t browserSlot);
    // The place in the database, while the position kind is database.
    database::DatabasePositionModifier& getDatabasePosition() { return *m_DatabasePosition; }
    // Command 110: the published list path of a database position.
    void writeDatabasePath(qrn::common::ipc::RpcBuffer& reply) const;
    void setTrack(qrn::media::playlist::Group* folder, int32_t index);
    void advance(int32_t n, bool fromStart);
    void restart();
    void setCookie(const qrn::media::decoder::ResumeInfo& resume);
    void resetTransition() { m_Transition.reset(); }
    void clearTransition() { m_Transition.clear(); }
    void rearmHistoryTakeOver()
    {
        m_PhysicalHistoryTaken = false;
        m_DatabaseHistoryTaken = false;
    }
    // Worker: a pending restored history goes to the shuffle (or is dropped).
    void takeOverHistories();
    // Task thread: destroys a history that was taken over.
    void deleteHistories();

    bool isResumeValid() const { return m_ResumeValid; }
    const qrn::media::decoder::ResumeInfo& getResumePoint() const { return m_Resume; }
    void setResumePoint(const qrn::media::decoder::ResumeInfo& resume)
    {
        m_Resume = resume;
        m_ResumeValid = true;
    }
    void clearResumePoint() { m_ResumeValid = false; }

    // Stops (unless flag bit 0, pause) and keeps the decoder's resume record.
    void stopPlayback(DecoderControl& control, uint32_t flags);
    void updatePosition(DecoderControl& control);
    void writePosition(qrn::common::ipc::RpcBuffer& reply) const;
    // The total play time stored with the position by updatePosition.
    uint32_t getStoredTotalTime() const { return m_PositionValue2; }
    bool seekPosition(DecoderControl& control, EntryId id, int32_t seconds, int32_t milliseconds);
    void sendPlayCommand(DecoderControl& control, int16_t speed, const std::string& language);
    void postTrack(MessageQueue& queue) const { postTrackMessage(queue, 10); }
    void postTrackError(MessageQueue& queue) const { postTrackMessage(queue, 17); }
    // The current entry's record; false (and an int 0) when there is none or
    // its tag is not read yet. Texts longer than textLimit bytes are cut.
    bool writeCurrentEntry(qrn::common::ipc::RpcBuffer& reply, int32_t detailLevel,
                           uint32_t textLimit = UINT32_MAX) const;
    void readTagFromDecoder(DecoderControl& control);
    // Worker: the current file takes its album, artist and genre row ids
    // from the usable database. A file that the import skipped as unchanged
    // (a reopened database) has none of its own.
    void exportFileMetadataIds();
    // Valid track from the position; logs the outcome of a track change.
    void finishTrackChangerOperation();
    // Command 107: the last-state record of the given kind.
    void queryState(int32_t kind, qrn::common::ipc::RpcBuffer& request, qrn::common::ipc::RpcBuffer& reply,
                    DecoderControl& control);

private:
    void postTrackMessage(MessageQueue& queue, int32_t kind) const;
    // Levels from the root down to the group (0 for the root or none).
    static uint32_t depthBelowRoot(const qrn::media::playlist::Item* group);
    uint8_t recordFlags(int32_t kind) const;
    void writeIndex(qrn::common::ipc::RpcBuffer& reply) const;
    void writeCompactPath(qrn::common::ipc::RpcBuffer& reply) const;
    // The history of the database shuffle (database) or the tree shuffle.
    void writeHistoryChunk(qrn::common::ipc::RpcBuffer& request, qrn::common::ipc::RpcBuffer& reply, bool database);

    uint32_t m_Index;
    std::unique_ptr<FSDirectory> m_Root;
    std::unique_ptr<qrn::media::playlist::TreeContext> m_TreeContext;
    FSTreeReader& m_TreeReader;
    std::string m_Identifier;
    std::string m_VolumeName;
    uint8_t m_MediumType;
    qrn::media::playlist::TreePosition m_Position;
    std::unique_ptr<qrn::media::playlist::Shuffle> m_Shuffle;
    std::unique_ptr<qrn::media::playlist::Shuffle::History> m_PendingHistory;
    // Set by the track changer's worker step, cleared by any scheduling on
    // the task thread while that step may run.
    std::atomic<bool> m_PhysicalHistoryTaken;
    std::unique_ptr<qrn::media::database::Shuffle> m_PendingDatabaseHistory;
    std::atomic<bool> m_DatabaseHistoryTaken{false};
    qrn::media::decoder::ResumeInfo m_Resume;
    bool m_ResumeValid;
    uint32_t m_PositionValue;
    uint32_t m_PositionValue2;
    FSPlayMode m_PlayMode;
    BlobBuffer m_HistoryBuffer;
    bool m_ValidTrack;
    FSPartitionContextTransitionObject m_Transition;
    std::unique_ptr<database::Database> m_Database;
    // Its folders hold caches of the database: reset before the database goes.
    std::unique_ptr<database::DatabasePositionModifier> m_DatabasePosition;
    // Cleared on the task thread (the partition gives its database up) while
    // a worker step may be reading it; the step keeps using the database it
    // took, which only a later worker step closes.
    std::atomic<bool> m_DatabaseValid{false};
};

}}}}
