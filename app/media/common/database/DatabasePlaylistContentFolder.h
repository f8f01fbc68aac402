// The database folder of query code 261, the titles of one indexed
// playlist. The database only knows the playlist's row: the folder finds
// the playlist file in the partition's play tree and lists its entries from
// there, addressed by their 1-based position (entry id position * 4 + 3).
// Its cache holds the list of all playlists, which names the playlist.
#pragma once

#include "app/media/common/database/DatabaseFolder.h"
#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace media { namespace playlist {
class Group;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabasePlaylistContentFolder : public DatabaseFolder {
public:
    DatabasePlaylistContentFolder(uint32_t playlistId, Database* database, uint8_t instance,
                                  qrn::media::playlist::TreeContext* tree);

    bool shareResults(const DatabaseFolder*) override { return false; }
    void update(bool invalidate) override;
    void setExtraInfoMode(uint32_t) override {}
    void setStopOnCharacterSwitch(bool) override {}
    void loadEntry(uint32_t) override {}
    void loadTrackEntry(uint32_t) override {}
    bool loadIndexOfEntry(uint64_t) override { return false; }
    void loadEntryDetails(const std::vector<uint64_t>&) override {}
    void stepJumpList() override {}
    uint32_t getLetterMatchingIndexes(qrn::media::database::LetterPair*, uint32_t, bool) override { return 0; }
    bool isJumpListPending() const override { return false; }
    void expandToTrackView(const qrn::media::database::TrackEntry*) override {}
    void switchToTrackView() override {}
    bool isSwitchedToTrackView() const override { return false; }
    uint32_t getNextEntryID(uint32_t entryId) override;
    uint32_t getPreviousEntryID(uint32_t entryId) override;
    bool gotoNextFolder(uint32_t level) override { return gotoPlaylist(level, false); }
    bool gotoPreviousFolder(uint32_t level) override { return gotoPlaylist(level, true); }
    qrn::media::playlist::Item* getTreeItem(uint32_t entryId) override;
    qrn::media::database::TrackEntry getTrackEntryByID(uint32_t entryId) override;
    bool getIndexFromEntryID(uint32_t entryId, int32_t& index) override { return indexOf(entryId, index); }
    bool getNameFromID(uint32_t, uint32_t, std::string&) override { return false; }
    bool containsTrack(const qrn::media::database::TrackEntry& entry) override;
    bool getTrackEntry(uint32_t index, qrn::media::database::TrackEntry& entry) override;

    bool getEntryName(uint32_t, std::string&, uint32_t&) override { return false; }
    bool writeEntry(uint32_t, qrn::common::ipc::RpcBuffer&) override { return false; }
    bool writeTrackEntry(uint32_t index, qrn::common::ipc::RpcBuffer& reply) override;
    bool getIndexOfEntry(uint64_t entryId, int32_t& index) override;
    bool isEntryCached(uint64_t) override { return true; }
    bool containsEntry(uint64_t entryId) override;
    bool writeEntryByID(uint64_t entryId, qrn::common::ipc::RpcBuffer& reply) override;

    uint32_t getCount() const override;
    std::string getFilterName(uint32_t) const override { return m_PlaylistName; }
    DatabasePath getPath() const override { return DatabasePath(261, m_PlaylistId, 0, 0); }

private:
    // Position id (1-based) to index; false for 0 or past the end.
    bool indexOf(uint32_t id, int32_t& index) const;
    void resolvePlaylist();
    bool gotoPlaylist(uint32_t level, bool backwards);

    uint32_t m_PlaylistId;
    qrn::media::playlist::TreeContext* m_Tree;
    qrn::media::playlist::ItemRef m_Playlist;
    std::string m_PlaylistName;
};

}}}}}
