// The entry-id scheme and list-entry builders that every browser and media
// service shares: database category ids ((index + 16) * 16 + type), the
// database root menu's entries, the "filterCriteria." text keys that stand
// for category folders and missing names, and the readers that turn a device
// task's entry records into the HMI's list entries and track details. No
// state; called under the application mutex on whichever thread serves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/hmi/dsi/global/CharacterInfo.h"
#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/hmi/dsi/media/EntryInfo.h"
#include "app/hmi/dsi/media/ListEntry.h"
#include "common/ipc/RpcBuffer.h"
#include "common/types/SmartPtr.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class DatabaseBrowsePath;

typedef hmi::dsi::media::ListEntry ListEntry;
typedef hmi::dsi::media::ListEntryDetails ListEntryDetails;
typedef qrn::common::types::SmartPtr<ListEntry> ListEntryPtr;
typedef hmi::dsi::media::ListEntryList ListEntryList;
typedef hmi::dsi::global::CharacterInfoList CharacterInfoList;
typedef qrn::common::types::SmartPtr<std::string> TextPtr;
typedef int64_t (*EntryIdEncoder)(int32_t index);

// Bits of an entry record's flags word.
enum EntryRecordFlags : int32_t {
    erf_KindMask = 0xFF,
    erf_Readable1 = 0x100,
    erf_Readable2 = 0x200,
    erf_Readable3 = 0x400,
    erf_AlbumArtist = 0x800,
};

// ListEntry::flags bit: name and title are text keys.
const int32_t LIST_FLAG_TEXT_KEY = 0x10;
// The smallest entry record on the wire: flags, id, two empty texts, length.
const uint32_t MIN_ENTRY_RECORD_BYTES = 4 + 8 + 1 + 1 + 4;

int64_t entryIdFromArtist(int32_t index);
int64_t entryIdFromAlbum(int32_t index);
int64_t entryIdFromGenre(int32_t index);
int64_t entryIdFromPlaylist(int32_t index);
int32_t entryTypeOf(int64_t id);
int32_t entryIndexOf(int64_t id);
int32_t artistFromEntryId(qrn::media::common::Loggable& logger, int64_t id);
int32_t albumFromEntryId(qrn::media::common::Loggable& logger, int64_t id);
int32_t genreFromEntryId(qrn::media::common::Loggable& logger, int64_t id);
int32_t playlistFromEntryId(qrn::media::common::Loggable& logger, int64_t id);

int32_t listEntryTypeOf(int32_t kind);
int32_t networkEntryTypeOf(int32_t kind);
int32_t readabilityFlagsOf(int32_t recordFlags);
// The name of a ListEntryType for the list dumps; "?" from 20 on.
const char* listEntryTypeName(int32_t type);
bool categoryKindOfTitle(const std::string& title, int32_t& kind);
void applyCategoryTexts(int32_t kind, TextPtr& title, TextPtr& name, int32_t& flags);
void applyAlbumArtistTexts(int64_t albumId, TextPtr& album, int64_t artistId, TextPtr& artist);
void attachEntryDetails(ListEntry& entry);

TextPtr readRecordString(qrn::common::ipc::RpcBuffer& buffer);
qrn::common::types::SmartPtr<hmi::dsi::global::ResourceLocator> readCoverArtLocator(
    qrn::common::ipc::RpcBuffer& buffer);

ListEntryPtr makeRootEntry();
ListEntryPtr makePlaylistsCategoryEntry();
ListEntryPtr makeArtistsCategoryEntry();
ListEntryPtr makeAlbumsCategoryEntry();
ListEntryPtr makeGenresCategoryEntry();
ListEntryPtr makeSongsCategoryEntry();
ListEntryPtr makePathEntry(const char* text, int64_t id, int32_t type);
ListEntryPtr buildListEntry(qrn::common::ipc::RpcBuffer& buffer);
ListEntryPtr buildDatabaseListEntry(qrn::common::ipc::RpcBuffer& buffer, int32_t kind, EntryIdEncoder encoder);
// A count, then that many records; the count is cut to what the bytes can hold.
ListEntryList readEntryList(qrn::common::ipc::RpcBuffer& buffer, bool keepEmpty);
ListEntryList buildDatabasePath(qrn::common::ipc::RpcBuffer& names, const DatabaseBrowsePath& path);
qrn::common::types::SmartPtr<hmi::dsi::media::EntryInfo> buildEntryInfo(qrn::common::ipc::RpcBuffer& buffer,
                                                                         bool detailed);
qrn::common::types::SmartPtr<hmi::dsi::global::ResourceLocator> coverArtOfRecord(
    qrn::common::ipc::RpcBuffer& buffer, bool detailed);
// How many records of at least `recordBytes` the unread bytes can hold, at most `count`.
int32_t boundedCount(const qrn::common::ipc::RpcBuffer& buffer, int32_t count, uint32_t recordBytes);

}}}}
