// Plays the audio files of a mounted file-system medium for one device task
// (the disc, card and USB tasks each own one): up to two partitions, each
// with its folder tree, play mode and position; the shared decoder through
// one DecoderControl; seven folder browser slots; and every slow job as a
// background operation on the task's worker, one short step at a time,
// picked by a fixed priority. It reports to the application with Message
// records on the task's message queue.
//
// Everything runs on the task's thread except addPartition and
// setPartitionNames (the task's medium check, on the worker, building the
// partitions aside until finishMediumCheck takes them over) and the
// performOperation steps. No lock: the schedule keeps the two threads apart.
//
// The card and USB tasks hand the player the media-database manager: each
// playable partition then opens its database (named by the partition's
// identifier, the sort language and the medium stamp) and brings it up to
// date in short background turns while the medium plays, reporting its
// availability with Messages 23 and 24; commands 12 and 13 delete and
// reopen the databases, and a language change closes them and reopens them
// under the new name. With the first open database the seven database
// browser slots are made; they browse a partition's database by artist,
// album, genre and playlist (commands 300, 350 to 359) and live until the
// databases are closed. A language change waits
// until no database is open and no worker step runs, so the ordering of
// names never changes under a step that sorts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/media/common/DecoderControl.h"
#include "app/media/common/FSBackgroundIndexer.h"
#include "app/media/common/FSBackgroundMemoryCollector.h"
#include "app/media/common/FSBackgroundReadabilityModifier.h"
#include "app/media/common/FSBackgroundShuffleIndexer.h"
#include "app/media/common/FSBackgroundTagUpdateInformation.h"
#include "app/media/common/FSBackgroundTrackChanger.h"
#include "app/media/common/FSBrowserState.h"
#include "app/media/common/FSDatabaseBrowser.h"
#include "app/media/common/FSJumpListCreator.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSSelectionState.h"
#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/FSStateRestorer.h"
#include "app/media/common/FSTreeReader.h"
#include "app/media/common/database/FSBackgroundDatabaseManager.h"
#include "app/media/common/task/MessageQueue.h"
#include "app/media/common/task/Timer.h"
#include "app/media/common/task/Worker.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"
#include "common/system/Runnable.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace media { namespace database {
class Manager;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace database {
class Database;
}

class FSPlayer : public qrn::media::common::Loggable {
public:
    static constexpr uint32_t PARTITIONS = 2;
    static constexpr uint32_t BROWSERS = 7;
    static constexpr uint32_t CORRUPTION_TIMEOUT_MS = 15000;
    static constexpr int16_t NORMAL_SPEED = 256;
    static constexpr int32_t NO_TRACK_REPLY = 513;

    // Background operation kinds, as the schedule knows them.
    enum Operation {
        op_None = 0,
        op_TrackChanger = 1,
        op_Browser = 2,
        op_DatabaseBrowser = 3,
        op_JumpList = 4,
        op_ShuffleIndexer = 5,
        op_Indexer = 6,
        op_Selection = 7,
        op_DatabaseManager = 8,
        op_DatabaseJob = 9,
        op_TagReader = 10,
        op_StateRestorer = 11,
        op_Readability = 12,
        op_TagUpdate = 13,
        op_MemoryCollector = 14,
    };

    // Message kinds the player posts itself.
    enum MessageKind {
        msg_Track = 10,
        msg_FastMode = 13,
        msg_TrackError = 17,
        msg_AudioStarted = 18,
        msg_TrackListChanged = 22,
        msg_NoPlayableTrack = 40,
        msg_AllDatabasesDeleted = 50,
        msg_MicroMute = 60,
    };

    FSPlayer(const std::string& taskName, MessageQueue& messageSink, Worker& worker);
    ~FSPlayer() override;

    FSPlayer(const FSPlayer&) = delete;
    FSPlayer& operator=(const FSPlayer&) = delete;

    // True for the decoder control's or the worker's completion.
    bool handleEvent(const qrn::common::ipc::Transfer* transfer);
    // A command while a medium is mounted; false for ids not executed here.
    bool handleCommand(int32_t id, qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);
    // Commands valid with or without a medium (10, 12, 13, 23).
    bool handleGeneralCommand(int32_t id, qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);
    // A command while the task waits with a medium that gives no track until
    // it goes (the WaitBlank states: no partition ready, or none at all). A
    // command that would start play (2, 4, 15, 21, 253) ends as a play that
    // finds no track does, with msg_NoPlayableTrack; the rest as
    // handleGeneralCommand.
    bool handleBlankCommand(int32_t id, qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);

