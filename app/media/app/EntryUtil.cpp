/*
 * Turns the records a device task sends into list entries, track details and browse paths, and
 * converts between database indexes and entry ids. A record opens with a head whose flags word
 * tells the kind and whether an album and artist block follows; the kind picks the list type and
 * the text key that replaces or fills in the texts. The readers advance one buffer position, so
 * each has to consume exactly its record's fields or the next record is read askew.
 */
#include "app/media/app/EntryUtil.h"

#include "app/media/app/DatabaseBrowsePath.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using hmi::dsi::global::ResourceLocator;
using hmi::dsi::media::EntryInfo;
using qrn::common::ipc::RpcBuffer;
using qrn::common::types::SmartPtr;

namespace {

// Keeps ids made from positive indexes clear of the root menu's fixed ids 1 to 5: index 1 of type
// 1 gives (1 + 16) * 16 + 1 = 273.
const int32_t CATEGORY_BASE = 16;
const int32_t LAST_KIND = 64;

// ListEntryType of the entry kinds 0..64 (media browsing).
const int8_t LIST_TYPES[LAST_KIND + 1] = {
    0,  1,  3,  5,  4,  2,  4,  5,  0, 0, 0, 0, 0, 0, 0, 0,   // 0-15
    6,  13, 14, 15, 11, 16, 17, 18, 8, 7, 4, 4, 4, 4, 4, 4,   // 16-31
    5,  13, 14, 1,  4,  16, 4,  1,  4, 4, 4, 4, 4, 4, 5, 4,   // 32-47
    4,  0,  0,  0,  0,  0,  0,  0,  0, 0, 0, 0, 0, 0, 0, 0,   // 48-63
    2};

const char* const TYPE_NAMES[] = {"UNKNOWN",         "AUDIO",           "VIDEO",          "IMAGE",
                                  "FOLDER",          "PLAYLIST",        "PLAYLIST_FOLDER", "AUDIO_FOLDER",
                                  "VIDEO_FOLDER",    "IMAGE_FOLDER",    "DYNAMIC_PLAYLIST", "PODCAST_FOLDER",
                                  "SELECTCONTROL",   "ARTIST_FOLDER",   "ALBUM_FOLDER",   "TITLE_FOLDER",
                                  "GENRE_FOLDER",    "COMPOSER_FOLDER", "AUDIOBOOK_FOLDER", "NOTPLAYABLE_FOLDER"};

const char* const KEY_UNKNOWN_ARTIST = "filterCriteria.unknownArtist";
const char* const KEY_UNKNOWN_ALBUM = "filterCriteria.unknownAlbum";
const char* const KEY_UNKNOWN_GENRE = "filterCriteria.unknownGenre";
const char* const KEY_VARIOUS_ARTISTS = "filterCriteria.variousArtists";

// Index 0 means no such item and stays id 0, which applyAlbumArtistTexts tests for. Otherwise the
// low 4 bits hold the type: album 5 is (5 + 16) * 16 + 2 = 338. The index is widened first, so a
// large one does not overflow.
int64_t categoryId(int32_t index, int32_t type)
{
    return index == 0 ? 0 : (static_cast<int64_t>(index) + CATEGORY_BASE) * 16 + type;
}

bool isEmpty(const TextPtr& text) { return !text || text->empty(); }

TextPtr text(const char* value) { return TextPtr(new std::string(value)); }

// The key that replaces a category folder's texts whatever they are.
const char* categoryKey(int32_t kind)
{
    switch (kind) {
    case 16: return "filterCriteria.playlists";
    case 17: return "filterCriteria.artists";
    case 18: return "filterCriteria.albums";
    case 19: return "filterCriteria.songs";
    case 20: return "filterCriteria.podcasts";
    case 21: return "filterCriteria.genres";
    case 22: return "filterCriteria.composers";
    case 23: return "filterCriteria.audiobooks";
    case 24: return "filterCriteria.videos";
    case 29: return "filterCriteria.itunesUs";
    default: return nullptr;
    }
}

// The key that stands for the missing name of a nameless entry.
const char* namelessKey(int32_t kind)
{
    switch (kind) {
    case 33: return KEY_UNKNOWN_ARTIST;
    case 34: return KEY_UNKNOWN_ALBUM;
    case 36: return "filterCriteria.unknownPodcast";
    case 37: return KEY_UNKNOWN_GENRE;
    case 39: return "filterCriteria.unknownAudiobook";
    default: return nullptr;
    }
}

// A wrong type is only logged; the index is decoded all the same. Id 338 read as an artist logs
// $152 and still gives 5.
int32_t decodeAs(qrn::media::common::Loggable& logger, int64_t id, int32_t type, const char* what)
{
    if (entryTypeOf(id) != type) {
        logger.log("  entryutil WARN: attempting to use $%llx as %s", static_cast<unsigned long long>(id), what);
    }
    return entryIndexOf(id);
}

ListEntryPtr categoryEntry(int64_t id, const char* key, int32_t type)
{
    ListEntryPtr entry(new ListEntry);
    entry->entryId = id;
    entry->name = text(key);
    entry->title = text(key);
    entry->type = type;
    entry->flags = LIST_FLAG_TEXT_KEY;
    return entry;
}

// The fields every entry record starts with.
struct RecordHead {
    int32_t flags = 0;
    int64_t id = 0;
    TextPtr name;
    TextPtr title;
    int32_t ms = 0;
};

// The order of the reads is the record's layout, so they cannot be swapped. The album and artist
// block, if the flags announce one, comes straight after and is left to the caller.
RecordHead readHead(RpcBuffer& buffer)
{
    RecordHead head;
    head.flags = buffer.getInt();
    head.id = buffer.getInt64();
    head.name = readRecordString(buffer);
    head.title = readRecordString(buffer);
    head.ms = buffer.getInt();
    return head;
}

// Call only when the flags have erf_AlbumArtist, since otherwise these reads would eat the fields
// that follow. Missing names are filled in later by applyAlbumArtistTexts.
SmartPtr<ListEntryDetails> readAlbumArtist(RpcBuffer& buffer)
{
    SmartPtr<ListEntryDetails> details(new ListEntryDetails);
    details->album = readRecordString(buffer);
    details->albumId = entryIdFromAlbum(buffer.getInt());
    details->artist = readRecordString(buffer);
    details->artistId = entryIdFromArtist(buffer.getInt());
    details->coverArt = readCoverArtLocator(buffer);
    return details;
}

// Step 5 of the list-entry rules: a songs or videos title makes a folder.
void applyTitleCategory(const TextPtr& title, int32_t& type, int32_t& flags)
{
    int32_t kind = 0;
    // Texts that already carry the key flag keep their type. Otherwise a title of
    // filterCriteria.songs gives kind 19 and so type 15, and filterCriteria.videos gives kind 24
    // and type 8.
    if ((flags & LIST_FLAG_TEXT_KEY) == 0 && title && categoryKindOfTitle(*title, kind)) {
        type = listEntryTypeOf(kind);
        flags |= LIST_FLAG_TEXT_KEY;
    }
}

ListEntryPtr entryFromHead(const RecordHead& head, int32_t type)
{
    ListEntryPtr entry(new ListEntry);
    entry->type = type;
    entry->entryId = head.id;
    entry->name = head.name;
    entry->title = head.title;
    entry->duration = ListEntry::durationOf(head.ms);
    entry->flags = readabilityFlagsOf(head.flags);
    return entry;
}

}

