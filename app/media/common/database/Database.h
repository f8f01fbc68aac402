// The file-system player's object for the media database of one partition:
// it wraps the DatabaseContext that the media-database manager opened,
// owns the partition's tag reader, keeps the database and cover-art state
// machines and reports their availability to the application (Messages 23
// and 24), runs the database's own background step (schema, item
// processor, deferred work), reads and writes the project's DatabaseInfo
// keys 3 to 6 (resume point, medium stamp, blocked) and forwards the
// import, cover and path operations of the media database. It also holds
// the functions the media database calls back into the player: the
// "EXTERNALCOLLATOR" collation, the cover link of a file and the
// first-letter counter of the jump lists, and the filter form of a list
// (Query). The settings and the album requests are inherited, so they read
// as Database::Settings and so on.
//
// Created by the player on the worker when it opens a partition's database
// and owned by the partition; background steps run on the worker, the
// needs/finish calls and updateAvailability on the task thread between two
// steps. No lock: the player's schedule keeps the two threads apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/media/common/FileReadabilitySource.h"
#include "app/media/common/database/DatabaseMetadataTypes.h"
#include "lib/media/database/DatabaseCallbacks.h"
#include "lib/media/database/MetadataEntry.h"
#include "lib/media/database/SortOrder.h"

namespace qrn { namespace media { namespace database {
class DatabaseContext;
class Manager;
class MetadataEntryCache;
class MetadataType;
class TrackEntry;
struct ExtraSlotValue;
}}}
namespace qrn { namespace media { namespace playlist {
class Directory;
class File;
class Item;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {
class FSPartitionContext;
class FSPlayer;
class FSSortPredicate;
class MessageQueue;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class FSBackgroundTagReader;

class Database : public DatabaseMetadataTypes, public FileReadabilitySource {
public:
    // Database states.
    enum State {
        st_New = 0,
        st_LooksCurrent = 1,
        st_NotCurrent = 2,
        st_Checking = 3,
        st_Updating = 4,
        st_Unstable = 5,
        st_Full = 6,
        st_Synchronized = 7
    };
    // Cover-art states.
    enum CAState { ca_None = 0, ca_Prepared = 1, ca_Unstable = 2, ca_Full = 3, ca_Finished = 4 };
    // DatabaseInfo keys of the project.
    enum InfoKind { Info_SyncDirectory = 3, Info_SyncFile = 4, Info_MediumStamp = 5, Info_Blocked = 6 };

    enum QueryCode : uint32_t {
        qc_AllArtists = 1,
        qc_AllAlbums = 2,
        qc_AllGenres = 3,
        qc_ArtistAlbums = 5,
        qc_GenreArtists = 6,
        qc_GenreArtistAlbums = 7,
        qc_AllPlaylists = 8,
        qc_AllTitles = 257,
        qc_ArtistAlbumTitles = 258,
        qc_AlbumTitles = 259,
        qc_GenreArtistAlbumTitles = 260,
        qc_PlaylistTitles = 261
    };
    // Metadata type ids of the project's databases.
    enum TypeId : uint32_t { Title = 0, Playlist = 1, Directory = 2, Album = 3, Artist = 4, Genre = 5, NoType = 6 };

    // The filter form of a database list: up to three filters {type, row
    // id} and the type the list shows.
    struct Query {
        uint32_t m_Size = 0;
        uint32_t m_Value[3] = {0, 0, 0};
        uint32_t m_Type[3] = {0, 0, 0};
        uint32_t m_Result = NoType;

        void init(uint32_t code, uint32_t id1, uint32_t id2, uint32_t id3);
        void push(uint32_t type, uint32_t id);
        void pop();
        bool isPrefixOf(const Query& other) const;
        bool operator==(const Query& other) const;
        static bool isQueryValid(uint32_t code);
        static uint32_t getFilterCount(uint32_t code);
    };
    static uint32_t getDescendingQuery(uint32_t code);

