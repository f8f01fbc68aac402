/*
 * Song lists of a device's database: the constructor packs level and indices into a browse path,
 * and single entries, id look-ups and pick lists all go through helpers of DbListBrowser.
 */
#include "app/media/app/DbTrackBrowser.h"

#include "app/media/app/DeviceCommand.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;

DbTrackBrowser::DbTrackBrowser(DeviceConnection* connection, int32_t slot, int32_t part, int32_t level,
                               int32_t index1, int32_t index2, int32_t index3)
    : DbListBrowser(connection, slot, part, DatabaseBrowsePath(level, index1, index2, index3))
{
}

ListEntryPtr DbTrackBrowser::tryGetListItem(int32_t position)
{
    RpcBuffer reply;
    // A failed entry call gives a null pointer, so the caller must test the entry before using it.
    if (!callEntry(c_DbGetTrackEntry, position, reply)) {
        return ListEntryPtr();
    }
    return buildListEntry(reply);
}

bool DbTrackBrowser::idToIndex(int64_t id, int32_t& position)
{
    return lookUpId(id, position);
}

ListEntryList DbTrackBrowser::getPickList(const std::vector<int64_t>& ids) { return requestPickList(ids); }

}}}}
