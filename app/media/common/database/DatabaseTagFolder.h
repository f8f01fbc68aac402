// A database folder for every list that the media database answers itself:
// the lists of artists, albums, genres and playlists, the category lists
// below a filter (the albums of an artist) and the title lists of query
// codes 257 to 260. Category entries are addressed by their row id, titles
// by their database entry id (row * 4 + 3). Made by DatabaseFolder::create.
#pragma once

#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabaseFolder.h"

namespace qrn { namespace media { namespace database {
class MetadataEntry;
class TrackEntry;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabaseTagFolder : public DatabaseFolder {
public:
    DatabaseTagFolder(const DatabasePath& path, Database* database, uint8_t instance,
                      qrn::media::playlist::TreeContext* tree);

    bool shareResults(const DatabaseFolder* other) override;
    void update(bool invalidate) override;
    void setExtraInfoMode(uint32_t flags) override;
    void setStopOnCharacterSwitch(bool stop) override { m_StopOnCharacterSwitch = stop; }
    void loadEntry(uint32_t index) override;
    void loadTrackEntry(uint32_t index) override;
    bool loadIndexOfEntry(uint64_t entryId) override;
    void loadEntryDetails(const std::vector<uint64_t>& entryIds) override;
    void stepJumpList() override;
    uint32_t getLetterMatchingIndexes(qrn::media::database::LetterPair* out, uint32_t count, bool restart) override;
    bool isJumpListPending() const override;
    void expandToTrackView(const qrn::media::database::TrackEntry* entry) override;
    void switchToTrackView() override { m_Query.m_Result = Database::Title; }
    bool isSwitchedToTrackView() const override;
    uint32_t getNextEntryID(uint32_t entryId) override;
    uint32_t getPreviousEntryID(uint32_t entryId) override;
    bool gotoNextFolder(uint32_t level) override { return gotoFolder(level, false); }
    bool gotoPreviousFolder(uint32_t level) override { return gotoFolder(level, true); }
    qrn::media::playlist::Item* getTreeItem(uint32_t entryId) override;
    qrn::media::database::TrackEntry getTrackEntryByID(uint32_t entryId) override;
    bool getIndexFromEntryID(uint32_t entryId, int32_t& index) override;
    bool getNameFromID(uint32_t type, uint32_t entryId, std::string& name) override;
    bool containsTrack(const qrn::media::database::TrackEntry& entry) override;
    bool getTrackEntry(uint32_t index, qrn::media::database::TrackEntry& entry) override;

    bool getEntryName(uint32_t index, std::string& name, uint32_t& id) override;
    bool writeEntry(uint32_t index, qrn::common::ipc::RpcBuffer& reply) override;
    bool writeTrackEntry(uint32_t index, qrn::common::ipc::RpcBuffer& reply) override;
    bool getIndexOfEntry(uint64_t entryId, int32_t& index) override;
    bool isEntryCached(uint64_t entryId) override;
    bool containsEntry(uint64_t entryId) override;
    bool writeEntryByID(uint64_t entryId, qrn::common::ipc::RpcBuffer& reply) override;

    uint32_t getCount() const override;
    std::string getFilterName(uint32_t index) const override { return index < 3 ? m_FilterNames[index] : ""; }
    DatabasePath getPath() const override;

    const Database::Query& getQuery() const { return m_Query; }

    // The cover id of the cover link values {link, folder ending in "/",
    // file} of an album; empty when folder or file is empty.
    static std::string makeCoverLinkId(const std::string& link, const std::string& folder, const std::string& file);

private:
    bool listsTitles() const { return m_Query.m_Result == Database::Title; }
    // The row id an entry id of this list stands for (0: none).
    uint32_t rowOf(uint64_t entryId) const;
    bool gotoFolder(uint32_t level, bool backwards);
    // The filter type the list has at a depth (its result type at its own
    // depth).
    uint32_t typeAtDepth(uint32_t depth) const;
    void writeCategoryRecord(const qrn::media::database::MetadataEntry& entry, qrn::common::ipc::RpcBuffer& reply);
    void writeTitleRecord(const qrn::media::database::TrackEntry& entry, qrn::common::ipc::RpcBuffer& reply);

    uint32_t m_RootQuery;
    Database::Query m_Query;
    qrn::media::playlist::TreeContext* m_Tree;
    std::string m_FilterNames[3];
    bool m_StopOnCharacterSwitch;
    bool m_NamesFromFilter;
};

}}}}}