int64_t entryIdFromArtist(int32_t index) { return categoryId(index, 1); }
int64_t entryIdFromAlbum(int32_t index) { return categoryId(index, 2); }
int64_t entryIdFromGenre(int32_t index) { return categoryId(index, 3); }
int64_t entryIdFromPlaylist(int32_t index) { return categoryId(index, 4); }

int32_t entryTypeOf(int64_t id) { return static_cast<int32_t>(id & 0xF); }

// Unsigned, so that an id from the HMI near INT64_MIN cannot overflow: the
// index is the low 32 bits of (id - 256) / 16 either way.
int32_t entryIndexOf(int64_t id)
{
    // Undoes categoryId: 338 gives (338 - 256) >> 4 = 5, the type bits being shifted out. Id 0 has
    // no index behind it and gives -16, not 0.
    return static_cast<int32_t>(static_cast<uint32_t>((static_cast<uint64_t>(id) - 256u) >> 4));
}

int32_t artistFromEntryId(qrn::media::common::Loggable& logger, int64_t id) { return decodeAs(logger, id, 1, "artist"); }
int32_t albumFromEntryId(qrn::media::common::Loggable& logger, int64_t id) { return decodeAs(logger, id, 2, "album"); }
int32_t genreFromEntryId(qrn::media::common::Loggable& logger, int64_t id) { return decodeAs(logger, id, 3, "genre"); }
int32_t playlistFromEntryId(qrn::media::common::Loggable& logger, int64_t id)
{
    return decodeAs(logger, id, 4, "playlist");
}

