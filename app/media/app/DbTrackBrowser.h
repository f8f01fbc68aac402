// A database list of songs (levels with bit 0x100): all songs, or those of
// an album, an artist's album, a genre's artist's album or a playlist. Its
// entries are the device task's track records (c_DbGetTrackEntry), their ids
// the task's own entry ids.
#pragma once

#include "app/media/app/DbListBrowser.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class DbTrackBrowser : public DbListBrowser {
public:
    DbTrackBrowser(DeviceConnection* connection, int32_t slot, int32_t part, int32_t level, int32_t index1,
                   int32_t index2, int32_t index3);

    ListEntryPtr tryGetListItem(int32_t position) override;
    bool idToIndex(int64_t id, int32_t& position) override;
    ListEntryList getPickList(const std::vector<int64_t>& ids) override;

protected:
    int32_t listDetailMode() const override { return 0; }
    ListEntryPtr readPickEntry(qrn::common::ipc::RpcBuffer& reply) override { return buildListEntry(reply); }
};

}}}}
