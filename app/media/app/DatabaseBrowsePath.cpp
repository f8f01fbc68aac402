/*
 * Moves a path through a fixed category tree as entries are chosen, and reads or writes it as four
 * integers. A path at no known level can only start at a root category; from a known level, the
 * table row holding that level decides which entry may follow and which index it fills.
 */
#include "app/media/app/DatabaseBrowsePath.h"

#include "app/hmi/dsi/media/ListEntry.h"
#include "app/media/app/EntryUtil.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace {

const int64_t MAX_CATEGORY_ID = 255;
const int8_t NO_STEP = -1;

// One root category: its list levels at depths 0 to 3 (-1 where the row is
// shorter) and the entry type chosen to step down to depths 1 to 3.
struct LevelRow {
    int8_t category;
    // Wider than the other columns because the song levels reach 261, which eight bits cannot
    // hold.
    int16_t levels[4];
    int8_t steps[3];
};

const LevelRow LEVEL_TREE[] = {
    {ListEntry::ARTIST_FOLDER, {1, 5, 258, -1}, {1, 2, NO_STEP}},
    {ListEntry::ALBUM_FOLDER, {2, 259, -1, -1}, {2, NO_STEP, NO_STEP}},
    {ListEntry::GENRE_FOLDER, {3, 6, 7, 260}, {3, 1, 2}},
    {ListEntry::TITLE_FOLDER, {257, -1, -1, -1}, {NO_STEP, NO_STEP, NO_STEP}},
    {ListEntry::PLAYLIST_FOLDER, {8, 261, -1, -1}, {4, NO_STEP, NO_STEP}},
};

}

bool DatabaseBrowsePath::fromCategory(int32_t categoryType, int64_t id)
{
    if (id > MAX_CATEGORY_ID) {
        return false;
    }
    int32_t newLevel = dl_None;
    switch (categoryType) {
    case ListEntry::PLAYLIST_FOLDER: newLevel = dl_AllPlaylists; break;
    case ListEntry::ARTIST_FOLDER: newLevel = dl_AllArtists; break;
    case ListEntry::ALBUM_FOLDER: newLevel = dl_AllAlbums; break;
    case ListEntry::TITLE_FOLDER: newLevel = dl_AllSongs; break;
    case ListEntry::GENRE_FOLDER: newLevel = dl_AllGenres; break;
    default: return false;
    }
    *this = DatabaseBrowsePath(newLevel, 0, 0, 0);
    return true;
}

// Level codes are unique across the table, so the current level alone gives row and depth. At
// level 5 (depth 1 of the artist row) an album id has step type 2, so target is 2: level becomes
// 258, index2 takes the album and index1 keeps the artist.
bool DatabaseBrowsePath::descend(int32_t entryType, int64_t id)
{
    const LevelRow* row = nullptr;
    int depth = 0;
    for (const LevelRow& r : LEVEL_TREE) {
        for (int d = 0; d < 4 && !row; ++d) {
            if (r.levels[d] == level) {
                row = &r;
                depth = d;
            }
        }
        if (row) {
            break;
        }
    }
    if (!row) {
        return fromCategory(entryType, id);
    }
    if (id <= MAX_CATEGORY_ID && entryType == row->category) {
        level = row->levels[0];
        return true;
    }
    const int32_t type = entryTypeOf(id);
    int target = 0;
    for (int d = 1; d <= 3 && target == 0; ++d) {
        if (row->steps[d - 1] == type) {
            target = d;
        }
    }
    // Only one level further down is allowed, since a deeper jump would leave an index in between
    // unchosen. Anything else must pass as a root category.
    if (target == 0 || target > depth + 1) {
        return fromCategory(entryType, id);
    }
    level = row->levels[target];
    int32_t* indexes[] = {&index1, &index2, &index3};
    *indexes[target - 1] = entryIndexOf(id);
    return true;
}

void DatabaseBrowsePath::serialize(qrn::common::ipc::RpcBuffer& buffer) const
{
    buffer.storeInt(level);
    buffer.storeInt(index1);
    buffer.storeInt(index2);
    buffer.storeInt(index3);
}

// Must read in the order serialize writes: level first, then the three indexes.
void DatabaseBrowsePath::deserialize(qrn::common::ipc::RpcBuffer& buffer)
{
    level = buffer.getInt();
    index1 = buffer.getInt();
    index2 = buffer.getInt();
    index3 = buffer.getInt();
}

}}}}