int32_t listEntryTypeOf(int32_t kind)
{
    // Only the low byte is the kind, so a whole flags word can be passed: 0x821 gives kind 33 and
    // type 13. The mask also rules out a negative table index.
    const int32_t k = kind & 0xFF;
    return k > LAST_KIND ? 0 : LIST_TYPES[k];
}

// Differs from listEntryTypeOf in three kinds: 6 gives 22 and not 4, 7 gives 21 and not 5, 64
// gives 4 and not 2.
int32_t networkEntryTypeOf(int32_t kind)
{
    switch (kind & 0xFF) {
    case 6: return 22;
    case 7: return 21;
    case 64: return 4;
    default: return listEntryTypeOf(kind);
    }
}

int32_t readabilityFlagsOf(int32_t recordFlags)
{
    // The highest bit wins, so 0x700 gives 8 alone. None of the results overlaps
    // LIST_FLAG_TEXT_KEY, which is added later with an or.
    if (recordFlags & erf_Readable3) {
        return 8;
    }
    if (recordFlags & erf_Readable2) {
        return 4;
    }
    return (recordFlags & erf_Readable1) ? 2 : 0;
}

const char* listEntryTypeName(int32_t type)
{
    return type >= 0 && type < 20 ? TYPE_NAMES[type] : "?";
}

bool categoryKindOfTitle(const std::string& title, int32_t& kind)
{
    if (title == "filterCriteria.songs") {
        kind = 19;
        return true;
    }
    if (title == "filterCriteria.videos") {
        kind = 24;
        return true;
    }
    return false;
}

// A category folder has both texts replaced, a nameless kind only when its title is missing (its
// name is then overwritten too), and other kinds get a missing title from the name. Title is not
// null afterwards in any of these cases.
void applyCategoryTexts(int32_t kind, TextPtr& title, TextPtr& name, int32_t& flags)
{
    const int32_t k = kind & 0xFF;
    if (const char* key = categoryKey(k)) {
        title = text(key);
        name = text(key);
        flags |= LIST_FLAG_TEXT_KEY;
    } else if (const char* key = namelessKey(k)) {
        if (isEmpty(title)) {
            title = text(key);
            name = text(key);
            flags |= LIST_FLAG_TEXT_KEY;
        }
    } else if (isEmpty(title)) {
        title = TextPtr(new std::string(name ? *name : std::string()));
    }
}

void applyAlbumArtistTexts(int64_t albumId, TextPtr& album, int64_t artistId, TextPtr& artist)
{
    if (albumId == 0) {
        return;
    }
    if (isEmpty(album)) {
        album = text(KEY_UNKNOWN_ALBUM);
    }
    // With an album but no artist id, the artist text is replaced even if one came. Album id 338
    // with an empty name and artist id 0 gives unknownAlbum and variousArtists.
    if (artistId == 0) {
        artist = text(KEY_VARIOUS_ARTISTS);
    } else if (isEmpty(artist)) {
        artist = text(KEY_UNKNOWN_ARTIST);
    }
}

