#include "app/media/common/EntryRecord.h"

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSFile.h"
#include "lib/media/database/MetadataEntry.h"
#include "lib/media/demux/LocatorText.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/File.h"
#include "lib/media/playlist/Group.h"
#include "lib/media/playlist/Link.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::common::ipc::RpcBuffer;
using qrn::media::playlist::File;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

namespace {

const char* const COVER_PREFIX = "COVER#";
const char* const IN_FILE_PREFIX = "F/";

int32_t flagsOf(const Item* item)
{
    switch (item->getKind()) {
    case Item::KindFile:
        return ENTRY_FLAGS_FILE | readabilityFlags(static_cast<const File*>(item)->getReadability());
    case Item::KindDirectory:
        return ENTRY_FLAGS_FOLDER;
    case Item::KindPlaylist:
        return ENTRY_FLAGS_PLAYLIST;
    default:
        return static_cast<const qrn::media::playlist::Link*>(item)->isResolved() ? ENTRY_FLAGS_RESOLVED_LINK
                                                                                  : ENTRY_FLAGS_FILE;
    }
}

void writeFileEntry(EntryId id, const File& file, RpcBuffer& reply, bool detailed)
{
    const qrn::media::demux::TrackMetadata& tags = file.getMetadata();
    reply.storeInt(flagsOf(&file));
    reply.storeInt64(id);
    reply.storeString(file.getName());
    reply.storeString(detailed ? tags.getTitle() : file.getName());
    reply.storeInt(0);
    reply.storeString(tags.getAlbum());
    reply.storeInt(static_cast<int32_t>(file.getAlbumId()));
    reply.storeString(tags.getArtist());
    reply.storeInt(static_cast<int32_t>(file.getArtistId()));
    reply.storeString(makeFileCoverId(file, false));
    if (!detailed) {
        return;
    }
    reply.storeInt(tags.getTrackNumber());
    reply.storeInt(0);
    reply.storeString(tags.getGenre());
    reply.storeInt(static_cast<int32_t>(file.getGenreId()));
    reply.storeString(tags.getYear());
    reply.storeString(tags.getComment());
    reply.storeInt(0);
    reply.storeInt(tags.isVbr() ? ENTRY_VARIABLE_BIT_RATE : ENTRY_BIT_RATE);
    reply.storeInt(ENTRY_SAMPLE_RATE);
}

void writeOtherEntry(EntryId id, const Item& item, RpcBuffer& reply, bool detailed)
{
    reply.storeInt(flagsOf(&item));
    reply.storeInt64(id);
    reply.storeString(item.getName());
    reply.storeString(item.getName());
    reply.storeInt(0);
    reply.storeString("");
    reply.storeInt(0);
    reply.storeString("");
    reply.storeInt(0);
    reply.storeString("");
    if (!detailed) {
        return;
    }
    reply.storeInt(0);
    reply.storeInt(0);
    reply.storeString("");
    reply.storeInt(0);
    reply.storeString("");
    reply.storeString("");
    reply.storeInt(0);
    reply.storeInt(ENTRY_BIT_RATE);
    reply.storeInt(ENTRY_SAMPLE_RATE);
}

// A picture file beside the media file: the folder's path, "/", the name.
std::string besideFile(const Item* folder, const std::string& name, bool bare)
{
    std::string id = bare ? "" : COVER_PREFIX;
    if (folder != nullptr) {
        folder->getPath(id);
    }
    return id + "/" + name;
}

}

void writeEntry(EntryId id, const Item* item, RpcBuffer& reply, bool detailed)
{
    if (item->getKind() == Item::KindFile) {
        writeFileEntry(id, *static_cast<const File*>(item), reply, detailed);
    } else {
        writeOtherEntry(id, *item, reply, detailed);
    }
}

void writePath(const Group* folder, RpcBuffer& reply)
{
    std::vector<const Group*> chain;
    for (const Group* g = folder; g != nullptr; g = g->getParent()) {
        chain.push_back(g);
    }
    reply.storeInt(static_cast<int32_t>(chain.size()));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        writeEntry(makeFolderEntryId(*it), *it, reply, false);
    }
}

std::string makeFileCoverId(const File& file, bool bare)
{
    const std::string& locator = file.getMetadata().getCoverLocator();
    if (locator.size() > 2 && locator.compare(0, 2, IN_FILE_PREFIX) == 0) {
        std::string id = bare ? "" : COVER_PREFIX;
        std::string range;
        if (!bare && qrn::media::demux::getPlainRange(locator.substr(2), range)) {
            id += "RANGE#" + range + "#";
        } else {
            id += "MEDIA#F#" + locator.substr(2) + "|";
        }
        file.getPath(id);
        return id;
    }
    const FSFile* fsFile = dynamic_cast<const FSFile*>(&file);
    if (fsFile != nullptr && !fsFile->getCoverFileName().empty()) {
        return besideFile(file.getParent(), fsFile->getCoverFileName(), bare);
    }
    const FSDirectory* folder = dynamic_cast<const FSDirectory*>(file.getParent());
    if (folder != nullptr && !folder->getCoverFileName().empty()) {
        return besideFile(folder, folder->getCoverFileName(), bare);
    }
    return std::string();
}

std::string makeDatabaseCoverId(const std::string& databaseName, const qrn::media::database::MetadataEntry& entry)
{
    return "MEDIA#D#" + std::to_string(entry.getEntryID()) + "|" + databaseName;
}

}}}}