    // Main-database and cover-art change limits of the deferred commits.
    static constexpr uint32_t MainChangeLimit = 200;
    static constexpr uint32_t CoverArtChangeLimit = 3;
    // Newest file rows dropped per attempt when the database is full.
    static constexpr uint32_t FullDeleteRows = 20;
    static constexpr int FullAttempts = 20;

    // The database name: identifier, sort language, and the decimal stamp
    // when there is one. The manager makes the file name from it.
    static std::string makeName(const std::string& identifier, const std::string& language);
    static std::string makeName(const std::string& identifier, const std::string& language, uint64_t stamp);
    // false for languages like "zh_CN" whose lists are not bucketed by letter.
    static bool stopOnCharacterSwitchFor(const std::string& language);
    // The collation "EXTERNALCOLLATOR" over the sort predicate (context).
    static int sqliteCompare(void* context, int length1, const void* text1, int length2, const void* text2);
    // The file's cover picture id without "COVER#"; empty without a cover.
    static std::string getCoverArtLink(const qrn::media::playlist::File& file);
    // Appends {letter, list position} for each letter met first in names.
    static void getFirstLetterCount(void* context, std::vector<qrn::media::database::LetterPair>& result,
                                    uint32_t startIndex, std::vector<std::string> names);
    // The callbacks of a partition database sorted by the predicate.
    static qrn::media::database::DatabaseCallbacks makeCallbacks(FSSortPredicate& predicate);

    // `manager` closes the context when the database is destroyed still
    // holding it (null: the context is just destroyed).
    Database(std::unique_ptr<qrn::media::database::DatabaseContext> context, qrn::media::database::Manager* manager,
             FSPlayer& player, FSPartitionContext& partition, bool stopOnCharacterSwitch);
    ~Database() override;

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    qrn::media::database::DatabaseContext& getDatabaseContext() { return *m_DatabaseContext; }
    // Hands the context over for closing; the database is unusable after.
    std::unique_ptr<qrn::media::database::DatabaseContext> takeDatabaseContext();
    const std::string& getName() const { return m_Name; }
    DatabaseProjectSettings& getProjectSettings() { return *m_Settings; }
    FSBackgroundTagReader& getTagReader() { return *m_TagReader; }
    FSPartitionContext& getPartition() { return m_Partition; }
    int getState() const { return m_State; }
    int getCAState() const { return m_CAState; }
    bool getStopOnCharacterSwitch() const { return m_StopOnCharacterSwitch; }
    bool isContentChanged() const { return m_ContentChanged; }
    bool isCoverChanged() const { return m_CoverChanged; }
    void clearChangeFlags() { m_ContentChanged = m_CoverChanged = false; }
    bool isUsable() const;
    // The availability flags last posted with Message 23.
    uint32_t getReportedFlags() const { return m_ReportedFlags; }
    bool isCAReady() const { return m_CAState != ca_None && m_CAState != ca_Unstable; }
    bool isCAFinished() const { return m_CAState == ca_Full || m_CAState == ca_Finished; }

    void setState(int state);
    void setCAState(int state);

    void setMediumStamp(uint64_t stamp) { m_MediumStamp = stamp == 0 ? UINT64_MAX : stamp; }
    uint64_t getMediumStamp() const { return m_MediumStamp; }
    bool isMediumStampEqual(uint64_t stamp);
    void storeMediumStamp();
    void clearMediumStamp();
    void setSyncPosition(uint64_t directoryId, uint64_t fileId);
    uint64_t getDatabaseInfo(int kind);
    void setDatabaseInfo(int kind, uint64_t value);

    // Background work as the player's schedule runs it.
    bool needsInternalJob() const;
    void performInternalJob();
    bool finishInternalJob(MessageQueue& queue, int partition) { return updateAvailability(queue, partition); }
    bool needsTagReaderStep() const;
    void performTagReaderStep();
    bool finishTagReaderStep(MessageQueue& queue, int partition) { return updateAvailability(queue, partition); }
    void requestPrepareSync() { m_PrepareSyncStep = 1; }
    void requestFinishSync() { m_FinishSyncRequested = 1; }
    bool updateAvailability(MessageQueue& queue, int partition);
    bool setUnavailable(MessageQueue& queue, int partition);