// Makes an artist or album entry name itself in its details. It takes the title, so the title must
// be settled first. Details already read from the record are kept, and only the entry's own half
// is overwritten.
void attachEntryDetails(ListEntry& entry)
{
    const int32_t type = entryTypeOf(entry.entryId);
    if (type != 1 && type != 2) {
        return;
    }
    if (!entry.details) {
        entry.details.reset(new ListEntryDetails);
    }
    if (type == 1) {
        entry.details->artist = entry.title;
        entry.details->artistId = entry.entryId;
    } else {
        entry.details->album = entry.title;
        entry.details->albumId = entry.entryId;
    }
}

TextPtr readRecordString(RpcBuffer& buffer) { return TextPtr(new std::string(buffer.getString())); }

SmartPtr<ResourceLocator> readCoverArtLocator(RpcBuffer& buffer)
{
    const std::string cover = buffer.getString();
    if (cover.empty()) {
        return SmartPtr<ResourceLocator>();
    }
    SmartPtr<ResourceLocator> locator(new ResourceLocator);
    locator->locator = TextPtr(new std::string(cover));
    return locator;
}

ListEntryPtr makeRootEntry()
{
    ListEntryPtr entry(new ListEntry);
    entry->name = text("");
    entry->title = text("");
    entry->type = ListEntry::FOLDER;
    return entry;
}

// Ids 1 to 5 are fixed menu ids. entryTypeOf would read 1 as an artist and 2 as an album, so these
// category entries must not go through attachEntryDetails.
ListEntryPtr makePlaylistsCategoryEntry()
{
    return categoryEntry(1, "filterCriteria.playlists", ListEntry::PLAYLIST_FOLDER);
}
ListEntryPtr makeArtistsCategoryEntry() { return categoryEntry(2, "filterCriteria.artists", ListEntry::ARTIST_FOLDER); }
ListEntryPtr makeAlbumsCategoryEntry() { return categoryEntry(3, "filterCriteria.albums", ListEntry::ALBUM_FOLDER); }
ListEntryPtr makeGenresCategoryEntry() { return categoryEntry(4, "filterCriteria.genres", ListEntry::GENRE_FOLDER); }
ListEntryPtr makeSongsCategoryEntry() { return categoryEntry(5, "filterCriteria.songs", ListEntry::TITLE_FOLDER); }

// A missing name becomes the unknown key for artist, album and genre ids. Other ids, playlists
// (type 4) and id 0 among them, get an empty name without the key flag.
ListEntryPtr makePathEntry(const char* name, int64_t id, int32_t type)
{
    ListEntryPtr entry(new ListEntry);
    entry->entryId = id;
    entry->type = type;
    if (name != nullptr && name[0] != '\0') {
        entry->name = text(name);
    } else {
        const char* key = nullptr;
        switch (entryTypeOf(id)) {
        case 1: key = KEY_UNKNOWN_ARTIST; break;
        case 2: key = KEY_UNKNOWN_ALBUM; break;
        case 3: key = KEY_UNKNOWN_GENRE; break;
        default: break;
        }
        entry->name = text(key ? key : "");
        entry->flags = key ? LIST_FLAG_TEXT_KEY : 0;
    }
    entry->title = text(entry->name->c_str());
    attachEntryDetails(*entry);
    return entry;
}

ListEntryPtr buildListEntry(RpcBuffer& buffer)
{
    const RecordHead head = readHead(buffer);
    ListEntryPtr entry = entryFromHead(head, listEntryTypeOf(head.flags));
    if (head.flags & erf_AlbumArtist) {
        entry->details = readAlbumArtist(buffer);
    }
    // Has to come before the title check below, since it may fill an empty title from the name: a
    // record of kind 0 named filterCriteria.songs without a title still becomes type 15.
    applyCategoryTexts(head.flags, entry->title, entry->name, entry->flags);
    if (entry->details) {
        applyAlbumArtistTexts(entry->details->albumId, entry->details->album, entry->details->artistId,
                              entry->details->artist);
    }
    applyTitleCategory(entry->title, entry->type, entry->flags);
    return entry;
}

