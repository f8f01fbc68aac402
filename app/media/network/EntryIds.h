// The network source's 64-bit entry ids and the entry records it writes into
// command replies. An id is a 3-bit tag and a value: a media server by its
// device key, a pushed-playlist entry by its id, a server folder or item by
// its folder depth (7 bits) and its position in its parent, or one of the
// fixed entries (the root, the pushed playlist's pseudo server, the direct-URL
// track). The stream browser, the network task and the track changer use
// these free functions; they hold no state.
#pragma once

#include <cstdint>
#include <string>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class DidlObject;
class PlaylistEntry;
class ServerInstance;
struct PathItem;

enum EntryTag { TagFixed = 0, TagServer = 1, TagPlaylistEntry = 2, TagItem = 3, TagInvalid = 4 };

const uint64_t ROOT_ENTRY_ID = 8;
const uint64_t QUEUE_ENTRY_ID = 16;
const uint64_t DIRECT_URL_ENTRY_ID = 24;
// Folder depths fit 7 bits.
const uint32_t MAX_ENTRY_DEPTH = 127;

// TagServer or TagPlaylistEntry only.
uint64_t makeEntryId(EntryTag tag, uint32_t value);
// TagItem only; the depth is not checked against its 7 bits.
uint64_t makeEntryId(EntryTag tag, uint32_t depth, uint64_t index);
// Tags 4 to 7 all read as TagInvalid.
uint32_t entryIdTag(uint64_t id);
uint32_t entryIdValue(uint64_t id);
uint32_t entryIdDepth(uint64_t id);
uint32_t entryIdIndex(uint64_t id);

// Entry record: type, id, name, second name, value.
void writeRootEntry(qrn::common::ipc::RpcBuffer& out);
void writeQueueEntry(qrn::common::ipc::RpcBuffer& out);
void writeServerEntry(qrn::common::ipc::RpcBuffer& out, const ServerInstance& server);
// Type 1, display title, URI.
void writePlaylistEntry(qrn::common::ipc::RpcBuffer& out, const PlaylistEntry& entry);
void writePathEntry(qrn::common::ipc::RpcBuffer& out, uint32_t depth, const PathItem& item);
void writeObjectEntry(qrn::common::ipc::RpcBuffer& out, uint32_t depth, uint32_t index, const DidlObject& object);

// The picture id of a network track's cover: "F/" locators point into the
// media file at `trackUrl`, "A/" locators give the picture's own address,
// which must be a plain http:// URL of another host (the picture thread
// fetches it); anything else gives the empty text.
std::string coverIdFromLocator(const std::string& locator, const std::string& trackUrl);

}}}}
