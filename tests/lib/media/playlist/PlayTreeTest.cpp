// Play tree items: status hooks, reference counts and the group counters
// they pin, child searches by mask, unloading, playable counts, saved places
// and the playlist entry operations.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "lib/media/playlist/ChildRef.h"
#include "lib/media/playlist/ItemAddress.h"
#include "lib/media/playlist/ItemRef.h"
#include "tests/lib/media/playlist/TestTree.h"

namespace {

using namespace qrn::media::playlist;
using qrn::media::playlist::test::ByteOrderPredicate;
using qrn::media::playlist::test::MemoryTreeReader;

// A file that counts the calls of its status hook, so a test can tell a real change of status from
// a repeated one.
class CountingFile : public File {
public:
    CountingFile(Group* parent, const std::string& name, uint32_t id) : File(parent, name, id, 1, 0) {}
    void statusChanged(uint8_t, uint8_t) override { ++hooks; }
    int hooks = 0;
};

// root(1) / { A(2) / { a1, a2 }, B(3) / { b1 }, r1 }, every folder read.
struct SmallTree {
    // Builds the tree from the top, adds the children, and marks the folders Read last, with the
    // root after A and B. The ids are 1 to 3 for the folders and 10 to 13 for the files, and the
    // tests below use them in addresses.
    SmallTree()
    {
        root.reset(new Directory(nullptr, "/mnt", 1));
        a = new Directory(root.get(), "A", 2);
        b = new Directory(root.get(), "B", 3);
        root->addChild(a);
        root->addChild(b);
        r1 = new File(root.get(), "r1.mp3", 10, 1, 0);
        root->addChild(r1);
        a1 = new File(a, "a1.mp3", 11, 1, 0);
        a2 = new File(a, "a2.mp3", 12, 1, 0);
        a->addChild(a1);
        a->addChild(a2);
        b1 = new File(b, "b1.mp3", 13, 1, 0);
        b->addChild(b1);
        a->setStatus(Item::Read);
        b->setStatus(Item::Read);
        root->setStatus(Item::Read);
    }
    // Owns the root alone. The raw pointers below reach into the tree and are of use only while
    // their folder keeps its items: after A is unloaded it has none, so a1 and a2 must not be
    // followed.
    std::unique_ptr<Directory> root;
    Directory* a;
    Directory* b;
    File* r1;
    File* a1;
    File* a2;
    File* b1;
};

TEST(PlayTree, SettingTheSameStatusCallsNoHook)
{
    Directory root(nullptr, "/", 1);
    CountingFile* file = new CountingFile(&root, "x.mp3", 2);
    root.addChild(file);
    // A new file is Unread already, so this call changes nothing and the hook count stays at zero.
    // Of the two Synchronized calls that follow, the first alone is a change.
    file->setStatus(Item::Unread);
    EXPECT_EQ(0, file->hooks);
    file->setStatus(Item::Synchronized);
    file->setStatus(Item::Synchronized);
    EXPECT_EQ(1, file->hooks);
}

TEST(PlayTree, FirstReferencePinsTheGroupsUpToTheRootAndLastReleaseUndoesIt)
{
    SmallTree t;
    EXPECT_EQ(6u, t.root->getNumberOfDescendants());
    EXPECT_EQ(2u, t.a->getNumberOfDescendants());
    EXPECT_EQ(0, t.root->getNumberOfUsedDescendants());

    t.a1->addRef();
    // One reference to a1 makes both files of A count as used, since a pinned group keeps its
    // whole child list. The pinned counter counts just the referenced item, so it is 1.
    EXPECT_EQ(2, t.a->getNumberOfUsedDescendants());
    EXPECT_EQ(1, t.a->getNumberOfPinnedDescendants());
    // The root adds its own three children, A, B and r1, to the two used ones in A, which gives 5.
    // B has no reference beneath it and stays at 0.
    EXPECT_EQ(2 + 3, t.root->getNumberOfUsedDescendants());
    EXPECT_EQ(0, t.b->getNumberOfUsedDescendants());

    t.a1->addRef();
    // A second reference to a1 moves no counter. The first one to a2 raises A's pinned count to 2,
    // but the used count stays at 5 because A's files were counted already.
    t.a2->addRef();
    EXPECT_EQ(5, t.root->getNumberOfUsedDescendants());
    EXPECT_EQ(2, t.a->getNumberOfPinnedDescendants());

    t.a2->release();
    t.a1->release();
    // a1 still has one of its two references here, so the groups remain pinned. The release after
    // this check is the last one and takes the counters back to zero.
    EXPECT_EQ(5, t.root->getNumberOfUsedDescendants());
    t.a1->release();
    EXPECT_EQ(0, t.root->getNumberOfUsedDescendants());
    EXPECT_EQ(0, t.root->getNumberOfPinnedDescendants());
    EXPECT_EQ(0, t.a->getNumberOfUsedDescendants());
}

TEST(PlayTree, SearchesByMaskSkipRemovedChildren)
{
    Directory root(nullptr, "/", 1);
    File* gone = new File(&root, "x.mp3", 7, 1, 0);
    File* seen = new File(&root, "x.mp3", 7, 1, 0);
    root.addChild(gone);
    root.addChild(seen);
    // Both children have the same name and the same id, and the removed one comes first. A search
    // that did not look at the status would therefore find the wrong one.
    gone->setStatus(Item::Removed);
    ByteOrderPredicate predicate;

    // The index is counted among the children that match the mask: 0 when the removed one is left
    // out, 1 when it is included. A child the mask hides has no index and gives nil.
    EXPECT_EQ(0, root.indexOf(Group::MaskVisible, seen));
    EXPECT_EQ(1, root.indexOf(Group::MaskAll, seen));
    EXPECT_EQ(Group::nil, root.indexOf(Group::MaskVisible, gone));
    EXPECT_EQ(seen, root.getById(7));
    // The stored name is "x.mp3", so this also shows that names match without regard to case.
    EXPECT_EQ(seen, root.getByName("X.MP3", predicate));
    EXPECT_EQ(1u, root.countChildren(Group::MaskVisibleFiles));
    EXPECT_EQ(seen, root.getNthChild(Group::MaskVisible, 0));
    EXPECT_EQ(nullptr, root.getNthChild(Group::MaskVisible, 1));
}

TEST(PlayTree, PreviousFromNilIsLastAndNextFromLastIsNil)
{
    SmallTree t;
    // Children: A, B, r1.
    EXPECT_EQ(2, t.root->previous(Group::MaskAll, Group::nil));
    EXPECT_EQ(t.root->last(Group::MaskAll), t.root->previous(Group::MaskAll, Group::nil));
    // The directories are at 0 and 1 and the track at 2. These calls return places in the whole
    // child list, so the first track is 2 and not 0, even with a mask that leaves out the folders.
    EXPECT_EQ(1, t.root->last(Group::MaskVisibleDirectories));
    EXPECT_EQ(Group::nil, t.root->next(Group::MaskTracks, 2));
    EXPECT_EQ(2, t.root->first(Group::MaskTracks));
    // A start past the last child gives nil and does not wrap. The same holds going back: no track
    // comes before index 2, so previous gives nil there, and only a start from nil leads to the
    // last child.
    EXPECT_EQ(Group::nil, t.root->findNext(Group::MaskAll, 3));
    EXPECT_EQ(Group::nil, t.root->previous(Group::MaskTracks, 2));
}

TEST(PlayTree, ReadabilityIsPendingUntilSetAndSurvivesUnload)
{
    SmallTree t;
    EXPECT_EQ(0u, t.a1->getReadability());
    EXPECT_TRUE(t.a1->isReadabilityPending());
    t.a1->setReadability(2);
    EXPECT_EQ(2u, t.a1->getReadability());
    EXPECT_FALSE(t.a1->isReadabilityPending());
    // 3 is kept further down but 4 is not: it reads back as 0, and the item is pending again as if
    // nothing had been set.
    t.a1->setReadability(4);
    EXPECT_EQ(0u, t.a1->getReadability());
    EXPECT_TRUE(t.a1->isReadabilityPending());

    t.a1->setReadability(3);
    t.a1->getMetadata().setAlbum("Album");
    t.a1->setArtistId(5);
    t.a1->setAlbumId(6);
    t.a1->setGenreId(7);
    t.a1->setStatus(Item::Synchronized);
    // Unloading puts the status back to Unread and clears the metadata and the three ids. The
    // readability of 3 stays, so it need not be found out again.
    EXPECT_TRUE(t.a1->tryUnload());
    EXPECT_EQ(Item::Unread, t.a1->getStatus());
    EXPECT_EQ("", t.a1->getMetadata().getAlbum());
    EXPECT_EQ(0u, t.a1->getArtistId() + t.a1->getAlbumId() + t.a1->getGenreId());
    EXPECT_EQ(3u, t.a1->getReadability());
}

TEST(PlayTree, ReferencedChildKeepsItsFolderLoaded)
{
    SmallTree t;
    {
        // The reference lasts for this block. While it is held the unload returns false and
        // changes nothing, neither the status nor the root's count of 6.
        ItemRef hold(t.a1);
        EXPECT_FALSE(t.a->tryUnload());
        EXPECT_EQ(Item::Read, t.a->getStatus());
        EXPECT_EQ(6u, t.root->getNumberOfDescendants());
    }
    // With the reference gone A gives up its two files, and the root's count falls from 6 to 4. A
    // second attempt returns false because A is Unread by then.
    EXPECT_TRUE(t.a->tryUnload());
    EXPECT_EQ(Item::Unread, t.a->getStatus());
    EXPECT_EQ(0u, t.a->getNumItems());
    EXPECT_EQ(4u, t.root->getNumberOfDescendants());
    EXPECT_FALSE(t.a->tryUnload());
}

TEST(PlayTree, PlayableCountsBecomeExactWhenEveryFolderIsRead)
{
    Directory root(nullptr, "/", 1);
    Directory* a = new Directory(&root, "A", 2);
    Directory* b = new Directory(&root, "B", 3);
    root.addChild(a);
    root.addChild(b);
    root.addChild(new File(&root, "r.mp3", 4, 1, 0));
    // The counts are updated before the status is set to Read, and the same order is kept for A
    // and B below.
    root.updatePlayableCounts();
    root.setStatus(Item::Read);
    // The root's own count covers r.mp3 alone. The total is not yet complete because A and B are
    // still unread.
    EXPECT_EQ(1u, root.getOwnPlayableItems());
    EXPECT_FALSE(root.isPlayableItemsComplete());

    for (int i = 0; i < 3; ++i) {
        a->addChild(new File(a, "a" + std::to_string(i) + ".mp3", 10 + i, 1, 0));
    }
    a->updatePlayableCounts();
    a->setStatus(Item::Read);
    // Three tracks from A plus the root's one make 4. A is complete in itself, but the root is not
    // while B is unread, so its total may still grow.
    EXPECT_EQ(4u, root.getPlayableItems());
    EXPECT_EQ(4u, root.getTotalPlayableItems());
    EXPECT_TRUE(a->isPlayableItemsComplete());
    EXPECT_FALSE(root.isPlayableItemsComplete());

    File* last = new File(b, "b.mp3", 20, 1, 0);
    b->addChild(last);
    b->updatePlayableCounts();
    b->setStatus(Item::Read);
    EXPECT_TRUE(root.isPlayableItemsComplete());
    EXPECT_EQ(5u, root.getTotalPlayableItems());

    // Unloading a folder keeps the exact total, not the loaded count.
    EXPECT_TRUE(a->tryUnload());
    // The loaded count drops by A's three tracks, from 5 to 2, while the total stays at 5.
    EXPECT_EQ(2u, root.getPlayableItems());
    EXPECT_EQ(5u, root.getTotalPlayableItems());
}

TEST(PlayTree, AddressesAndChildRefsNameVisiblePlaces)
{
    SmallTree t;
    // An item in a folder is addressed by its group's id and its index there, so a2 is (2, 1).
    // Group id 0 marks the special cases: index -2 is the root, which is valid, and -1 is no item,
    // which is not.
    EXPECT_EQ(ItemAddress(0, -2), ItemAddress(t.root.get()));
    EXPECT_EQ(ItemAddress(0, -1), ItemAddress(nullptr));
    EXPECT_FALSE(ItemAddress(nullptr).isValid());
    EXPECT_TRUE(ItemAddress(t.root.get()).isValid());
    EXPECT_EQ(ItemAddress(2, 1), ItemAddress(t.a2));
    EXPECT_TRUE(ItemAddress(2, 1) == t.a2);
    ItemAddress address(t.a2);
    address.reset();
    EXPECT_FALSE(address.isValid());

    // Taken before a1 is removed, so it records index 1 for a2. Afterwards a2 is the only visible
    // child of A, at index 0, and the old reference leads to nothing. References made later record
    // 0 and so differ from this one.
    ChildRef ref(t.a, t.a2);
    t.a1->setStatus(Item::Removed);
    EXPECT_EQ(1, ref.getIndex());
    EXPECT_EQ(nullptr, ref.getChild());
    EXPECT_EQ(0, ChildRef(t.a, t.a2).getIndex());
    EXPECT_EQ(t.a2, ChildRef(t.a, t.a2).getChild());
    EXPECT_EQ(2u, ref.getGroupId());
    EXPECT_EQ(0u, ChildRef().getGroupId());
    EXPECT_TRUE(ChildRef(t.a, t.a2) == ChildRef(t.a, t.a2));
    EXPECT_FALSE(ChildRef(t.a, t.a2) == ref);
}

TEST(PlayTree, UnreadPlaylistHasNoChildrenUntilRead)
{
    Directory root(nullptr, "/", 1);
    Playlist* list = new Playlist(&root, Playlist::FormatM3U, "l.m3u", 2);
    root.addChild(list);
    list->addOwnedEntry(new FileLink(list, &root, "x.mp3", "x.mp3", 1));
    // The entry is stored in the playlist at once, but it counts as a child, and in the list's
    // descendants, only after the status becomes Read.
    EXPECT_EQ(0u, list->getNumItems());
    EXPECT_EQ(1u, list->getEntryCount());
    list->setStatus(Item::Read);
    EXPECT_EQ(1u, list->getNumItems());
    EXPECT_EQ(1u, list->getNumberOfDescendants());
    // The link holds its base folder, so the folder stays loaded.
    EXPECT_EQ(1, root.getRefCount());
}

TEST(PlayTree, ReplaceByPlaylistPutsTheFilesInPlaceOfTheLink)
{
    Directory root(nullptr, "/", 1);
    File* f1 = new File(&root, "1.mp3", 3, 1, 0);
    File* f2 = new File(&root, "2.mp3", 4, 1, 0);
    File* gone = new File(&root, "3.mp3", 5, 1, 0);
    Playlist* inner = new Playlist(&root, Playlist::FormatM3U, "inner.m3u", 6);
    Playlist* outer = new Playlist(&root, Playlist::FormatM3U, "outer.m3u", 7);
    // The list type is spelled out because the pointers are of different classes, and a bare brace
    // list would give the loop no single type.
    for (Item* item : std::initializer_list<Item*>{inner, outer, f1, f2, gone}) {
        root.addChild(item);
    }
    // Removed before the playlists are joined, so the entry for it in inner must not reach outer.
    gone->setStatus(Item::Removed);
    inner->addEntry(f1);
    inner->addEntry(gone);
    inner->addEntry(f2);
    // The fourth argument is the path, which may differ from the name. The copy made below has to
    // keep "sub/z.mp3".
    inner->addOwnedEntry(new FileLink(inner, &root, "z.mp3", "sub/z.mp3", 1));
    inner->setStatus(Item::Read);

    outer->addOwnedEntry(new FileLink(outer, &root, "a.mp3", "a.mp3", 1));
    outer->addOwnedEntry(new PlaylistLink(outer, "inner.m3u", "inner.m3u", 0));
    outer->addOwnedEntry(new FileLink(outer, &root, "b.mp3", "b.mp3", 1));
    // Entry 1, the link to inner, gives way to the visible entries of inner: f1, f2 and the link.
    // That makes 3 - 1 + 3 = 5 entries, with b.mp3 moved from index 2 to 4.
    outer->replaceByPlaylist(1, *inner);
    ASSERT_EQ(5u, outer->getEntryCount());
    EXPECT_EQ("a.mp3", outer->getEntry(0).getItem()->getName());
    EXPECT_EQ(f1, outer->getEntry(1).getItem());
    EXPECT_TRUE(outer->getEntry(1).isCounted());
    EXPECT_EQ(f2, outer->getEntry(2).getItem());
    FileLink* copied = dynamic_cast<FileLink*>(outer->getEntry(3).getItem());
    ASSERT_NE(nullptr, copied);
    // The link is copied with outer as its parent and not shared with inner. Unlike the files it
    // is not a counted entry.
    EXPECT_EQ(outer, copied->getParent());
    EXPECT_EQ("sub/z.mp3", copied->getPath());
    EXPECT_FALSE(outer->getEntry(3).isCounted());
    EXPECT_EQ("b.mp3", outer->getEntry(4).getItem()->getName());
    // One reference comes from inner and one from outer.
    EXPECT_EQ(2, f1->getRefCount());

    // Replacing with a null list of length 0 just removes the entry, so f1 moves up to index 0.
    // Four entries are left, and the purge takes them down to two by dropping the links that
    // nobody refers to.
    outer->replaceEntries(0, nullptr, 0);
    EXPECT_EQ(f1, outer->getEntry(0).getItem());
    outer->purgeUnusedLinks();
    EXPECT_EQ(2u, outer->getEntryCount());
}

}