ListEntryPtr buildDatabaseListEntry(RpcBuffer& buffer, int32_t kind, EntryIdEncoder encoder)
{
    RecordHead head = readHead(buffer);
    // The record carries a bare index in the low 32 bits, which the encoder turns into an entry
    // id: 5 with entryIdFromAlbum becomes 338. The encoder is called unchecked, so it must not be
    // null.
    head.id = encoder(static_cast<int32_t>(head.id & 0xFFFFFFFF));
    ListEntryPtr entry = entryFromHead(head, listEntryTypeOf(kind));
    if (head.flags & erf_AlbumArtist) {
        entry->details = readAlbumArtist(buffer);
    }
    applyCategoryTexts(kind, entry->title, entry->name, entry->flags);
    // Comes after the category texts, so that an unknown key in the title reaches the details, and
    // before the album and artist texts, which test the album id set here.
    attachEntryDetails(*entry);
    if (entry->details) {
        applyAlbumArtistTexts(entry->details->albumId, entry->details->album, entry->details->artistId,
                              entry->details->artist);
    }
    return entry;
}

int32_t boundedCount(const RpcBuffer& buffer, int32_t count, uint32_t recordBytes)
{
    // Counts whole records: 100 unread bytes at 18 each leave room for 5, so a count of 1000 is
    // cut to 5. The size is the divisor and must not be 0. A negative count becomes a huge
    // unsigned one and gives the room, so readEntryList checks the sign first.
    const uint32_t room = buffer.getRemaining() / recordBytes;
    return static_cast<uint32_t>(count) > room ? static_cast<int32_t>(room) : count;
}

// With a count of 0, keepEmpty decides between a null list and one holding a lone root folder of
// id -1. A negative count gives an empty list either way.
ListEntryList readEntryList(RpcBuffer& buffer, bool keepEmpty)
{
    const int32_t count = buffer.getInt();
    if (count == 0 && !keepEmpty) {
        return ListEntryList();
    }
    ListEntryList list(new std::vector<ListEntryPtr>);
    if (count > 0) {
        const int32_t n = boundedCount(buffer, count, MIN_ENTRY_RECORD_BYTES);
        for (int32_t i = 0; i < n; ++i) {
            list->push_back(buildListEntry(buffer));
        }
    } else if (count == 0) {
        ListEntryPtr root(new ListEntry);
        root->entryId = -1;
        root->title = text("");
        root->type = ListEntry::FOLDER;
        list->push_back(root);
    }
    if (!list->empty()) {
        // The first entry stands for the root, so its name is replaced whatever the record held;
        // its title stays.
        list->front()->name = text("/");
    }
    return list;
}

