/*
 * Packs what an HMI entry refers to into one 64-bit id and writes entries to an RPC buffer. The
 * low three bits hold the tag and the rest a value, or a depth and an index for path items. The
 * write functions share writeEntry, which fixes the field order the receiver must follow.
 */
#include "app/media/network/EntryIds.h"

#include "app/media/network/BrowserPath.h"
#include "app/media/network/DidlObject.h"
#include "app/media/network/DidlReader.h"
#include "app/media/network/PlaylistEntry.h"
#include "app/media/network/ServerInstance.h"
#include "app/media/network/StreamUrlGate.h"
#include "common/errors/Assert.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;

namespace {

const int32_t TYPE_FOLDER = 4;
const int32_t TYPE_QUEUE = 3;
const char* const QUEUE_NAME = "Shared Audio Queue";

void writeEntry(RpcBuffer& out, int32_t type, uint64_t id, const std::string& name, const std::string& second,
                int32_t value)
{
    out.storeInt(type);
    out.storeInt64(static_cast<int64_t>(id));
    out.storeString(name);
    out.storeString(second);
    out.storeInt(value);
}

}

uint64_t makeEntryId(EntryTag type, uint32_t value)
{
    QRN_ASSERT_FATAL(type == TagServer || type == TagPlaylistEntry);
    // Widening before the multiplication keeps the top three bits of the value.
    return static_cast<uint64_t>(type) + static_cast<uint64_t>(value) * 8;
}

uint64_t makeEntryId(EntryTag type, uint32_t depth, uint64_t index)
{
    QRN_ASSERT_FATAL(type == TagItem);
    // The depth has seven bits and must stay below 128, or it would spill into the index. Depth 2
    // and index 5 give 3 + 642 * 8 = 5139; reading back, 5139 & 7 is 3, 642 & 127 is 2 and 5139 >>
    // 10 is 5.
    return 3 + (index * 128 + depth) * 8;
}

uint32_t entryIdTag(uint64_t id)
{
    // Valid tags fit in two bits, so an id with bit 2 set is reported as invalid.
    return (id & 4) != 0 ? static_cast<uint32_t>(TagInvalid) : static_cast<uint32_t>(id & 7);
}

uint32_t entryIdValue(uint64_t id)
{
    return static_cast<uint32_t>(id >> 3);
}

uint32_t entryIdDepth(uint64_t id)
{
    return static_cast<uint32_t>((id >> 3) & 127);
}

uint32_t entryIdIndex(uint64_t id)
{
    return static_cast<uint32_t>(id >> 10);
}

void writeRootEntry(RpcBuffer& out)
{
    writeEntry(out, TYPE_FOLDER, ROOT_ENTRY_ID, "/", "Root of all evil", 0);
}

void writeQueueEntry(RpcBuffer& out)
{
    writeEntry(out, TYPE_QUEUE, QUEUE_ENTRY_ID, QUEUE_NAME, QUEUE_NAME, 0);
}

void writeServerEntry(RpcBuffer& out, const ServerInstance& server)
{
    writeEntry(out, TYPE_FOLDER, makeEntryId(TagServer, server.getKey()), server.getName(), server.getVersionText(),
               0);
}

void writePlaylistEntry(RpcBuffer& out, const PlaylistEntry& entry)
{
    // The id keeps the low 32 bits of the entry's own id.
    writeEntry(out, entry.getType(), makeEntryId(TagPlaylistEntry, static_cast<uint32_t>(entry.getId())),
               entry.getDisplayTitle(), entry.getUri(), 0);
}

void writePathEntry(RpcBuffer& out, uint32_t depth, const PathItem& item)
{
    writeEntry(out, item.type, makeEntryId(TagItem, depth, item.index), item.title, item.title, 0);
}

void writeObjectEntry(RpcBuffer& out, uint32_t depth, uint32_t index, const DidlObject& object)
{
    const std::string& title = object.metadata.getTitle();
    writeEntry(out, classToEntryType(object.upnpClass), makeEntryId(TagItem, depth, index), title, title,
               object.value);
}

std::string coverIdFromLocator(const std::string& locator, const std::string& trackUrl)
{
    // A two-character mark with nothing after it names no picture.
    if (locator.size() <= 2) {
        return std::string();
    }
    const std::string rest = locator.substr(2);
    if (locator.compare(0, 2, "F/") == 0) {
        // An "F/" cover is looked up through the track, so its URL follows the bar: "F/3" gives
        // "COVER#MEDIA#N#3|" and then the track URL.
        return "COVER#MEDIA#N#" + rest + "|" + trackUrl;
    }
    // Loopback and 0.0.0.0 would point the picture thread at the unit.
    if (locator.compare(0, 2, "A/") == 0 && StreamUrlGate().accepts(rest)) {
        // Here the part before the bar stays empty and the picture's own URL follows it.
        return "COVER#MEDIA#N#|" + rest;
    }
    return std::string();
}

}}}}