namespace {

TEST(PlayTreeDeathTest, UnloadingAboveALoadedGroupStops)
{
    SmallTree t;
    MemoryTreeReader reader;
    ByteOrderPredicate predicate;
    TreeContext context(reader, predicate, nullptr);
    // A and B are still Read, and a group may not be turned Unread above loaded groups. The check
    // stops the process. EXPECT_DEATH runs the call in a child process, so the tree here is
    // untouched. gtest runs suites named DeathTest first, before the test below starts a thread.
    EXPECT_DEATH(context.tryToTurnGroupUnread(t.root.get()), "Unread in tryToTurnGroupUnread");
}

TEST(PlayTreeDeathTest, DestroyingAReferencedItemStops)
{
    // The file is made inside the statement, so it exists in the child process alone. The text is
    // searched for in what that process writes to the error stream.
    EXPECT_DEATH(
        {
            File* file = new File(nullptr, "x.mp3", 1, 1, 0);
            file->addRef();
            delete file;
        },
        "m_RefCount == 0");
}

// References are taken on the task thread and the worker at once; the
// counters of the groups they share must come back to zero.
TEST(PlayTree, ConcurrentReferencesLeaveConsistentCounters)
{
    SmallTree t;
    // In each round a has two references and b has one, and all three go at the end of the body,
    // the copy first. The counts so pass through zero again and again, which pins and releases the
    // groups in each round.
    auto hammer = [](File* a, File* b) {
        for (int i = 0; i < 20000; ++i) {
            ItemRef first(a);
            ItemRef second(b);
            ItemRef copy(first);
        }
    };
    // The threads use different files but meet in the groups: a1 and a2 share A, and all four
    // share the root.
    std::thread worker(hammer, t.a1, t.b1);
    hammer(t.a2, t.r1);
    // The counters are read after the join, when no reference is left on either thread.
    worker.join();
    EXPECT_EQ(0, t.root->getNumberOfUsedDescendants());
    EXPECT_EQ(0, t.root->getNumberOfPinnedDescendants());
    EXPECT_EQ(0, t.a->getNumberOfPinnedDescendants());
    EXPECT_EQ(0, t.a1->getRefCount());
}

}
