/*
 * Loads the folders and playlists of a play tree on demand, finds items in it and gives memory
 * back. The lookups and walks call read on a group before they look for its children, and read
 * does nothing once the group's status shows that it was loaded. A folder's listing is sorted and
 * merged into the children it already has; a playlist's entries are flattened, which resolves
 * links through the same path lookup and may load further folders on the way. Unloading runs the
 * other way, from the deepest groups upward.
 */
#include "lib/media/playlist/TreeContext.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "lib/media/common/Loggable.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/Playlist.h"
#include "lib/media/playlist/PlaylistLink.h"
#include "lib/media/playlist/SortPredicate.h"
#include "lib/media/playlist/TreeReader.h"

namespace qrn { namespace media { namespace playlist {

namespace {

// Nested playlists are flattened with a fixed stack; deeper links are lost.
const int kMaxPlaylistNesting = 20;

int rankOf(const Item* item)
{
    switch (item->getKind()) {
    case Item::KindDirectory:
        return 0;
    case Item::KindPlaylist:
        return 1;
    default:
        return 2;
    }
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool isNetworkLocation(const std::string& path)
{
    return startsWith(path, "http:") || startsWith(path, "https:") || startsWith(path, "mms:") ||
           startsWith(path, "ftp:");
}

// Takes "file:" URLs and drive letters ("C:", "C|") off a playlist path.
void stripSchemeAndDrive(std::string& path)
{
    if (path.size() > 4 && startsWith(path, "file:")) {
        path.erase(0, 5);
        path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
        if (path.size() >= 3 && path[1] == '|' && path[2] == '/') {
            path.erase(0, 2);
        }
    }
    if (path.size() >= 2 && path[1] == ':') {
        path.erase(0, 2);
    }
}

}

TreeContext::TreeContext(TreeReader& reader, SortPredicate& predicate, Directory* root)
    : m_Reader(&reader), m_SortPredicate(&predicate), m_Root(root)
{
}

Directory* TreeContext::getRoot() const
{
    return static_cast<Directory*>(m_Root.get());
}

void TreeContext::read(Item* item)
{
    if (item == nullptr) {
        return;
    }
    if (item->getKind() == Item::KindDirectory) {
        readDirectory(*static_cast<Directory*>(item));
    } else if (item->getKind() == Item::KindPlaylist) {
        readPlaylist(*static_cast<Playlist*>(item));
    }
}

int TreeContext::compareItems(const Item* a, const Item* b)
{
    int ra = rankOf(a);
    int rb = rankOf(b);
    if (ra != rb) {
        return ra - rb;
    }
    return m_SortPredicate->compare(a->getName(), b->getName());
}

void TreeContext::sortItems(std::vector<Item*>& items)
{
    std::sort(items.begin(), items.end(), [this](const Item* a, const Item* b) { return compareItems(a, b) < 0; });
}

void TreeContext::readDirectory(Directory& directory)
{
    // The earlier status is kept because it decides the final one: a first read ends as Read,
    // while a restored folder is compared with the medium and ends as Changed or Synchronized.
    uint8_t status = directory.getStatus();
    if (status != Item::Unread && status != Item::Restored) {
        return;
    }
    std::vector<Item*> fresh;
    try {
        m_Reader->readDirectory(directory, fresh);
    } catch (...) {
        // Until the merge no group owns the new items, so a reader that throws midway leaves them
        // to be deleted here.
        for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
            delete *it;
        }
        throw;
    }
    sortItems(fresh);
    // The merge walks two sorted lists in step, so the sort comes first. It also checks the
    // directory for Restored, so the status may only be set afterwards, and the counts are taken
    // from the merged children.
    bool changed = mergeChildren(directory, fresh);
    directory.updatePlayableCounts();
    if (status == Item::Unread) {
        directory.setStatus(Item::Read);
    } else {
        directory.setStatus(changed ? Item::Changed : Item::Synchronized);
    }
}

// Both lists are in child order. Children no longer listed stay (Removed
// when the folder came from the database) so that references to them keep
// working; listed items that are already children are dropped.
bool TreeContext::mergeChildren(Directory& directory, std::vector<Item*>& fresh)
{
    const bool restored = directory.getStatus() == Item::Restored;
    std::vector<Item*>& current = directory.m_Children;
    std::vector<Item*> merged;
    std::vector<Item*> dropped;
    merged.reserve(current.size() + fresh.size());
    bool changed = false;
    size_t i = 0;
    size_t j = 0;
    while (i < current.size() || j < fresh.size()) {
        // An exhausted list counts as sorting last, so the rest of the other is taken over. With
        // the children A, C and a listing of B, C, A stays as vanished, B is inserted, and the old
        // C is kept while its new twin is dropped; the result is A, B, C and counts as changed.
        int order = i == current.size() ? 1 : (j == fresh.size() ? -1 : compareItems(current[i], fresh[j]));
        if (order < 0) {
            Item* vanished = current[i++];
            if (restored) {
                vanished->setStatus(Item::Removed);
            }
            merged.push_back(vanished);
            changed = true;
        } else if (order > 0) {
            merged.push_back(fresh[j++]);
            changed = true;
        } else {
            merged.push_back(current[i++]);
            dropped.push_back(fresh[j++]);
        }
    }
    current.swap(merged);
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        delete *it;
    }
    return changed;
}

void TreeContext::readPlaylist(Playlist& playlist)
{
    if (playlist.getStatus() != Item::Unread) {
        return;
    }
    std::vector<Playlist*> open;
    try {
        m_Reader->readPlaylist(playlist, *this);
        expandPlaylist(playlist, open);
    } catch (const std::exception& e) {
        // A playlist that cannot be read whole reads as empty, and so does
        // every nested one that was being expanded with it.
        Playlist::logger().logLevel(4, "playlist \"%s\": %s", playlist.getPath().c_str(), e.what());
        // The outermost playlist is not put on the list during the expansion, so it is added here
        // to be emptied with the others. Setting Read after the unload keeps later calls of read
        // from trying the broken playlist again.
        open.push_back(&playlist);
        for (Playlist* broken : open) {
            broken->unload();
            broken->setStatus(Item::Read);
        }
    }
}

// Walks the playlist and every playlist it names, depth first, and puts the
// content of each nested playlist in place of its link. A playlist already
// on the stack (a cycle) or beyond the nesting limit loses the link. Each
// playlist's entries are rebuilt in one pass into a new list, and no list
// grows beyond Playlist::MaxEntries, so the work is linear in what is kept.
// `open` lists the nested playlists still being expanded.
void TreeContext::expandPlaylist(Playlist& playlist, std::vector<Playlist*>& open)
{
    struct Frame {
        Playlist* playlist;
        uint32_t index;
        std::vector<PlaylistEntry> kept;
    };
    const size_t limit = Playlist::MaxEntries;
    std::vector<Frame> stack;
    // The nesting check below keeps the stack within this reserve, so pushing a frame does not
    // move the others.
    stack.reserve(kMaxPlaylistNesting);
    stack.push_back(Frame{&playlist, 0, {}});
    bool capped = false;
    while (!stack.empty()) {
        Frame& top = stack.back();
        Playlist& current = *top.playlist;
        // A frame is finished when its entries are used up or its new list is full; entries still
        // unvisited in the second case mean that something was left out.
        if (top.index >= current.getEntryCount() || top.kept.size() >= limit) {
            capped = capped || top.index < current.getEntryCount();
            current.takeEntries(top.kept);
            current.setStatus(Item::Read);
            stack.pop_back();
            // A finished nested playlist leaves the open list, so a later failure elsewhere does
            // not empty it. The outermost one is not in that list, hence the comparison.
            if (!open.empty() && open.back() == &current) {
                open.pop_back();
            }
            if (!stack.empty()) {
                Frame& outer = stack.back();
                // The call stands left of the || so that the content is appended even if capped is
                // already set.
                capped = !outer.playlist->appendContentOf(current, outer.kept, limit) || capped;
                // The outer frame's index stayed on the link while the nested playlist was
                // expanded; only now does it move past it.
                ++outer.index;
            }
            continue;
        }
        const PlaylistEntry& entry = current.getEntry(top.index);
        Item* item = entry.getItem();
        if (item->getStatus() == Item::Removed || item->isGroup()) {
            ++top.index;
            continue;
        }
        PlaylistLink* link = item->getKind() == Item::KindLink ? dynamic_cast<PlaylistLink*>(item) : nullptr;
        if (link == nullptr) {
            top.kept.push_back(entry);
            ++top.index;
            continue;
        }
        // A copy is needed because resolvePath consumes the string it is given. Relative targets
        // start from the folder that holds the current playlist, not from the outermost one.
        std::string target = link->getTarget();
        Item* found = resolvePath(current.getParent(), target);
        Playlist* nested = found != nullptr && found->getKind() == Item::KindPlaylist ? static_cast<Playlist*>(found)
                                                                                     : nullptr;
        bool onStack = false;
        for (const Frame& frame : stack) {
            onStack = onStack || frame.playlist == nested;
        }
        // If A names B and B names A, the link in B finds A on the stack and is dropped. The
        // outermost playlist takes one of the 20 places, so at most 19 can be open below it.
        if (nested == nullptr || stack.size() == static_cast<size_t>(kMaxPlaylistNesting) || onStack) {
            ++top.index;
            continue;
        }
        // This one is already expanded, so its entries are copied at once; a playlist named twice
        // is thus read only once.
        if (nested->getStatus() != Item::Unread) {
            capped = !current.appendContentOf(*nested, top.kept, limit) || capped;
            ++top.index;
            continue;
        }
        // Listed before the read, so that the handler in readPlaylist also empties this playlist
        // if the reader throws.
        open.push_back(nested);
        m_Reader->readPlaylist(*nested, *this);
        stack.push_back(Frame{nested, 0, {}});
    }
    if (capped) {
        Playlist::logger().logLevel(4, "playlist \"%s\": more than %u entries, the rest is left out",
                                    playlist.getPath().c_str(), Playlist::MaxEntries);
    }
}

Item* TreeContext::getChildByName(Group* group, const std::string& name)
{
    if (group == nullptr) {
        return nullptr;
    }
    read(group);
    return group->getByName(name, *m_SortPredicate);
}

Item* TreeContext::resolvePath(Group* base, std::string& path)
{
    // The path is changed in place, first by stripping and then component by component, so the
    // caller cannot use it afterwards. A leading slash or backslash starts at the root, anything
    // else at base.
    if (isNetworkLocation(path)) {
        return nullptr;
    }
    stripSchemeAndDrive(path);
    if (path.empty()) {
        return nullptr;
    }
    Group* start = path[0] == '/' || path[0] == '\\' ? getRoot() : base;
    return resolveRelativePath(start, path);
}

Item* TreeContext::resolveRelativePath(Group* current, std::string& path)
{
    // Takes one component off the front per pass. From the folder Pop, "../Rock/a.mp3" goes up to
    // the parent, down into Rock and looks up a.mp3 there. Components before the last must be
    // directories; the last may be an item of another kind.
    for (;;) {
        std::string::size_type separator = path.find_first_of("/\\");
        if (separator == std::string::npos) {
            return current != nullptr ? getChildByName(current, path) : nullptr;
        }
        std::string component = path.substr(0, separator);
        path.erase(0, separator + 1);
        // Doubled separators and the leading one of an absolute path give empty components, which
        // stay in the same folder.
        if (component.empty() || component == ".") {
            continue;
        }
        if (current == nullptr) {
            return nullptr;
        }
        if (component == "..") {
            current = current->getParent();
            if (current == nullptr) {
                return nullptr;
            }
            continue;
        }
        Item* child = getChildByName(current, component);
        if (child == nullptr) {
            // An unknown component that begins with a percent sign is skipped, and the next one is
            // looked up in the same folder.
            if (component[0] == '%') {
                continue;
            }
            return nullptr;
        }
        if (child->getKind() != Item::KindDirectory) {
            return nullptr;
        }
        current = static_cast<Group*>(child);
    }
}

// The ids are consumed from the back, the outermost first. With a start of id 7 and the path {12,
// 9, 7}, the 7 is dropped as the start itself, 9 is looked up in it and 12 in that. An empty path
// yields the start. The mask check has to precede the cast, since an id may also belong to an item
// that is not a group.
template <typename Wanted>
Wanted* TreeContext::findByIdPath(Group* start, std::vector<uint32_t>& idPath, uint16_t mask)
{
    if (start == nullptr) {
        return nullptr;
    }
    if (!idPath.empty() && idPath.back() == start->getId()) {
        idPath.pop_back();
    }
    Group* current = start;
    while (!idPath.empty()) {
        read(current);
        Item* child = current->getById(idPath.back());
        idPath.pop_back();
        if (child == nullptr || !Group::admits(mask, child)) {
            return nullptr;
        }
        current = static_cast<Group*>(child);
    }
    return static_cast<Wanted*>(current);
}

Directory* TreeContext::findDirectoryByIdPath(Directory* start, std::vector<uint32_t>& idPath)
{
    return findByIdPath<Directory>(start, idPath, Group::MaskDirectories);
}

Group* TreeContext::findGroupByIdPath(Group* start, std::vector<uint32_t>& idPath)
{
    return findByIdPath<Group>(start, idPath, Group::MaskDirectories | 0x0800);
}

// Steps through the folders in pre-order: with A (holding A1) and B below the root, the calls give
// A, A1, B and then null. Children are tried before stop is compared, so a walk begun at stop
// covers its subtree and does not leave it.
Group* TreeContext::findNextGroup(Group* group, Group* stop)
{
    if (group == nullptr) {
        return nullptr;
    }
    read(group);
    int32_t first = group->first(Group::MaskVisibleDirectories);
    if (first != Group::nil) {
        return static_cast<Group*>(group->getChild(first));
    }
    for (;;) {
        Group* parent = group->getParent();
        if (group == stop || parent == nullptr) {
            return nullptr;
        }
        // The position is looked up among all children, because the group itself may not pass the
        // filter for visible directories used for its sibling.
        int32_t x = parent->indexOf(Group::MaskAll, group);
        QRN_PLAYTREE_ASSERT(x != Group::nil, "x != Group::nil");
        int32_t next = parent->next(Group::MaskVisibleDirectories, x);
        if (next != Group::nil) {
            return static_cast<Group*>(parent->getChild(next));
        }
        group = parent;
        read(group);
    }
}

// The reverse of findNextGroup: from B it gives A1, then A, then the root. A first child is
// preceded by its parent, so stop itself can be returned; the call after that yields null.
Group* TreeContext::findPreviousGroup(Group* group, Group* stop)
{
    if (group == nullptr || group == stop || group->getParent() == nullptr) {
        return nullptr;
    }
    Group* parent = group->getParent();
    int32_t x = parent->indexOf(Group::MaskAll, group);
    QRN_PLAYTREE_ASSERT(x != Group::nil, "x != Group::nil");
    int32_t previous = parent->previous(Group::MaskVisibleDirectories, x);
    if (previous == Group::nil) {
        return parent;
    }
    return findLastDirectory(static_cast<Group*>(parent->getChild(previous)));
}

Group* TreeContext::findLastDirectory(Group* group)
{
    while (group != nullptr) {
        // Each level is read before its last folder is looked up, otherwise an unread folder would
        // pass for the deepest one.
        read(group);
        int32_t last = group->last(Group::MaskVisibleDirectories);
        if (last == Group::nil) {
            return group;
        }
        group = static_cast<Group*>(group->getChild(last));
    }
    return nullptr;
}

bool TreeContext::tryToTurnGroupUnread(Group* group)
{
    if (group == nullptr || group->getNumberOfUsedDescendants() != 0) {
        return false;
    }
    uint32_t n = group->getNumItems();
    for (uint32_t i = 0; i < n; ++i) {
        Item* child = group->getChild(i);
        if (child == nullptr) {
            break;
        }
        if (child->getStatus() == Item::Unread) {
            continue;
        }
        if (child->isGroup()) {
            // The tree is unloaded bottom-up: a loaded group below is a bug.
            qrn::media::common::Loggable::logStatic("tryToTurnGroupUnread(%s): group item \"%s\" isn't unread",
                                                    group->getPath().c_str(), child->getName().c_str());
            QRN_PLAYTREE_ASSERT(false, "child->getStatus() == Unread");
        }
        // A child that stays loaded ends the loop early; whether the group itself can go is then
        // left to its own tryUnload, whose answer is returned.
        child->tryUnload();
        if (child->getStatus() != Item::Unread) {
            break;
        }
    }
    return group->tryUnload();
}

uint32_t TreeContext::unloadIdleGroups(Group* root, uint32_t wanted)
{
    const uint32_t start = root->getNumberOfDescendants();
    for (;;) {
        uint32_t now = root->getNumberOfDescendants();
        uint32_t given = start - now;
        // Stops when everything left is in use or enough was given back. With 500 descendants at
        // the start and 100 wanted, it goes on until 400 or fewer remain; whole groups are
        // unloaded, so more than wanted may go.
        if (root->getNumberOfUsedDescendants() >= static_cast<int>(now) || given >= wanted) {
            return given;
        }
        Group* group = root;
        for (;;) {
            Group* best = nullptr;
            int64_t bestIdle = 0;
            uint32_t n = group->getNumItems();
            for (uint32_t i = 0; i < n; ++i) {
                Item* child = group->getChild(i);
                if (!Group::admits(Group::MaskReadGroups, child)) {
                    continue;
                }
                Group* candidate = static_cast<Group*>(child);
                int64_t idle = static_cast<int64_t>(candidate->getNumberOfDescendants()) -
                               candidate->getNumberOfUsedDescendants();
                // Follows the child with the most unused descendants: 40 with 10 in use (30 idle)
                // wins over 25 with none in use. On a tie the later child wins.
                if (best == nullptr || idle >= bestIdle) {
                    best = candidate;
                    bestIdle = idle;
                }
            }
            // The descent ends at a group with no admitted group below it, as tryToTurnGroupUnread
            // expects the groups inside to be unloaded already.
            if (best == nullptr) {
                break;
            }
            group = best;
        }
        // A refusal ends the whole run, because the next pass would descend to the same group
        // again without progress.
        if (!tryToTurnGroupUnread(group)) {
            return start - root->getNumberOfDescendants();
        }
    }
}

}}}
