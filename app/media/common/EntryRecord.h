// The entry record that the player writes into its replies for every browse
// entry and for the current track (flags, id, names, tags, database row ids
// and cover), the path record of a folder, and the cover picture ids that
// entry records and the database carry, which the picture reader resolves.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/common/EntryId.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace media { namespace playlist {
class File;
class Group;
class Item;
}}}
namespace qrn { namespace media { namespace database {
class MetadataEntry;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {

// Entry flags.
const int32_t ENTRY_FLAGS_FILE = 0x801;
const int32_t ENTRY_FLAGS_PLAYLIST = 0x803;
const int32_t ENTRY_FLAGS_FOLDER = 0x804;
const int32_t ENTRY_FLAGS_RESOLVED_LINK = 0xC01;

// Fixed stream values of a detailed record (not measured).
const int32_t ENTRY_BIT_RATE = 128000;
const int32_t ENTRY_VARIABLE_BIT_RATE = -1;
const int32_t ENTRY_SAMPLE_RATE = 44100;

// Ten fields, nineteen when detailed. Each text longer than textLimit bytes
// is cut there (at a character boundary), so that a record can be made to
// fit a fixed reply with every field whole.
void writeEntry(EntryId id, const qrn::media::playlist::Item* item, qrn::common::ipc::RpcBuffer& reply,
                bool detailed, uint32_t textLimit = UINT32_MAX);
// A count, then the (not detailed) records of the folders from the root
// down to the folder; for no folder only the count 0.
void writePath(const qrn::media::playlist::Group* folder, qrn::common::ipc::RpcBuffer& reply);

// The file's cover: a picture inside the file (by its cover locator), its
// own picture file, or its folder's; empty when it has none. Not bare, the
// id carries the "COVER#" prefix and a plainly stored picture is named by
// its byte range.
std::string makeFileCoverId(const qrn::media::playlist::File& file, bool bare);
// "MEDIA#D#" + the entry's id + "|" + the database name.
std::string makeDatabaseCoverId(const std::string& databaseName, const qrn::media::database::MetadataEntry& entry);

}}}}
