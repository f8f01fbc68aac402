// One of the player's seven database browser slots: it shows one list of
// one partition's media database (artists, albums, genres, playlists and
// the title lists below them) through a DatabaseFolder, answers the
// application's database browse commands (300, 350 to 359) from the
// folder's cache at once, and loads what is missing as a background
// operation on the worker, after which it posts a completion message
// (34 to 37, 52, 53) naming its slot so that the application asks again.
//
// Created by the player with the medium's first database, invalidated,
// cleared and destroyed by the database close and the eject. Everything
// runs on the task thread except performOperation (worker) and clear
// (worker, inside the database close): while a job runs the task thread only
// records owed messages, so the folder is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/media/common/DatabasePath.h"
#include "app/media/common/FSBackgroundOperation.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/database/IMediaConnection.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace database {
class DatabaseFolder;
}
class FSJumpListCreator;
class FSPartitionContext;

class FSDatabaseBrowser : public FSBackgroundOperation {
public:
    static constexpr int LETTERS = 15;
    static constexpr uint32_t COLLECTION_SIZE = 1024;

    // Owed completion messages.
    enum Pending : uint32_t {
        pm_Query = 0x01,
        pm_Entry = 0x02,
        pm_Track = 0x04,
        pm_Index = 0x08,
        pm_Details = 0x10,
        pm_Letters = 0x20,
    };
    // Jobs for the worker.
    enum Job { job_None = 0, job_Query = 1, job_Entry = 2, job_Track = 3, job_Index = 4, job_Details = 5 };

    FSDatabaseBrowser(FSPlayer& owner, int slot, FSJumpListCreator* jumpListCreator);
    ~FSDatabaseBrowser() override;

    bool isActive() override { return m_BrowserValid && m_Operation != job_None; }
    void performOperation() override;
    void finishOperation(MessageQueue& messageSink) override;

    // Command 300: 0 ready, 1 Message 34 follows.
    int32_t setQuery(FSPartitionContext* partition, const DatabasePath& path);
    // Commands 350 to 359 write their replies.
    void getCount(qrn::common::ipc::RpcBuffer& reply);
    void getIndexOfEntry(uint64_t entryId, qrn::common::ipc::RpcBuffer& reply);
    void getEntryName(int32_t index, qrn::common::ipc::RpcBuffer& reply);
    void writeTrackEntry(int32_t index, qrn::common::ipc::RpcBuffer& reply);
    void getFilterNames(qrn::common::ipc::RpcBuffer& reply);
    void getAlphabeticalIndex(bool restart, qrn::common::ipc::RpcBuffer& reply);
    void writeEntry(int32_t index, qrn::common::ipc::RpcBuffer& reply);
    void writeEntriesByID(const std::vector<uint64_t>& ids, qrn::common::ipc::RpcBuffer& reply);

    bool isValid() const { return m_BrowserValid && m_Operation != job_Query && m_Folder != nullptr; }
    bool listsTitles() const;
    database::DatabaseFolder* getActiveFolder() const;
    database::DatabaseFolder* getFolder() const { return m_Folder.get(); }
    const DatabasePath& getPath() const { return m_Path; }
    int getSlot() const { return m_Slot; }

    void releaseCache();
    bool dropPartition(const FSPartitionContext* partition);
    bool stopPartition(const FSPartitionContext* partition);
    void invalidate() { m_BrowserValid = false; }
    void postPendingMessages(MessageQueue& messageSink);
    // Worker, inside the database close; only after invalidate.
    void clear();

    // The letter request, which the jump-list creator answers.
    bool isLetterRequestPending() const { return m_LetterRequest && m_LetterCount != 0 && m_LetterCount != -1; }
    // The letters of the request (at most LETTERS pairs).
    void deliverLetters(const qrn::media::database::LetterPair* letters, uint32_t count);
    void clearLetterRequest() { m_LetterRequest = false; }
    int getLetterCount() const { return m_LetterCount; }
    bool getLetterRestart() const { return m_LetterRestart; }

private:
    // Records the job and the owed message, answers "not yet" by the caller.
    void startJob(Job job, uint32_t pending);
    // An empty answer: not valid, or neither a job nor a folder.
    bool answersEmpty() const { return !m_BrowserValid || (m_Operation == job_None && !m_Folder); }
    void runQuery();
    void dropLetters();

    int m_Slot;
    uint32_t m_PendingMessages;
    int m_Operation;
    FSPartitionContext* m_Partition;
    DatabasePath m_Path;
    std::unique_ptr<database::DatabaseFolder> m_Folder;
    bool m_BrowserValid;
    int32_t m_EntryIndex;
    int32_t m_TrackIndex;
    uint64_t m_EntryId;
    std::vector<uint64_t> m_DetailIds;
    qrn::media::database::LetterPair m_Letters[LETTERS];
    int m_LetterCount;
    bool m_LetterRestart;
    bool m_LetterRequest;
    FSJumpListCreator* m_JumpListCreator;
};

}}}}
