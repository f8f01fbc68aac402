// The 64-bit ids by which the player and the application's browsers name
// browse entries and the current track. The two low bits give the kind:
// 1 a file or link of a folder or playlist (its position among the group's
// files and links in the low word, the group's id in the high word), 2 a
// folder or playlist (its item id), 3 a row of the partition database. A
// file's id changes when the files before it in its folder change.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace playlist {
class Group;
class Item;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {

typedef int64_t EntryId;

const uint32_t ENTRY_KIND_MASK = 3;
const uint32_t ENTRY_KIND_FILE = 1;
const uint32_t ENTRY_KIND_FOLDER = 2;
const uint32_t ENTRY_KIND_DATABASE = 3;

// Database rows: row × 4 + 3 (the row sign-extended); row 0 gives 0.
EntryId makeEntryId(int32_t row);
bool isDatabaseEntryId(EntryId id);
uint32_t rowOfEntryId(EntryId id);

// A Directory or Playlist item: id × 4 + 2; 0 for any other item.
EntryId makeFolderEntryId(const qrn::media::playlist::Item* item);
// The id of the group's child at the raw index: a folder id for a
// Directory or Playlist child, else the file form with the group's id.
EntryId getChildEntryId(const qrn::media::playlist::Group* group, uint32_t index);
// The raw index of the first child that is not Removed and has the id; -1
// when none.
int32_t indexOfEntryId(const qrn::media::playlist::Group* group, EntryId id);
qrn::media::playlist::Item* childByEntryId(const qrn::media::playlist::Group* group, EntryId id);

// Entry flags of a file's readability: 1 gives 0x100, 2 and 3 give 0x200.
int32_t readabilityFlags(uint32_t readability);

}}}}
