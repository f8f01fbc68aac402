// A database list of artists, albums, genres or playlists, possibly narrowed
// by the entries chosen above it. Its entries come as names with a database
// index (c_DbGetEntry) or, in detail mode, as full records with album,
// artist and cover art (c_DbGetDetailedEntry); their ids are category ids.
// Made by the media browser service and by the entry-detail handler.
#pragma once

#include "app/media/app/DbListBrowser.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

// What the entries of a category list are: their type, the entry kind their
// records are read with, and the encoder of their database index.
struct MetadataType {
    int32_t listEntryType;
    int32_t entryKind;
    EntryIdEncoder encoder;
};
MetadataType categoryToMetadataType(int32_t level);

class DbCategoryBrowser : public DbListBrowser {
public:
    DbCategoryBrowser(DeviceConnection* connection, int32_t slot, int32_t part, int32_t level, int32_t index1,
                      int32_t index2, int32_t index3, int32_t detailMode);

    ListEntryPtr tryGetListItem(int32_t position) override;
    bool idToIndex(int64_t id, int32_t& position) override;
    ListEntryList getPickList(const std::vector<int64_t>& ids) override;

protected:
    int32_t listDetailMode() const override { return m_DetailMode; }
    ListEntryPtr readPickEntry(qrn::common::ipc::RpcBuffer& reply) override;

private:
    int32_t m_DetailMode;
    MetadataType m_Metadata;
};

}}}}
