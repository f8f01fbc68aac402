/*
 * Turns play-tree items into flat reply records and builds the text ids that name their cover
 * pictures. writeEntry picks one of two writers by the item's kind; both must store the same
 * number and types of fields in the same order, so a field added to one needs its counterpart in
 * the other. writePath reuses the short record for each folder of a chain, and makeFileCoverId
 * supplies the cover field of file records.
 */
#include "app/media/common/EntryRecord.h"

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSFile.h"
#include "common/charset/Charset.h"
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

// A text cut to at most `limit` bytes without splitting a UTF-8 sequence.
void storeText(RpcBuffer& reply, const std::string& text, uint32_t limit)
{
    if (text.size() <= limit) {
        reply.storeString(text);
        return;
    }
    reply.storeString(text.substr(0, qrn::common::charset::utf8CutLength(text, limit)));
}

int32_t flagsOf(const Item* item)
{
    switch (item->getKind()) {
    case Item::KindFile:
        // The readability bits are added to the file flags: readability 2 gives 0x801 | 0x200 =
        // 0xA01.
        return ENTRY_FLAGS_FILE | readabilityFlags(static_cast<const File*>(item)->getReadability());
    case Item::KindDirectory:
        return ENTRY_FLAGS_FOLDER;
    case Item::KindPlaylist:
        return ENTRY_FLAGS_PLAYLIST;
    default:
        // Every kind not named above is cast to Link without a check, so a new item kind needs its
        // own case. An unresolved link gets the plain file flags.
        return static_cast<const qrn::media::playlist::Link*>(item)->isResolved() ? ENTRY_FLAGS_RESOLVED_LINK
                                                                                  : ENTRY_FLAGS_FILE;
    }
}

void writeFileEntry(EntryId id, const File& file, RpcBuffer& reply, bool detailed, uint32_t limit)
{
    const qrn::media::demux::TrackMetadata& tags = file.getMetadata();
    reply.storeInt(flagsOf(&file));
    reply.storeInt64(id);
    storeText(reply, file.getName(), limit);
    // The short record has no separate title: it repeats the file name here to keep the field in
    // place.
    storeText(reply, detailed ? tags.getTitle() : file.getName(), limit);
    reply.storeInt(0);
    storeText(reply, tags.getAlbum(), limit);
    reply.storeInt(static_cast<int32_t>(file.getAlbumId()));
    storeText(reply, tags.getArtist(), limit);
    reply.storeInt(static_cast<int32_t>(file.getArtistId()));
    // A cut cover id would name another picture: too long, it is left out.
    const std::string cover = makeFileCoverId(file, false);
    // An omitted cover is still stored as an empty string, so the record keeps its ten fields.
    reply.storeString(cover.size() <= limit ? cover : std::string());
    if (!detailed) {
        return;
    }
    reply.storeInt(tags.getTrackNumber());
    reply.storeInt(0);
    storeText(reply, tags.getGenre(), limit);
    reply.storeInt(static_cast<int32_t>(file.getGenreId()));
    storeText(reply, tags.getYear(), limit);
    storeText(reply, tags.getComment(), limit);
    reply.storeInt(0);
    reply.storeInt(tags.isVbr() ? ENTRY_VARIABLE_BIT_RATE : ENTRY_BIT_RATE);
    reply.storeInt(ENTRY_SAMPLE_RATE);
}

// Folders, playlists and links have no tags here: zeros and empty texts hold the places of the
// fields that writeFileEntry fills.
void writeOtherEntry(EntryId id, const Item& item, RpcBuffer& reply, bool detailed, uint32_t limit)
{
    reply.storeInt(flagsOf(&item));
    reply.storeInt64(id);
    storeText(reply, item.getName(), limit);
    storeText(reply, item.getName(), limit);
    reply.storeInt(0);
    storeText(reply, "", limit);
    reply.storeInt(0);
    storeText(reply, "", limit);
    reply.storeInt(0);
    storeText(reply, "", limit);
    if (!detailed) {
        return;
    }
    reply.storeInt(0);
    reply.storeInt(0);
    storeText(reply, "", limit);
    reply.storeInt(0);
    storeText(reply, "", limit);
    storeText(reply, "", limit);
    reply.storeInt(0);
    reply.storeInt(ENTRY_BIT_RATE);
    reply.storeInt(ENTRY_SAMPLE_RATE);
}

// A picture file beside the media file: the folder's path, "/", the name.
std::string besideFile(const Item* folder, const std::string& name, bool bare)
{
    std::string id = bare ? "" : COVER_PREFIX;
    if (folder != nullptr) {
        // The path is appended to the prefix already in the string. Without a folder the result is
        // just the prefix, "/" and the name.
        folder->getPath(id);
    }
    return id + "/" + name;
}

}

void writeEntry(EntryId id, const Item* item, RpcBuffer& reply, bool detailed, uint32_t textLimit)
{
    if (item->getKind() == Item::KindFile) {
        writeFileEntry(id, *static_cast<const File*>(item), reply, detailed, textLimit);
    } else {
        writeOtherEntry(id, *item, reply, detailed, textLimit);
    }
}

void writePath(const Group* folder, RpcBuffer& reply)
{
    std::vector<const Group*> chain;
    // The parents are collected from the folder upwards and written in reverse. For Rock inside
    // Music inside the root, the chain is Rock, Music, root; the reply gets the count 3, then
    // root, Music, Rock.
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
    // The picture inside the file comes first, then the file's own picture file, then the
    // folder's. A locator of only "F/" names no picture and falls through to the other two.
    if (locator.size() > 2 && locator.compare(0, 2, IN_FILE_PREFIX) == 0) {
        std::string id = bare ? "" : COVER_PREFIX;
        std::string range;
        // The byte-range form is tried only when not bare. A locator "F/x" gives
        // "COVER#MEDIA#F#x|" plus the file's path, or "COVER#RANGE#", the range, "#" and the path
        // when getPlainRange succeeds; bare, it gives "MEDIA#F#x|" plus the path.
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
    // The cast also covers a file without a parent: a null pointer stays null, and the cover id is
    // empty.
    const FSDirectory* folder = dynamic_cast<const FSDirectory*>(file.getParent());
    if (folder != nullptr && !folder->getCoverFileName().empty()) {
        return besideFile(folder, folder->getCoverFileName(), bare);
    }
    return std::string();
}

std::string makeDatabaseCoverId(const std::string& databaseName, const qrn::media::database::MetadataEntry& entry)
{
    // Entry 12 of a database named "db" gives "MEDIA#D#12|db", without the "COVER#" prefix.
    return "MEDIA#D#" + std::to_string(entry.getEntryID()) + "|" + databaseName;
}

}}}}
