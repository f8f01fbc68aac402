// Tree context and tree position over an in-memory tree: child order and
// merging, path resolution, nested playlists, unloading idle groups, and
// walks over every track in both directions with the rules at folder and
// tree ends.
#include <gtest/gtest.h>

#include <memory>

#include "lib/media/playlist/TreePosition.h"
#include "tests/lib/media/playlist/TestTree.h"

namespace {

using namespace qrn::media::playlist;
using qrn::media::playlist::test::ByteOrderPredicate;
using qrn::media::playlist::test::childNames;
using qrn::media::playlist::test::MemoryTreeReader;

// Each test gets a fresh tree with the root "/m" (id 1) and five tracks: a.mp3 and b.mp3 in the
// root, x.mp3 in Music, r1.mp3 and r2.mp3 in Music/Rock. Empty holds only the empty folder Deeper,
// and list.m3u has no text. Tests change the reader's maps before the folder concerned is read,
// since a folder already read is not listed again by context.read.
class TreeContextTest : public ::testing::Test {
protected:
    TreeContextTest() : root(new Directory(nullptr, "/m", 1)), context(reader, predicate, root.get())
    {
        // Listed out of order on purpose, so that a sorted result can only come from the context.
        reader.folders["/m"] = {"Music", "Empty", "list.m3u", "b.mp3", "a.mp3"};
        reader.folders["/m/Music"] = {"Rock", "x.mp3"};
        reader.folders["/m/Music/Rock"] = {"r2.mp3", "r1.mp3"};
        reader.folders["/m/Empty"] = {"Deeper"};
        reader.folders["/m/Empty/Deeper"] = {};
    }

    Item* resolve(Group* base, const std::string& text)
    {
        // resolvePath works on a local copy, which leaves the caller's text untouched whatever
        // happens to the path.
        std::string path = text;
        return context.resolvePath(base, path);
    }
    // Null when the path leads nowhere or to a file, so a test that dereferences the result at
    // once relies on the path naming a group.
    Group* group(const std::string& path)
    {
        Item* item = resolve(root.get(), path);
        return item != nullptr && item->isGroup() ? static_cast<Group*>(item) : nullptr;
    }
    // Starts afresh at the first or last track below top, wherever the position was before.
    // Folders need not be read beforehand, as the walk loads them on its way. Afterwards the
    // position still refers to the group where the last step failed, which keeps that group in use
    // until the position is reset.
    std::vector<std::string> walk(TreePosition& position, bool forward, Group* top)
    {
        std::vector<std::string> paths;
        bool on = forward ? position.moveToFirstTrack(context, top) : position.moveToLastTrack(context, top);
        while (on) {
            paths.push_back(position.getItem()->getPath());
            on = forward ? position.findNextTrack(context, top) : position.findPreviousTrack(context, top);
        }
        return paths;
    }

