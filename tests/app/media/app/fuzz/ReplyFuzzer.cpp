// The readers of the device tasks' browse replies on arbitrary bytes: entry
// records plain and detailed, entry lists with their counts, database paths
// and track details. Each must read within the reply, bound its counts by
// the bytes there are and end with a defined result.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/media/app/DatabaseBrowsePath.h"
#include "app/media/app/EntryUtil.h"

using namespace qrn::halden2::media::app;
using qrn::common::ipc::RpcBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t reader = data[0];
    RpcBuffer reply(const_cast<uint8_t*>(data + 1), static_cast<uint32_t>(size - 1), static_cast<uint32_t>(size - 1));
    switch (reader % 7) {
    case 0:
        buildListEntry(reply);
        break;
    case 1:
        buildDatabaseListEntry(reply, reader >> 3, entryIdFromAlbum);
        break;
    case 2:
        readEntryList(reply, (reader & 8) != 0);
        break;
    case 3: {
        DatabaseBrowsePath path;
        path.deserialize(reply);
        buildDatabasePath(reply, path);
        DatabaseBrowsePath moved = path;
        moved.descend(reader >> 3, reply.getInt64());
        break;
    }
    case 4:
        buildEntryInfo(reply, (reader & 8) != 0);
        break;
    case 5:
        coverArtOfRecord(reply, (reader & 8) != 0);
        break;
    default: {
        // A pick-list reply: a count, then records.
        const int32_t count = boundedCount(reply, reply.getInt(), MIN_ENTRY_RECORD_BYTES);
        for (int32_t i = 0; i < count; ++i) {
            buildListEntry(reply);
        }
        break;
    }
    }
    return 0;
}
