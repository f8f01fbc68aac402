// Brings a partition back to a play state the application's last-state
// memory kept: the records a partition wrote for command 107 come back one
// at a time with command 14. A new record is stored and checked on the
// worker against the tree and the database (one background step); the
// memory hands the same record in again after Message 38, and only then is
// the checked result applied to the partition: position, play-mode root or
// database range, mode, resume point, or a shuffle history that arrived in
// chunks. A record of a database position that comes while the partition's
// database is still being opened waits for the open (answering 2 meanwhile)
// and is checked once it ended, so the position is not lost to the order in
// which a medium's state and its database arrive.
//
// The player calls open and finishOperation on the task thread and
// performOperation on its worker. Every read of a record is bounded by the
// bytes it has: a short or garbled record fails its check with a log line
// and is then answered 1, never read past its end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/media/common/DatabasePath.h"
#include "app/media/common/FSBackgroundOperation.h"
#include "app/media/common/FSPlayMode.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/database/Shuffle.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/playlist/ItemRef.h"
#include "lib/media/playlist/Shuffle.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSPartitionContext;

class FSStateRestorer : public FSBackgroundOperation {
public:
    // Answers of open (and of command 14).
    enum Result : int32_t { r_Applied = 0, r_NotApplicable = 1, r_Checking = 2 };
    static constexpr uint32_t MAX_RECORD = 512;
    static constexpr uint32_t MAX_FOLDER_DEPTH = 20;
    // A shuffle history collected from chunks stops growing here.
    static constexpr uint32_t MAX_HISTORY = 64 * 1024;
    // The cache instance of the database folder a check makes.
    static constexpr uint8_t CHECK_INSTANCE = 3;
    static constexpr int32_t MSG_LOAD_STATE_COMPLETE = 38;

    explicit FSStateRestorer(FSPlayer& owner);
    ~FSStateRestorer() override;

    // Task thread: the record is the rest of `record` from its read
    // position. The partition must be the playing partition.
    int32_t open(FSPartitionContext& partition, int32_t kind, qrn::common::ipc::RpcBuffer& record,
                 int32_t playingPartition);

    bool isActive() override;
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;

    // Task thread, before the partitions go (eject): nothing of them is kept.
    void forgetPartitions();

    // The header of the last kind 4 record (for tests).
    int32_t getHeaderPartition() const { return m_HeaderPartition; }

private:
    struct Header {
        uint8_t flags = 0;
        uint8_t depth = 0;
        uint8_t rootDepth = 0;
        uint8_t mode = 0;
        uint16_t index = 0;
    };

    enum WorkState : int32_t { ws_Idle = 0, ws_Check = 1, ws_AwaitDatabase = 2 };

    void clearResult();
    // The target partition has no database yet, and its player opens one.
    bool databaseOpening() const;
    void apply(int32_t& result);
    void applyHistory(int32_t& result);
    void checkFull(qrn::common::ipc::RpcBuffer& in);
    void checkCompact(qrn::common::ipc::RpcBuffer& in);
    void checkResume(qrn::common::ipc::RpcBuffer& in);
    void checkHistoryChunk(qrn::common::ipc::RpcBuffer& in);
    // From the last group of the path: the play-mode root, the track at
    // the index and the mode; false (logged) when one of them is not there.
    bool findTrack(qrn::media::playlist::Group* group, uint32_t depth, uint32_t rootDepth, uint32_t index,
                   uint32_t mode);
    // Reads the database position (root query, path, entry id) and checks
    // it; the tree item of the title, or null (logged) on a mismatch.
    bool checkDatabase(qrn::common::ipc::RpcBuffer& in, qrn::media::playlist::Item** item);
    void readGroup(qrn::media::playlist::Group* group);

    int32_t m_WorkState;
    FSPartitionContext* m_Partition;
    int32_t m_HeaderPartition;
    Header m_Header;
    int32_t m_Kind;
    std::vector<uint8_t> m_Record;
    bool m_Stored;

    // Result of the check.
    qrn::media::playlist::ItemRef m_Group;
    FSPlayMode m_PlayMode;
    int32_t m_Index;
    qrn::media::decoder::ResumeInfo m_Resume;
    bool m_ResumeValid;
    // The check found no database where the record needs one.
    bool m_NeedsDatabase;
    std::unique_ptr<qrn::media::playlist::Shuffle::History> m_PhysicalHistory;
    std::unique_ptr<qrn::media::database::Shuffle> m_DatabaseHistory;
    uint32_t m_EntryId;
    DatabasePath m_DatabasePath;
};

}}}}