    MemoryTreeReader reader;
    ByteOrderPredicate predicate;
    std::unique_ptr<Directory> root;
    // Declared last because members are built in declaration order and the context takes the three
    // above it. It is also destroyed first, while they still exist.
    TreeContext context;
};

TEST_F(TreeContextTest, FolderIsOrderedFoldersThenPlaylistsThenFiles)
{
    context.read(root.get());
    EXPECT_EQ((std::vector<std::string>{"Empty", "Music", "list.m3u", "a.mp3", "b.mp3"}), childNames(*root));
    EXPECT_EQ(Item::Read, root->getStatus());
    // Only the root's own a.mp3 and b.mp3 count, not the tracks further down.
    EXPECT_EQ(2u, root->getOwnPlayableItems());
    // A second read of a folder in status Read must not reach the reader, so the counter stays at
    // 1.
    context.read(root.get());
    EXPECT_EQ(1, reader.directoryReads);
}

TEST_F(TreeContextTest, RestoredFolderIsMergedWithTheMedium)
{
    Directory* restored = new Directory(root.get(), "Music", reader.idOf("/m/Music"));
    root->addChild(restored);
    // The ids 50 and 51 differ from those the reader will deliver for the same names, so the merge
    // has to find these items without equal ids.
    File* kept = new File(restored, "x.mp3", 50, 1, 0);
    Directory* rock = new Directory(restored, "Rock", 51);
    restored->addChild(rock);
    restored->addChild(kept);
    restored->setStatus(Item::Restored);

    context.readDirectory(*restored);
    EXPECT_EQ(Item::Synchronized, restored->getStatus());
    // Comparing pointers shows that the restored objects themselves survive and are not replaced
    // by newly listed ones.
    EXPECT_EQ(rock, restored->getChild(0));
    EXPECT_EQ(kept, restored->getChild(1));
    EXPECT_EQ(2u, restored->getNumItems());

    // Now x.mp3 is gone from the medium and y.mp3 is new. The missing file keeps its place among
    // the children as Removed, but no longer counts as playable, so y.mp3 is visible file number 0
    // although it is child number 2.
    reader.folders["/m/Music"] = {"Rock", "y.mp3"};
    restored->setStatus(Item::Restored);
    context.readDirectory(*restored);
    EXPECT_EQ(Item::Changed, restored->getStatus());
    EXPECT_EQ((std::vector<std::string>{"Rock", "x.mp3", "y.mp3"}), childNames(*restored));
    EXPECT_EQ(kept, restored->getChild(1));
    EXPECT_EQ(Item::Removed, kept->getStatus());
    EXPECT_EQ(1u, restored->getOwnPlayableItems());
    EXPECT_EQ("y.mp3", restored->getNthChild(Group::MaskVisibleFiles, 0)->getName());
}

TEST_F(TreeContextTest, FailingReaderLeavesTheFolderUnread)
{
    reader.failingPath = "/m/Music";
    context.read(root.get());
    // Child 1 is Music, because Empty sorts before it.
    Directory* music = static_cast<Directory*>(root->getChild(1));
    // The reader has already delivered Rock when it throws. The exception reaches the caller, and
    // the partial listing must not show up as children, so that the folder can be read again
    // later.
    EXPECT_THROW(context.read(music), std::runtime_error);
    EXPECT_EQ(Item::Unread, music->getStatus());
    EXPECT_EQ(0u, music->getNumItems());
}

TEST_F(TreeContextTest, PathsResolveWithinTheTreeOnly)
{
    context.read(root.get());
    // Relative paths start from Music: "..\a.mp3" climbs once and finds /m/a.mp3, while
    // "../../a.mp3" would leave the root and gives nothing. A leading slash means the root of the
    // tree, so "/a.mp3" is found but "/m/a.mp3" looks for a folder "m" inside the root. A file
    // cannot serve as a step, which rules out "x.mp3/r1.mp3".
    Group* music = group("Music");
    ASSERT_NE(nullptr, music);
    const struct {
        const char* path;
        const char* expected;  // null: nothing
    } cases[] = {
        {"http://host/a.mp3", nullptr},
        {"https://host/a.mp3", nullptr},
        {"mms://host/a.mp3", nullptr},
        {"ftp://host/a.mp3", nullptr},
        {"file:///C|/Music/x.mp3", "/m/Music/x.mp3"},
        {"C:\\Music\\Rock\\r1.mp3", "/m/Music/Rock/r1.mp3"},
        {"Rock/r1.mp3", "/m/Music/Rock/r1.mp3"},
        {"./Rock//R1.MP3", "/m/Music/Rock/r1.mp3"},
        {"%MUSIC%\\Rock\\r2.mp3", "/m/Music/Rock/r2.mp3"},
        {"..\\a.mp3", "/m/a.mp3"},
        {"../../a.mp3", nullptr},
        {"/a.mp3", "/m/a.mp3"},
        {"/m/a.mp3", nullptr},
        {"/etc/passwd", nullptr},
        {"Rock/../../b.mp3", "/m/b.mp3"},
        {"x.mp3/r1.mp3", nullptr},
        {"nothere/x.mp3", nullptr},
        {"", nullptr},
        {"file:", nullptr},
        {"C:", nullptr},
    };
    for (const auto& c : cases) {
        Item* item = resolve(music, c.path);
        // Null becomes a text of its own, so both sides compare as strings and a failure prints
        // readable paths.
        EXPECT_EQ(c.expected == nullptr ? std::string("(none)") : std::string(c.expected),
                  item == nullptr ? std::string("(none)") : item->getPath())
            << c.path;
    }
}

TEST_F(TreeContextTest, NestedPlaylistsFlattenAndCyclesLoseTheirLinks)
{
    std::vector<std::string> names = {"self.m3u", "one.m3u", "two.m3u", "t.mp3", "u.mp3"};
    // A chain of 23 playlists, each with one track and a link to the next. Expansion stops at
    // twenty, so c0.m3u yields the tracks of c0 to c19, which makes 20; without a limit there
    // would be 23.
    for (int i = 0; i <= 22; ++i) {
        std::string name = "c" + std::to_string(i) + ".m3u";
        names.push_back(name);
        reader.playlists["/m/p/" + name] = "t.mp3\nc" + std::to_string(i + 1) + ".m3u\n";
    }
    reader.folders["/m/p"] = names;
    // Added before anything is read, as the root's listing is taken only once.
    reader.folders["/m"].push_back("p");
    reader.playlists["/m/p/self.m3u"] = "t.mp3\nself.m3u\nu.mp3\n";
    // Expands to t.mp3 followed by the two u.mp3 of two.m3u. The link from there back to one.m3u
    // is dropped as a cycle, and missing.m3u adds nothing.
    reader.playlists["/m/p/one.m3u"] = "#EXTM3U\nt.mp3\ntwo.m3u\nmissing.m3u\n";
    reader.playlists["/m/p/two.m3u"] = "u.mp3\n..\\p\\one.m3u\nu.mp3\n";

    auto entryNames = [this](const std::string& path) {
        Playlist* list = static_cast<Playlist*>(resolve(root.get(), path));
        context.read(list);
        EXPECT_EQ(Item::Read, list->getStatus());
        std::vector<std::string> names;
        for (uint32_t i = 0; i < list->getNumItems(); ++i) {
            // Entries start as links. Resolving comes before getChild so that the path compared is
            // that of the file itself.
            list->resolveEntry(i, context);
            names.push_back(list->getChild(i)->getPath());
        }
        return names;
    };
    EXPECT_EQ((std::vector<std::string>{"/m/p/t.mp3", "/m/p/u.mp3"}), entryNames("p/self.m3u"));
    EXPECT_EQ((std::vector<std::string>{"/m/p/t.mp3", "/m/p/u.mp3", "/m/p/u.mp3"}), entryNames("p/one.m3u"));
    // Read while expanding one.m3u, where its link back was the cycle.
    EXPECT_EQ((std::vector<std::string>{"/m/p/u.mp3", "/m/p/u.mp3"}), entryNames("p/two.m3u"));
    // Twenty playlists on the stack: the twentieth loses its link.
    EXPECT_EQ(20u, entryNames("p/c0.m3u").size());

    Playlist* self = static_cast<Playlist*>(resolve(root.get(), "p/self.m3u"));
    // After resolving, the entry is the file in the folder and no longer a link to it; the
    // reference count shows that the file is held.
    EXPECT_EQ(File::KindFile, self->getChild(0)->getKind());
    EXPECT_GE(self->getChild(0)->getRefCount(), 1);
}

TEST_F(TreeContextTest, FailingPlaylistReadsAsEmptyWithoutThrowing)
{
    reader.folders["/m/p"] = {"outer.m3u", "inner.m3u", "t.mp3"};
    reader.folders["/m"].push_back("p");
    reader.playlists["/m/p/outer.m3u"] = "t.mp3\ninner.m3u\nt.mp3\n";
    reader.playlists["/m/p/inner.m3u"] = "t.mp3\n";
    reader.failingPath = "/m/p/inner.m3u";
    Playlist* outer = static_cast<Playlist*>(resolve(root.get(), "p/outer.m3u"));
    ASSERT_NE(nullptr, outer);
    // Reading outer.m3u also reads inner.m3u, where the reader throws once the text has been taken
    // in. Unlike a folder, a playlist swallows the failure, and the outer one loses its own two
    // t.mp3 entries as well.
    EXPECT_NO_THROW(context.read(outer));
    Playlist* inner = static_cast<Playlist*>(resolve(root.get(), "p/inner.m3u"));
    for (Playlist* list : {outer, inner}) {
        // Status Read in spite of the failure, and no owned entries left over from before the
        // exception.
        EXPECT_EQ(Item::Read, list->getStatus());
        EXPECT_EQ(0u, list->getNumItems());
        EXPECT_EQ(0u, list->getOwnedCount());
    }
}

TEST_F(TreeContextTest, IdPathsFindFoldersFromTheTopDown)
{
    context.read(root.get());
    uint32_t music = reader.idOf("/m/Music");
    // Rock's id can be asked for before Music is listed: idOf assigns it now, and the later
    // listing finds the same one.
    uint32_t rock = reader.idOf("/m/Music/Rock");
    // The path is stored leaf first with the root's id 1 at the end. The search takes ids from the
    // back, and the vector is empty once the folder is found.
    std::vector<uint32_t> path = {rock, music, 1};
    Directory* found = context.findDirectoryByIdPath(root.get(), path);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ("/m/Music/Rock", found->getPath());
    EXPECT_TRUE(path.empty());

    // The id exists, but it belongs to a file, so no folder is found.
    std::vector<uint32_t> toFile = {reader.idOf("/m/a.mp3")};
    EXPECT_EQ(nullptr, context.findDirectoryByIdPath(root.get(), toFile));
    // The root's own id may be left out. A playlist is a group but not a folder, hence the group
    // variant of the search.
    std::vector<uint32_t> toList = {reader.idOf("/m/list.m3u")};
    EXPECT_NE(nullptr, context.findGroupByIdPath(root.get(), toList));
    std::vector<uint32_t> none;
    // With no ids left to follow, the starting group itself is the result.
    EXPECT_EQ(root.get(), context.findGroupByIdPath(root.get(), none));
    EXPECT_EQ(nullptr, context.findGroupByIdPath(nullptr, none));
}

TEST_F(TreeContextTest, PositionWalksEveryTrackBothWaysInPreOrder)
{
    // A folder's own files come before those of its subfolders, although folders sort first among
    // the children. Folders without tracks are passed over silently.
    const std::vector<std::string> expected = {"/m/a.mp3", "/m/b.mp3", "/m/Music/x.mp3", "/m/Music/Rock/r1.mp3",
                                               "/m/Music/Rock/r2.mp3"};
    TreePosition position;
    EXPECT_EQ(expected, walk(position, true, root.get()));
    // The end of the tree: the position stays on the last folder.
    EXPECT_EQ("/m/Music/Rock", position.getGroup()->getPath());
    std::vector<std::string> backwards(expected.rbegin(), expected.rend());
    EXPECT_EQ(backwards, walk(position, false, root.get()));

    // Wrapping goes from the last track to the first, which is in the top
    // folder itself, and back.
    ASSERT_TRUE(position.moveToLastTrack(context, root.get()));
    EXPECT_FALSE(position.findNextTrack(context, root.get()));
    // Placed on the last track again, because the failed step before has moved the position off
    // it.
    ASSERT_TRUE(position.moveToLastTrack(context, root.get()));
    EXPECT_TRUE(position.nextTrackWrap(context, root.get()));
    EXPECT_EQ("/m/a.mp3", position.getItem()->getPath());
    EXPECT_TRUE(position.previousTrackWrap(context, root.get()));
    EXPECT_EQ("/m/Music/Rock/r2.mp3", position.getItem()->getPath());

    // A subtree walk stays inside the subtree.
    Group* music = group("Music");
    // Skipping the first two expected paths drops a.mp3 and b.mp3, which lie in the root and
    // outside Music.
    EXPECT_EQ((std::vector<std::string>(expected.begin() + 2, expected.end())), walk(position, true, music));
}

TEST_F(TreeContextTest, SubtreeWithoutTracksLeavesAnEmptyPosition)
{
    context.read(root.get());
    Group* empty = group("Empty");
    TreePosition position;
    // A failed search clears the position: no group, and nil as the index.
    EXPECT_FALSE(position.moveToFirstTrack(context, empty));
    EXPECT_EQ(nullptr, position.getGroup());
    EXPECT_EQ(Group::nil, position.getIndex());
    EXPECT_FALSE(position.moveToLastTrack(context, empty));
    EXPECT_EQ(nullptr, position.getItem());
    // Puts the position back into a real group, so that the wrapping move has a place to start
    // from. It must give up after finding nothing instead of going round for ever.
    position.setGroup(empty);
    EXPECT_FALSE(position.nextTrackWrap(context, empty));
    EXPECT_EQ(nullptr, position.getGroup());
    EXPECT_FALSE(position.findPreviousTrack(context, empty));
}

TEST_F(TreeContextTest, InGroupMovesStopOrWrapAtTheFolderEnds)
{
    context.read(root.get());
    TreePosition position;
    // Setting a group lands on its first file, a.mp3, not on its first child, the folder Empty.
    // That is why there is nothing before it in the group.
    position.setGroup(root.get());
    EXPECT_EQ("a.mp3", position.getItem()->getName());
    EXPECT_FALSE(position.previousInGroup());
    EXPECT_TRUE(position.nextInGroup());
    EXPECT_EQ("b.mp3", position.getItem()->getName());
    EXPECT_FALSE(position.nextInGroup());
    // A refused step leaves the position where it was.
    EXPECT_EQ("b.mp3", position.getItem()->getName());
    EXPECT_TRUE(position.nextInGroupWrap());
    EXPECT_EQ("a.mp3", position.getItem()->getName());
    EXPECT_TRUE(position.previousInGroupWrap());
    EXPECT_EQ("b.mp3", position.getItem()->getName());

    ChildRef ref = position.getChildRef();
    TreePosition other;
    other.setChildRef(ref);
    EXPECT_EQ(position.getItem(), other.getItem());
    // A position can also be set on a folder directly, which moves within a group do not reach.
    other.setItem(root->getChild(0));
    EXPECT_EQ("Empty", other.getItem()->getName());
    // An empty reference gives index 0, whereas a failed search leaves nil.
    other.setChildRef(ChildRef());
    EXPECT_EQ(nullptr, other.getGroup());
    EXPECT_EQ(0, other.getIndex());

    TreePosition nowhere;
    EXPECT_FALSE(nowhere.nextInGroupWrap());
    EXPECT_FALSE(nowhere.findNextTrack(context, root.get()));
}

TEST_F(TreeContextTest, IdleGroupsUnloadWhileReferencedOnesStay)
{
    TreePosition everything;
    walk(everything, true, root.get());
    ASSERT_EQ(Item::Read, group("Empty/Deeper")->getStatus());
    // Taken while the whole tree is loaded, to check the returned count against what really
    // disappeared.
    const uint32_t loaded = root->getNumberOfDescendants();
    TreePosition playing;
    ASSERT_TRUE(playing.moveToFirstTrack(context, group("Music/Rock")));
    // The walk left this position on its last group. Letting go of it leaves Rock in use by the
    // playing position alone.
    everything = TreePosition();

    // The wanted number is far larger than the tree, so everything idle goes. Music is not being
    // played itself, but it stays because Rock below it is in use.
    uint32_t given = context.unloadIdleGroups(root.get(), 1000);
    EXPECT_EQ(loaded - root->getNumberOfDescendants(), given);
    Group* empty = static_cast<Group*>(root->getChild(0));
    EXPECT_EQ(Item::Unread, empty->getStatus());
    EXPECT_EQ(Item::Read, static_cast<Group*>(root->getChild(1))->getStatus());
    EXPECT_EQ(Item::Read, playing.getGroup()->getStatus());
    EXPECT_EQ("r1.mp3", playing.getItem()->getName());

    // Now every loaded group is in use.
    EXPECT_EQ(0u, context.unloadIdleGroups(root.get(), 1000));
    playing = TreePosition();
    // With the last position released, Music can go too.
    EXPECT_GT(context.unloadIdleGroups(root.get(), 1000), 0u);
    EXPECT_EQ(Item::Unread, static_cast<Group*>(root->getChild(1))->getStatus());
    // The context's own reference keeps the root.
    EXPECT_EQ(Item::Read, root->getStatus());

    // Walking again reads the folders again.
    TreePosition again;
    EXPECT_EQ(5u, walk(again, true, root.get()).size());
}

TEST_F(TreeContextTest, UnloadStopsAtTheWantedCount)
{
    TreePosition position;
    walk(position, true, root.get());
    // Without this reset, Rock would still be in use and could not be unloaded.
    position = TreePosition();
    // The leaf of the largest idle subtree goes first: Rock with two files.
    EXPECT_EQ(2u, context.unloadIdleGroups(root.get(), 1));
    // Looking the folder up does not read it, so its status still shows the unloading. One item
    // was wanted, but groups go as a whole, which is why two were given up.
    EXPECT_EQ(Item::Unread, group("Music/Rock")->getStatus());
    EXPECT_EQ(Item::Read, group("Empty/Deeper")->getStatus());
}

}
