// Ties one play tree to its reader and its ordering of names. Every walk
// asks the context to read a group just before it looks at the children:
// folders are listed through the reader, ordered (folders, playlists, then
// files, each by the sort predicate) and merged with what was known before;
// playlists are parsed and their nested playlists flattened. The context
// resolves the paths written in playlists within its own tree, walks the
// folders in pre-order, and gives memory back by unloading groups that
// nothing refers to. Owned by a partition; holds the root referenced.
// Nothing is locked here: the player's schedule keeps its threads apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace media { namespace playlist {

class Directory;
class Group;
class Item;
class Playlist;
class SortPredicate;
class TreeReader;

class TreeContext {
public:
    TreeContext(TreeReader& reader, SortPredicate& predicate, Directory* root);

    TreeContext(const TreeContext&) = delete;
    TreeContext& operator=(const TreeContext&) = delete;

    TreeReader& getReader() const { return *m_Reader; }
    SortPredicate& getSortPredicate() const { return *m_SortPredicate; }
    Directory* getRoot() const;

    // Reads a folder or a playlist that is due; other items are ignored.
    void read(Item* item);
    // Lists an Unread or Restored folder and merges the listing into its
    // children; a failing reader leaves the folder unchanged and throws on.
    void readDirectory(Directory& directory);
    // Reads an Unread playlist and replaces its playlist links by their
    // content, at most Playlist::MaxEntries entries. Throws nothing: a
    // playlist that fails to read is left empty.
    void readPlaylist(Playlist& playlist);

    Item* getChildByName(Group* group, const std::string& name);
    // The item that a playlist path names within this tree, or null. Network
    // locations, paths outside the tree and paths that do not lead to an
    // item give null. The path is consumed.
    Item* resolvePath(Group* base, std::string& path);
    // The id path lists ids from the target up to the top-most last. Null
    // when a step is missing or not of the wanted kind. Consumed.
    Directory* findDirectoryByIdPath(Directory* start, std::vector<uint32_t>& idPath);
    Group* findGroupByIdPath(Group* start, std::vector<uint32_t>& idPath);

    // Folders of the subtree of `stop` in depth-first pre-order.
    Group* findNextGroup(Group* group, Group* stop);
    Group* findPreviousGroup(Group* group, Group* stop);
    Group* findLastDirectory(Group* group);

    // Unloads an idle group whose children are all unread; true on success.
    bool tryToTurnGroupUnread(Group* group);
    // Unloads idle groups, the largest idle subtrees first, until `wanted`
    // items are given back or nothing more can go; returns the count.
    uint32_t unloadIdleGroups(Group* root, uint32_t wanted);

private:
    void sortItems(std::vector<Item*>& items);
    // Negative when a goes first: rank (folder, playlist, other), then name.
    int compareItems(const Item* a, const Item* b);
    bool mergeChildren(Directory& directory, std::vector<Item*>& fresh);
    void expandPlaylist(Playlist& playlist, std::vector<Playlist*>& open);
    Item* resolveRelativePath(Group* current, std::string& path);
    template <typename Wanted>
    Wanted* findByIdPath(Group* start, std::vector<uint32_t>& idPath, uint16_t mask);

    TreeReader* m_Reader;
    SortPredicate* m_SortPredicate;
    ItemRef m_Root;
};

}}}