    // Worker (medium check): the partitions are built aside, named, and
    // taken over by finishMediumCheck on the task thread once the task has
    // seen the check's completion; only then do they open their databases.
    void addPartition(int index, const std::string& path);
    void setPartitionNames(int index, const std::string& identifier, const std::string& volumeName);
    void finishMediumCheck();
    void activate();
    bool isAnyPartitionReady() const;
    int getPartitionState(int index) const;
    void startEject();
    // Only with an idle worker.
    void finishEject();

    void scheduleNextOperation();
    void asyncFinished();

    // The media-database manager (card and USB tasks), or none.
    void setDatabaseManager(qrn::media::database::Manager* manager);
    database::FSBackgroundDatabaseManager& getDatabaseManager() { return m_FSBackgroundDatabaseManager; }
    // Worker, inside the database manager operation: opens the database of
    // a partition that has none (writable: it may be created).
    void openDatabase(int part, bool writable);
    // Task thread: the database manager has closed the databases.
    void databasesClosed() { m_NoDatabaseOpen = true; }
    bool isNoDatabaseOpen() const { return m_NoDatabaseOpen; }

    bool isActive() const { return m_Active; }
    bool isPlayingStarted() const { return m_PlayingStarted; }
    // How long a file may take from reaching the decoder to its audio
    // before it counts as broken (CORRUPTION_TIMEOUT_MS; tests shorten it).
    void setCorruptionTimeout(uint32_t milliseconds) { m_CorruptionTimeoutMs = milliseconds; }
    int getPlayingPartition() const { return m_PlayingPartition; }
    int16_t getSpeed() const { return m_Speed; }
    int getCurrentOperation() const { return m_CurrentOperation; }
    // How many background steps were posted so far (for measurements).
    uint32_t getPostCount() const { return m_PostCount; }
    FSSortPredicate& getSortPredicate() { return m_SortPredicate; }
    DecoderControl& getDecoderControl() { return m_DecoderControl; }
    Worker& getWorker() { return m_Worker; }
    FSPartitionContext* getPartition(int index) const;
    FSBrowserState* getBrowser(int slot) const;
    // The database browser of slot 0 to 6; null for an empty slot and any
    // other number.
    FSDatabaseBrowser* getDatabaseBrowser(int slot) const;
    FSJumpListCreator& getJumpListCreator() { return m_JumpListCreator; }
    FSStateRestorer& getStateRestorer() { return m_StateRestorer; }
    // Task thread, after the database manager opened a database: makes the
    // seven database browsers when there are none.
    void createDatabaseBrowsers();
    // Task thread, before the databases are closed: every database browser
    // becomes invalid and posts what it owes.
    void invalidateDatabaseBrowsers();
    // Worker, inside the close (the browsers are invalid): their folders
    // and caches go while the connections are still open.
    void clearDatabaseBrowsers();
    // Task thread, after the close.
    void destroyDatabaseBrowsers();

private:
    class AsyncOperation : public qrn::common::system::Runnable {
    public:
        explicit AsyncOperation(FSPlayer& player) : m_Player(player) {}
        void run() override;

    private:
        FSPlayer& m_Player;
    };

    FSBackgroundOperation* currentJob();
    bool post(int kind, int slot = -1);
    FSPartitionContext* trackChangeCandidate() const;
    FSPartitionContext* shuffleIndexCandidate() const;

    void processDecoderEvents();
    void handleDecoderEvent(int32_t event);
    void handleFailure(uint32_t readability);
    void moveAfterStop(int32_t event, int32_t n);
    void play();
    void sendPlayCommand();
    // The play of `part` found no track: the application hears
    // msg_NoPlayableTrack and no partition plays.
    void stopWithoutTrack(int part);
    void dropCheckedPartitions();
    // An empty or unreadable current file fails and is passed at once; true
    // when it was.
    bool skipUnplayableFile(FSPartitionContext& partition);
    void doStop(uint32_t flags);
    void setSpeed(int16_t speed);
    void afterTrackChanger();
    // The decoder plays the partition's current track (a mode change kept it).
    bool playsCurrentTrack(const FSPartitionContext& partition) const;
    // After a database step on the task thread.
    void handleDatabaseStatChange(database::Database& database, int part, bool changed);
    void switchToPhysical(FSPartitionContext& partition);
    FSPartitionContext* databaseJobCandidate(bool tagReader) const;
    void discardPlaylistInfo();
    void setLanguage(const std::string& language);
    void setEntry(int part, int slot, EntryId id);
    int databaseBrowserForPosition(FSPartitionContext& partition);