// Each call of named takes the next string from the buffer, so the names have to come outermost
// first and match the level. For dl_GenreArtistAlbumSongs three strings are read and the path is
// root, genres, genre i1, artist i2, album i3.
ListEntryList buildDatabasePath(RpcBuffer& names, const DatabaseBrowsePath& path)
{
    ListEntryList list(new std::vector<ListEntryPtr>);
    list->push_back(makeRootEntry());
    auto named = [&](int64_t id, int32_t kind) {
        const std::string name = names.getString();
        list->push_back(makePathEntry(name.c_str(), id, listEntryTypeOf(kind)));
    };
    const int32_t i1 = path.index1, i2 = path.index2, i3 = path.index3;
    switch (path.level) {
    case dl_AllArtists: list->push_back(makeArtistsCategoryEntry()); break;
    case dl_AllAlbums: list->push_back(makeAlbumsCategoryEntry()); break;
    case dl_AllGenres: list->push_back(makeGenresCategoryEntry()); break;
    case dl_ArtistAlbums:
        list->push_back(makeArtistsCategoryEntry());
        named(entryIdFromArtist(i1), 33);
        break;
    case dl_GenreArtists:
        list->push_back(makeGenresCategoryEntry());
        named(entryIdFromGenre(i1), 37);
        break;
    case dl_GenreArtistAlbums:
        list->push_back(makeGenresCategoryEntry());
        named(entryIdFromGenre(i1), 37);
        named(entryIdFromArtist(i2), 33);
        break;
    case dl_AllPlaylists: list->push_back(makePlaylistsCategoryEntry()); break;
    case dl_AllSongs: list->push_back(makeSongsCategoryEntry()); break;
    case dl_ArtistAlbumSongs:
        list->push_back(makeArtistsCategoryEntry());
        named(entryIdFromArtist(i1), 33);
        named(entryIdFromAlbum(i2), 34);
        break;
    case dl_AlbumSongs:
        list->push_back(makeAlbumsCategoryEntry());
        named(entryIdFromAlbum(i1), 34);
        break;
    case dl_GenreArtistAlbumSongs:
        list->push_back(makeGenresCategoryEntry());
        named(entryIdFromGenre(i1), 37);
        named(entryIdFromArtist(i2), 33);
        named(entryIdFromAlbum(i3), 34);
        break;
    case dl_PlaylistSongs:
        list->push_back(makePlaylistsCategoryEntry());
        named(entryIdFromPlaylist(i1), 32);
        break;
    default: break;
    }
    return list;
}

SmartPtr<EntryInfo> buildEntryInfo(RpcBuffer& buffer, bool detailed)
{
    const RecordHead head = readHead(buffer);
    SmartPtr<EntryInfo> info(new EntryInfo);
    info->type = listEntryTypeOf(head.flags);
    info->entryId = head.id;
    info->name = head.name;
    info->title = head.title;
    info->flags = readabilityFlagsOf(head.flags);
    if (head.flags & erf_AlbumArtist) {
        info->album = readRecordString(buffer);
        info->albumId = entryIdFromAlbum(buffer.getInt());
        info->artist = readRecordString(buffer);
        info->artistId = entryIdFromArtist(buffer.getInt());
        // The cover text is read and dropped to bring the position to the next field;
        // coverArtOfRecord is the reader that keeps it.
        buffer.getString();
    } else {
        info->album = text("");
        info->artist = text("");
    }
    if (detailed) {
        info->trackNumber = buffer.getInt();
        info->trackCount = buffer.getInt();
        info->genre = readRecordString(buffer);
        info->genreId = entryIdFromGenre(buffer.getInt());
        if (info->genreId != 0 && info->genre->empty()) {
            info->genre = text(KEY_UNKNOWN_GENRE);
        }
        info->year = readRecordString(buffer);
        info->comment = readRecordString(buffer);
        info->infoCode = buffer.getInt();
        info->bitrate = buffer.getInt();
        info->sampleRate = buffer.getInt();
    } else {
        info->genre = text("");
        info->year = text("");
        info->comment = text("");
        info->infoCode = 3;
        info->bitrate = 128000;
        info->sampleRate = 44100;
    }
    applyCategoryTexts(head.flags, info->title, info->name, info->flags);
    applyAlbumArtistTexts(info->albumId, info->album, info->artistId, info->artist);
    applyTitleCategory(info->title, info->type, info->flags);
    return info;
}

// Walks the same record as buildEntryInfo but keeps only the cover. The skipped reads mirror the
// long part there field by field, so a field added in one needs its read in the other, or the
// position ends inside the record.
SmartPtr<ResourceLocator> coverArtOfRecord(RpcBuffer& buffer, bool detailed)
{
    const RecordHead head = readHead(buffer);
    SmartPtr<ResourceLocator> cover;
    if (head.flags & erf_AlbumArtist) {
        cover = readAlbumArtist(buffer)->coverArt;
    }
    if (detailed) {
        buffer.getInt();
        buffer.getInt();
        buffer.getString();
        buffer.getInt();
        buffer.getString();
        buffer.getString();
        buffer.getInt();
        buffer.getInt();
        buffer.getInt();
    }
    return cover;
}

}}}}