    // Forwarded to the item processor; exceptions reach the caller.
    uint32_t getAlbumArtist(uint32_t albumId);
    void updateExtraInfoSlots(const qrn::media::database::MetadataType& type, uint32_t rowId,
                              const std::vector<qrn::media::database::ExtraSlotValue>& values);
    std::pair<uint32_t, uint32_t> getFirstCoverFile(uint32_t albumId);
    void getDirectoryPathBackwards(uint32_t directoryId, std::vector<uint32_t>& ids);
    bool hasFiles();
    int finishSync(uint32_t n);
    uint32_t deleteLastFileEntries(uint32_t n);
    void dropCover(uint32_t albumId);
    void clearCover(uint32_t albumId, const qrn::media::playlist::File& file);
    void importCover(uint32_t albumId, uint32_t directoryId, uint32_t fileId, int imageType, const void* buffer,
                     uint32_t size);
    bool importDirectory(qrn::media::playlist::Directory& directory);
    bool importItem(qrn::media::playlist::Item& item);
    uint32_t getLastModificationTime(const qrn::media::playlist::Item& item);

    // Guarded: exceptions are logged and give a neutral result.
    void getPlaylistPathBackwards2(uint32_t playlistRowId, std::vector<uint32_t>& ids);
    void getPlaylistPathBackwards1(uint32_t fileRowId, std::vector<uint32_t>& ids);
    void updateReadability(const qrn::media::playlist::File& file);
    void exportFileMetadataIDs(qrn::media::playlist::File& file);
    // False before the schema is set up, once the database is unstable, when
    // the file has no row, and on a failure.
    bool exportFileReadability(qrn::media::playlist::File& file) override;
    void dropPageCache();
    qrn::media::database::MetadataEntry getNextEntry(const Query& query, uint32_t entryId);
    qrn::media::database::MetadataEntry getPreviousEntry(const Query& query, uint32_t entryId);

    // A cache whose temporary tables carry the instance number.
    std::unique_ptr<qrn::media::database::MetadataEntryCache> createCache(uint8_t instance);
    bool setupCache(const Query& query, qrn::media::database::MetadataEntryCache& cache, bool keepOrder,
                    bool stopOnCharacterSwitch);
    bool matchesQuery(const Query& query, const qrn::media::database::TrackEntry& entry) const;
    std::pair<uint32_t, uint32_t> getCoverFileEntry(uint32_t albumId);
    bool hasFileTitleIndex();
    uint32_t getLastFileRowId();

private:
    qrn::media::database::MetadataEntry adjacentEntry(const Query& query, uint32_t entryId, bool backwards);
    // Logs the exception being handled in the form of its kind.
    void logCaught(const char* name, bool highlighted = false);

    std::unique_ptr<qrn::media::database::DatabaseContext> m_DatabaseContext;
    qrn::media::database::Manager* m_Manager;
    FSPartitionContext& m_Partition;
    std::string m_Name;
    std::unique_ptr<FSBackgroundTagReader> m_TagReader;
    qrn::media::database::SortOrder m_AlbumTrackOrder;
    uint64_t m_MediumStamp;
    uint32_t m_ReportedFlags;
    uint32_t m_ReportedUpdating;
    uint32_t m_ReportedFull;
    DatabaseProjectSettings* m_Settings;
    int m_State;
    int m_CAState;
    int m_PrepareSyncStep;
    int m_FinishSyncRequested;
    bool m_Unavailable;
    bool m_Modified;
    bool m_ContentChanged;
    bool m_CoverChanged;
    bool m_SchemaReady;
    bool m_StopOnCharacterSwitch;
};

}}}}}