    // Command handlers (medium scope).
    bool validPartition(int32_t part, const char* command);
    FSBrowserState* validBrowser(int32_t slot);
    // Logs a slot outside 0 to 6; returns it unchanged.
    int32_t slotInRange(int32_t slot, const char* command);
    void commandPlay(int32_t part);
    void commandAdvance(int32_t part, int32_t n);
    void commandSetRange(int32_t part, EntryId id);
    void commandFast(int32_t part, int32_t factor, bool rewind);
    void commandSeek(qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);
    void commandPlayLeftMost(int32_t part);
    void commandInitializeNewMedia(int32_t part, qrn::common::ipc::RpcBuffer& reply);
    void commandResetMode(int32_t part, int32_t keep);
    void commandCurrentEntry(int32_t part, int32_t detail, qrn::common::ipc::RpcBuffer& reply);
    void commandQueryPosition(int32_t part, qrn::common::ipc::RpcBuffer& reply);
    void commandLoadState(qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);
    bool folderCommand(int32_t id, qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);
    void commandListPath(qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);
    void commandCheckEntry(qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);
    bool databaseCommand(int32_t id, qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);
    // The browser of a command's slot, or null (logged when out of range).
    FSDatabaseBrowser* databaseBrowserFor(int32_t slot, int32_t command);
    void commandDbQuery(qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);
    void commandDbEntriesByID(qrn::common::ipc::RpcBuffer& command, qrn::common::ipc::RpcBuffer& reply);
    void doDbSetRange(qrn::common::ipc::RpcBuffer& command);

    std::string m_Name;
    bool m_Active;
    MessageQueue& m_MessageSink;
    Worker& m_Worker;
    DecoderControl m_DecoderControl;
    FSSortPredicate m_SortPredicate;
    std::string m_PendingLanguage;
    FSTreeReader m_TreeReader;
    FSPartitionContext* m_Partitions[PARTITIONS];
    // Partitions the medium check built on the worker, not yet taken over.
    FSPartitionContext* m_CheckedPartitions[PARTITIONS];
    FSBackgroundTrackChanger m_TrackChanger;
    FSBackgroundReadabilityModifier m_ReadabilityModifier;
    FSBackgroundTagUpdateInformation m_TagUpdateInformation;
    int m_PlayingPartition;
    int16_t m_Speed;
    bool m_DecoderQualityOk;
    bool m_Uncorked;
    std::unique_ptr<FSBrowserState> m_Browsers[BROWSERS];
    std::unique_ptr<FSDatabaseBrowser> m_DatabaseBrowsers[BROWSERS];
    FSJumpListCreator m_JumpListCreator;
    FSBackgroundIndexer m_Indexer;
    FSBackgroundShuffleIndexer m_ShuffleIndexer;
    FSSelectionState m_SelectionState;
    FSBackgroundMemoryCollector m_MemoryCollector;
    int m_CurrentOperation;
    int m_OperationSlot;
    AsyncOperation m_AsyncOperation;
    database::FSBackgroundDatabaseManager m_FSBackgroundDatabaseManager;
    int m_OperationPartition;
    uint32_t m_PostCount = 0;
    bool m_DiscardPending;
    // Cleared on the worker when a database is being opened, read on the
    // task thread by a language change.
    std::atomic<bool> m_NoDatabaseOpen;
    Timer m_CorruptionTimer;
    bool m_CorruptionFlagged;
    // The decoder control's count of jobs sent when the player last looked.
    uint32_t m_JobsSeen = 0;
    uint32_t m_CorruptionTimeoutMs = CORRUPTION_TIMEOUT_MS;
    bool m_SkipBackwards;
    bool m_PlayingStarted;
    // Holds items of the partitions' trees: forgotten before they go.
    FSStateRestorer m_StateRestorer{*this};
};

}}}}
