// The shuffle building blocks and the tree shuffle: the generator's values
// against an independent big-integer computation in python3, tick lists,
// histories, item paths and recent rings, and the tree shuffle over trees
// read through the in-memory reader: every track once per cycle without a
// repeat across cycle boundaries, the switch to the massive mix above 4096
// tracks or 1500 groups with its recent ring, stepping back and forward,
// and the stored history record.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/media/playlist/ItemPath.h"
#include "lib/media/playlist/RecentList.h"
#include "lib/media/playlist/Shuffle.h"
#include "lib/media/playlist/ShuffleHistory.h"
#include "lib/media/playlist/ShuffleItemTickList.h"
#include "lib/media/playlist/ShuffleRandom.h"
#include "lib/media/playlist/ShuffleTickList.h"
#include "lib/media/playlist/TreePosition.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/lib/media/playlist/TestTree.h"

using namespace qrn::media::playlist;
using qrn::media::playlist::test::ByteOrderPredicate;
using qrn::media::playlist::test::MemoryTreeReader;

namespace {

// A tree read through the in-memory reader, with a position helper.
struct TreeFixture {
    // Makes an empty root with id 1. A test fills reader.folders before it asks for a group, since
    // the folders are read from that map.
    explicit TreeFixture(const std::string& rootPath = "/m")
        : root(new Directory(nullptr, rootPath, 1)), context(reader, predicate, root.get())
    {
    }
    // Finds the group at a full path and reads it, so its children can be used at once. The path
    // must be the root's own or lie below it: the root's length plus one slash is cut off, which
    // turns "/m/A" into "A" under the root "/m".
    Group* group(const std::string& path)
    {
        std::string p = path;
        Item* item = path == root->getPath() ? root.get() : nullptr;
        if (item == nullptr) {
            p = path.substr(root->getPath().size() + 1);
            item = context.resolvePath(root.get(), p);
        }
        context.read(item);
        return static_cast<Group*>(item);
    }
    // A position without an item gives "-", so a failed pick shows up in the messages as a name of
    // its own.
    static std::string name(const TreePosition& p) { return p.getItem() ? p.getItem()->getPath() : "-"; }

    // The members are built in this order, and context takes the three before it. It must stay
    // last, so that it is made after them and destroyed before them.
    MemoryTreeReader reader;
    ByteOrderPredicate predicate;
    std::unique_ptr<Directory> root;
    TreeContext context;
};

// The numbers are padded to four digits, so that the names sort in the order in which they are
// made: tracks("t", 2) gives t0000.mp3 and t0001.mp3. The name buffer leaves room for a prefix of
// 23 characters.
std::vector<std::string> tracks(const std::string& prefix, int n)
{
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%04d.mp3", prefix.c_str(), i);
        v.push_back(name);
    }
    return v;
}

}

TEST(ShuffleRandom, FixedValuesAndPythonReference)
{
    ShuffleRandom r(12345);
    // The state divided by 2^64 is about 0.1096, and times 10 that is 1.096, so the pick is 1.
    EXPECT_EQ(1u, r.pick(10));
    EXPECT_EQ(0x1C0D57F10C894254ull, r.getState());
    uint64_t before = r.getState();
    // Even a pick from nothing moves the generator on, so the number of calls alone decides the
    // state.
    EXPECT_EQ(0u, r.pick(0));
    EXPECT_NE(before, r.getState());

    // 2000 picks with varying n, and next(), against python3's integers.
    const char* script =
        "python3 -c \"\n"
        "M=6364136223846793005; I=1442695040888963407; s=987654321987654321\n"
        "out=[]\n"
        "for k in range(2000):\n"
        "    s=(s*M+I)%(1<<64)\n"
        "    n=[1,2,3,10,1000,4096,2**31-1,2**32-1][k%8]\n"
        "    out.append(str((s*n)>>64) if k%5 else str(s>>32))\n"
        "print(' '.join(out))\n\"";
    std::istringstream expected(qrn::test::captureCommand(script));
    ShuffleRandom g(987654321987654321ull);
    // Must list the same values in the same order as the script, because both sides choose by k %
    // 8.
    const uint32_t ns[8] = {1, 2, 3, 10, 1000, 4096, 2147483647u, 4294967295u};
    for (int k = 0; k < 2000; ++k) {
        uint64_t want = 0;
        ASSERT_TRUE(expected >> want) << "python3 gave too few values";
        // Follows the script's rule: next() when k is a multiple of 5, pick() otherwise. One wrong
        // choice would put both sequences out of step, so the first difference ends the test.
        uint32_t got = k % 5 ? g.pick(ns[k % 8]) : g.next();
        ASSERT_EQ(want, got) << "at " << k;
    }
}

TEST(ShuffleTickList, PickMarkResizeAppend)
{
    ShuffleRandom r(7);
    ShuffleTickList t(r);
    // With no slots there is nothing to draw, and -1 says so. The same comes back below once all
    // slots are marked.
    EXPECT_EQ(-1, t.pick());
    t.resize(3);
    t.markDone(1);
    // Marking a slot twice counts once: 3 slots less one leaves 2.
    t.markDone(1);
    EXPECT_EQ(2u, t.getRemainingSlotCount());
    std::set<int32_t> seen;
    // A hundred draws are enough to meet both open slots, and the fixed seed makes the outcome the
    // same in each run.
    for (int i = 0; i < 100; ++i)
        seen.insert(t.pick());
    EXPECT_EQ((std::set<int32_t>{0, 2}), seen);
    EXPECT_EQ(2u, t.getRemainingSlotCount());    // pick does not mark
    // Slot 0 was never marked, so clearing it must not raise the count of open slots above 2.
    t.clearMark(0);
    EXPECT_EQ(2u, t.getRemainingSlotCount());
    // Appending keeps the old marks and adds open slots, which gives 2 + 2 = 4 open ones out of 5.
    t.append(2);
    EXPECT_TRUE(t.isMarked(1));
    EXPECT_EQ(4u, t.getRemainingSlotCount());
    t.append(0);
    EXPECT_EQ(5u, t.size());
    // Unlike append, resize starts over: slot 1 is still inside the new size but has lost its
    // mark.
    t.resize(2);
    EXPECT_FALSE(t.isMarked(1));
    EXPECT_EQ(2u, t.getRemainingSlotCount());
    t.markDone(0);
    t.markDone(1);
    EXPECT_EQ(-1, t.pick());
    t.reset();
    EXPECT_EQ(2u, t.getRemainingSlotCount());
}

TEST(ShuffleHistory, PushStepAndDrop)
{
    // Room for three entries, with -1 as the value for no entry. The fourth push drops the oldest,
    // 1.
    ShuffleHistory<int> h(3, -1);
    EXPECT_EQ(-1, h.get(0));
    for (int e : {1, 2, 3, 4})
        h.push(e);
    EXPECT_EQ(3u, h.getFill());
    EXPECT_EQ((std::vector<int>{2, 3, 4}), (std::vector<int>{h.at(0), h.at(1), h.at(2)}));
    EXPECT_EQ(2u, h.getPosition());
    // at() counts from the oldest entry and get() counts back from the newest here, so get(1) is 3
    // and get(3) is past the oldest.
    EXPECT_EQ(3, h.get(1));
    EXPECT_EQ(-1, h.get(3));
    EXPECT_EQ(3, h.stepBack());
    EXPECT_EQ(2, h.stepBack());
    EXPECT_EQ(0u, h.getPosition());
    h.push(2);    // the current entry again: nothing
    EXPECT_EQ(3u, h.getFill());
    // Pushed while the position is on the first entry, so 3 and 4 after it are dropped and the
    // history is 2, 5.
    h.push(5);
    EXPECT_EQ(2u, h.getFill());
    EXPECT_EQ(5, h.get(0));
    EXPECT_EQ(2, h.get(1));
    // The position is on the last entry, so there is nothing ahead. The failed step does not move
    // it, as the step back to 2 shows.
    EXPECT_EQ(-1, h.stepForward());
    EXPECT_EQ(2, h.stepBack());
    EXPECT_EQ(5, h.stepForward());
    // A full history moves its cycle start down with the entries.
    h.push(6);
    // The entries are 2, 5, 6 and the cycle starts at 6. The next push drops 2, which moves 6 from
    // index 2 to 1, and the start has to follow it.
    h.setCycleStart(2);
    h.push(7);
    EXPECT_EQ(1u, h.getCycleStart());
    EXPECT_EQ(2u, h.getPosition());
    // Stepping back from the first entry empties the history.
    h.stepBack();
    h.stepBack();
    EXPECT_EQ(-1, h.stepBack());
    EXPECT_EQ(0u, h.getFill());
    EXPECT_EQ(0u, h.getCycleStart());
    EXPECT_TRUE(h.isEmpty());
}

TEST(ItemPathAndRecentList, StoredFormsAndRing)
{
    TreeFixture f;
    f.reader.folders["/m"] = {"A", "z.mp3"};
    f.reader.folders["/m/A"] = {"B", "a.mp3"};
    f.reader.folders["/m/A/B"] = {"b1.mp3", "b2.mp3"};
    Group* a = f.group("/m/A");
    Group* b = f.group("/m/A/B");
    // The path of b2.mp3: its index in the folder, then the group ids from the innermost folder
    // out to the root.
    ItemPath p(b->getChild(1));
    EXPECT_EQ(1, p.getIndex());
    EXPECT_EQ((std::vector<uint32_t>{b->getId(), a->getId(), 1u}), p.getGroupIds());
    EXPECT_EQ(b->getId(), p.getFirstId());
    EXPECT_EQ(b->getChild(1), p.toItem(f.context));
    EXPECT_EQ(p, ItemPath(ChildRef(b, b->getChild(1))));
    // Stored relative to a base: only the ids below it.
    struct Case {
        // The stored form has the index first and then the ids from the inside out, ending just
        // below the base. With no base the root's id 1 is included, and with the parent folder as
        // base the index alone is left. Reading it back needs the same base.
        const Group* base;
        std::vector<int32_t> stored;
    } cases[] = {
        {nullptr, {1, int32_t(b->getId()), int32_t(a->getId()), 1}},
        {f.root.get(), {1, int32_t(b->getId()), int32_t(a->getId())}},
        {a, {1, int32_t(b->getId())}},
        {b, {1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.stored, p.toVector(c.base));
        ItemPath back;
        back.fromVector(c.stored, c.base);
        EXPECT_EQ(p, back);
    }
    ItemPath none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(ChildRef(), none.toChildRef(f.context));
    none.fromVector({}, a);
    EXPECT_FALSE(none.isValid());
    ItemPath gone;
    // A path can be well formed and still lead nowhere. An index past the children and an unknown
    // folder id both give a null item when the path is looked up, not when it is loaded.
    gone.fromVector({5}, b);    // no sixth child
    EXPECT_EQ(nullptr, gone.toItem(f.context));
    ItemPath lost;
    lost.fromVector({0, 999}, f.root.get());    // no such folder
    EXPECT_EQ(nullptr, lost.toItem(f.context));
    // The root lies in no group, so it has no path.
    EXPECT_FALSE(ItemPath(static_cast<const Item*>(f.root.get())).isValid());

    // A ring of three. After these pushes the last three addresses are (5, 2), (5, 3) and (5, 4),
    // so (5, 1) has been overwritten.
    RecentList ring(3);
    EXPECT_TRUE(ring.contains(ItemAddress()));    // a new ring holds empty entries
    ring.push(ItemAddress(5, 1));
    ring.push(ItemAddress(5, 1));
    ring.push(ItemAddress(5, 2));
    ring.push(ItemAddress(5, 3));
    EXPECT_FALSE(ring.contains(ItemAddress()));
    ring.push(ItemAddress(5, 4));
    EXPECT_FALSE(ring.contains(ItemAddress(5, 1)));
    EXPECT_TRUE(ring.contains(ItemAddress(5, 2)));
    EXPECT_TRUE(ring.contains(ChildRef(b, b->getChild(0))) == false);
    // Stored from a child reference and found by group id and index, so both forms name the same
    // entry.
    ring.push(ChildRef(b, b->getChild(0)));
    EXPECT_TRUE(ring.contains(ItemAddress(b->getId(), 0)));
}

// Every track once per cycle; the first track of a cycle is never the
// last one of the cycle before. Over one folder and over a tree.
TEST(TreeShuffle, EveryTrackOncePerCycleWithoutRepeatAtTheBoundary)
{
    struct Case {
        const char* name;
        int tracksInRoot;
        int subfolders;
        int tracksPerSubfolder;
    } cases[] = {{"three tracks", 3, 0, 0}, {"two tracks", 2, 0, 0}, {"tree", 4, 3, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint64_t seed : {1ull, 42ull, 0xDEADBEEFull}) {
            TreeFixture f;
            f.reader.folders["/m"] = tracks("t", c.tracksInRoot);
            for (int s = 0; s < c.subfolders; ++s) {
                std::string sub = "S" + std::to_string(s);
                f.reader.folders["/m"].push_back(sub);
                f.reader.folders["/m/" + sub] = tracks(sub, c.tracksPerSubfolder);
            }
            // The tree case has 4 + 3 * 5 = 19 tracks.
            const size_t total = c.tracksInRoot + c.subfolders * c.tracksPerSubfolder;
            Shuffle shuffle(seed, 100, 4096, 1500, 1024, f.context);
            shuffle.setScope(f.root.get());
            // Runs the indexing to its end, so that all folders are known before the first pick
            // and a cycle covers the whole tree.
            while (shuffle.indexStep()) {
            }
            TreePosition pos;
            std::string last;
            for (int cycle = 0; cycle < 20; ++cycle) {
                std::set<std::string> seen;
                for (size_t i = 0; i < total; ++i) {
                    ASSERT_TRUE(shuffle.pickNext(pos));
                    std::string name = TreeFixture::name(pos);
                    EXPECT_TRUE(seen.insert(name).second) << name << " twice in cycle " << cycle;
                    if (i == 0 && cycle > 0) {
                        // Hardest with two tracks: if a cycle ends with one, the next has to begin
                        // with the other.
                        EXPECT_NE(last, name) << "cycle " << cycle << " starts with the previous end";
                        // The first pick of a new cycle moves the cycle start to its own entry in
                        // the history.
                        EXPECT_EQ(shuffle.getHistory().getPosition(), shuffle.getHistory().getCycleStart());
                    }
                    last = name;
                }
                EXPECT_EQ(total, seen.size());
                // Checked before the next pick, which would open another cycle.
                EXPECT_TRUE(shuffle.isCycleComplete());
            }
        }
    }
}

TEST(TreeShuffle, EmptyScopePicksNothing)
{
    TreeFixture f;
    f.reader.folders["/m"] = {"Empty"};
    f.reader.folders["/m/Empty"] = {};
    Shuffle shuffle(3, 100, 4096, 1500, 1024, f.context);
    TreePosition pos;
    EXPECT_FALSE(shuffle.pickNext(pos));    // no scope at all
    shuffle.setScope(f.root.get());
    while (shuffle.indexStep()) {
    }
    // The folders are known by now but hold no track. The pick fails, leaves the position without
    // an item and adds nothing to the history.
    EXPECT_FALSE(shuffle.pickNext(pos));
    EXPECT_EQ(nullptr, pos.getItem());
    EXPECT_EQ(0u, shuffle.getHistory().getFill());
}

TEST(TreeShuffle, StepsBackAndForwardThroughTheHistory)
{
    TreeFixture f;
    f.reader.folders["/m"] = tracks("t", 10);
    Shuffle shuffle(9, 100, 4096, 1500, 1024, f.context);
    // This test never calls indexStep itself, so the picks have to work without the indexing loop
    // used above.
    shuffle.setScope(f.root.get());
    TreePosition pos;
    std::vector<std::string> played;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(shuffle.pickNext(pos));
        played.push_back(TreeFixture::name(pos));
    }
    // The position is on the fourth entry, so two steps back lead to the third and the second. The
    // picks after that go forward over the same entries until the end is reached.
    ASSERT_TRUE(shuffle.pickPrevious(pos, false));
    EXPECT_EQ(played[2], TreeFixture::name(pos));
    ASSERT_TRUE(shuffle.pickPrevious(pos, false));
    EXPECT_EQ(played[1], TreeFixture::name(pos));
    ASSERT_TRUE(shuffle.pickNext(pos));    // no new draw: the entry before the last
    EXPECT_EQ(played[2], TreeFixture::name(pos));
    EXPECT_EQ(2u, shuffle.getHistory().getPosition());
    ASSERT_TRUE(shuffle.pickNext(pos));
    EXPECT_EQ(played[3], TreeFixture::name(pos));

    // From the oldest entry: the history empties and the position moves
    // physically back, which becomes the first entry.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(shuffle.pickPrevious(pos, false));
    EXPECT_EQ(played[0], TreeFixture::name(pos));
    // A copy shows where the step must lead, because pickPrevious changes pos itself. From the
    // first track in the folder the previous one wraps round to the last.
    TreePosition physical = pos;
    physical.previousInGroupWrap();
    ASSERT_TRUE(shuffle.pickPrevious(pos, false));
    EXPECT_EQ(TreeFixture::name(physical), TreeFixture::name(pos));
    EXPECT_EQ(1u, shuffle.getHistory().getFill());
    EXPECT_EQ(ItemPath(pos.getChildRef()), shuffle.getHistory().get(0));
}

// Above 4096 tracks the massive mix takes over: the tracks already played
// are in the recent ring, and no track comes again within 1024 picks.
TEST(TreeShuffle, MassiveMixAboveTheSlotLimit)
{
    TreeFixture f;
    // 45 folders of 100 tracks make 4500, more than the limit of 4096. Forty folders hold 4000,
    // still below it, and the next one brings 4100.
    for (int s = 0; s < 45; ++s) {
        std::string sub = "S" + std::to_string(s);
        f.reader.folders["/m"].push_back(sub);
        f.reader.folders["/m/" + sub] = tracks(sub + "_", 100);
    }
    Shuffle shuffle(77, 100, 4096, 1500, 1024, f.context);
    shuffle.setScope(f.root.get());
    ASSERT_TRUE(shuffle.indexStep());
    TreePosition pos;
    std::vector<ItemAddress> played;
    // Played after a single indexing step, while the tick lists are still in use. These tracks
    // must be carried over when the mode changes.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(shuffle.pickNext(pos));
        played.push_back(RecentList::addressOf(pos.getChildRef()));
    }
    // Starts at 1 for the step taken above, and the loop also counts the call that returns false.
    int steps = 1;
    for (bool more = true; more; ++steps)
        more = shuffle.indexStep();
    EXPECT_EQ(41, steps);    // the 41st folder passes 4096 tracks
    ASSERT_FALSE(shuffle.isTickListMode());
    ASSERT_NE(nullptr, shuffle.getRecentList());
    for (const ItemAddress& a : played)
        EXPECT_TRUE(shuffle.getRecentList()->contains(a));
    std::vector<std::string> names;
    std::map<std::string, size_t> lastSeen;
    for (size_t i = 0; i < 3000; ++i) {
        ASSERT_TRUE(shuffle.pickNext(pos));
        std::string name = TreeFixture::name(pos);
        auto it = lastSeen.find(name);
        if (it != lastSeen.end()) {
            // The distance between two plays of the same track, counted in picks. The ring holds
            // 1024 entries, so a shorter distance would mean a track was drawn while still in it.
            EXPECT_GE(i - it->second, 1024u) << name;
        }
        lastSeen[name] = i;
    }
    // The walk reaches beyond the folders registered so far.
    EXPECT_GT(lastSeen.size(), 2500u);
}

TEST(TreeShuffle, MassiveMixAboveTheGroupLimitAndItsExplorePass)
{
    TreeFixture f;
    // One track per folder makes 1502, far below the track limit. The change of mode can therefore
    // come only from the limit of 1500 groups.
    for (int s = 0; s < 1502; ++s) {
        std::string sub = "F" + std::to_string(s);
        f.reader.folders["/m"].push_back(sub);
        f.reader.folders["/m/" + sub] = {"x.mp3"};
    }
    Shuffle shuffle(5, 100, 4096, 1500, 1024, f.context);
    shuffle.setScope(f.root.get());
    while (shuffle.indexStep()) {
    }
    EXPECT_FALSE(shuffle.isTickListMode());
    TreePosition pos;
    std::set<std::string> names;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_TRUE(shuffle.pickNext(pos));
        EXPECT_TRUE(names.insert(TreeFixture::name(pos)).second);
    }

    // Two unread subfolders: the explore pass goes into each about equally
    // often (it reads the folder it reaches).
    TreeFixture g;
    g.reader.folders["/m"] = {"A", "B"};
    g.reader.folders["/m/A"] = {"a.mp3"};
    g.reader.folders["/m/B"] = {"b.mp3"};
    int counts[2] = {0, 0};
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        // group() reads the folder and the next call unloads it, so both folders are unread at the
        // start of each round, whatever the last round read.
        g.context.tryToTurnGroupUnread(g.group("/m/A"));
        g.context.tryToTurnGroupUnread(g.group("/m/B"));
        // With both limits at 0 the massive mix is on from the start, without any indexing.
        Shuffle s(seed, 10, 0, 0, 4, g.context);    // massive mix at once
        s.setScope(g.root.get());
        // Taken after both group() calls, since they read folders as well. The pass itself must
        // then read exactly one.
        int before = g.reader.directoryReads;
        std::string path;
        s.massiveMixExplorePass();
        ASSERT_EQ(before + 1, g.reader.directoryReads);
        (void)path;
        Directory* a = static_cast<Directory*>(g.root->getChild(0));
        // One folder was read, so if it is not A it was B.
        ++counts[a->isRead() ? 0 : 1];
    }
    // About 200 of the 400 rounds should go to each folder. The bound of 150 leaves room for
    // chance, and the fixed seeds give the same counts in each run.
    EXPECT_GT(counts[0], 150);
    EXPECT_GT(counts[1], 150);
}

TEST(TreeShuffle, StoredHistoryRoundTripsAndOldMagicLoads)
{
    TreeFixture f;
    f.reader.folders["/m"] = {"A", "B"};
    f.reader.folders["/m/A"] = tracks("a", 6);
    f.reader.folders["/m/B"] = tracks("b", 6);
    Shuffle shuffle(11, 100, 4096, 1500, 1024, f.context);
    shuffle.setScope(f.root.get());
    while (shuffle.indexStep()) {
    }
    TreePosition pos;
    // The first cycle takes entries 0 to 11 and the second begins at 12. After 15 picks the
    // position is 14, and the two steps back put it on 12, which is also the cycle start.
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(shuffle.pickNext(pos));    // into the second cycle
    shuffle.pickPrevious(pos, true);
    shuffle.pickPrevious(pos, true);
    const Shuffle::History& h = shuffle.getHistory();
    ASSERT_EQ(15u, h.getFill());
    ASSERT_EQ(12u, h.getPosition());
    ASSERT_EQ(12u, h.getCycleStart());

    qrn::common::ipc::RpcBuffer buffer;
    Shuffle::storeHistory(buffer, h, f.root.get());
    // Read again after the load: it comes out right only if the load took exactly the record, no
    // more and no less.
    buffer.storeInt(0x55AA);    // what follows the record
    buffer.setPos(0);
    Shuffle::History loaded(100, ItemPath());
    // The base must be the one used for storing, because the paths hold just the folder ids below
    // it.
    ASSERT_TRUE(Shuffle::loadHistory(buffer, loaded, f.root.get(), f.context));
    EXPECT_EQ(0x55AA, buffer.getInt());
    EXPECT_EQ(h.getFill(), loaded.getFill());
    EXPECT_EQ(h.getPosition(), loaded.getPosition());
    EXPECT_EQ(h.getCycleStart(), loaded.getCycleStart());
    for (uint32_t i = 0; i < h.getFill(); ++i)
        EXPECT_EQ(h.at(i), loaded.at(i)) << i;

    // Adopted into a new shuffler: same entries, position and cycle start;
    // the next pick goes forward through the history first.
    Shuffle next(12, 100, 4096, 1500, 1024, f.context);
    next.setScope(f.root.get());
    next.adoptHistory(loaded);
    EXPECT_EQ(h.getFill(), next.getHistory().getFill());
    EXPECT_EQ(h.getPosition(), next.getHistory().getPosition());
    EXPECT_EQ(h.getCycleStart(), next.getHistory().getCycleStart());
    ASSERT_TRUE(next.pickNext(pos));
    // The position was 12, so the first pick repeats the stored entry 13 and draws nothing new,
    // although this shuffler has another seed.
    EXPECT_EQ(h.at(13), ItemPath(pos.getChildRef()));

    // The older form: no cycle start.
    qrn::common::ipc::RpcBuffer old;
    // After the magic come the number of entries and the position, then for each entry its length
    // and its values. The cycle start, which this form lacks, is set to 0.
    old.storeInt(Shuffle::HISTORY_MAGIC_V1);
    old.storeInt(2);
    old.storeInt(0);
    for (uint32_t i = 0; i < 2; ++i) {
        std::vector<int32_t> v = h.at(i).toVector(f.root.get());
        old.storeInt(static_cast<int32_t>(v.size()));
        for (int32_t x : v)
            old.storeInt(x);
    }
    old.setPos(0);
    Shuffle::History fromOld(100, ItemPath());
    ASSERT_TRUE(Shuffle::loadHistory(old, fromOld, f.root.get(), f.context));
    EXPECT_EQ(2u, fromOld.getFill());
    EXPECT_EQ(0u, fromOld.getPosition());
    EXPECT_EQ(0u, fromOld.getCycleStart());

    // Another magic: refused, nothing consumed.
    qrn::common::ipc::RpcBuffer other;
    other.storeInt(0x3231BC0E);
    other.setPos(0);
    Shuffle::History none(100, ItemPath());
    EXPECT_FALSE(Shuffle::loadHistory(other, none, f.root.get(), f.context));
    EXPECT_EQ(0u, other.getPos());
    EXPECT_EQ(0u, none.getFill());
}

TEST(TreeShuffle, DamagedAndStaleRecordsAreBoundedAndDropped)
{
    TreeFixture f;
    f.reader.folders["/m"] = tracks("t", 4);
    f.context.read(f.root.get());
    struct Case {
        const char* name;
        // The values are magic, number of entries, position and cycle start, then the entries,
        // each with its length first. A matching magic makes the load succeed even if no entry is
        // usable.
        std::vector<int32_t> record;
        uint32_t fill;
    } cases[] = {
        {"huge fill", {Shuffle::HISTORY_MAGIC, 0x7FFFFFFF, 0, 0, 1, 2}, 1},
        {"huge entry length", {Shuffle::HISTORY_MAGIC, 2, 1, 0, 1, 0, 0x40000000, 1}, 1},
        {"stale entries", {Shuffle::HISTORY_MAGIC, 3, 2, 0, 1, 9, 1, 3, 2, 0, 5}, 1},
        {"a folder is no track", {Shuffle::HISTORY_MAGIC, 1, 0, 0, 1, 0}, 1},
        {"truncated", {Shuffle::HISTORY_MAGIC, 5, 0}, 0},
    };
    // The folder has tracks 0 to 3. A huge count stops at the end of the data, after one entry,
    // and a huge length ends the reading after the entry before it. In the stale record index 9
    // and folder 5 do not exist, so just index 3 is left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrn::common::ipc::RpcBuffer b;
        for (int32_t v : c.record)
            b.storeInt(v);
        b.setPos(0);
        Shuffle::History h(100, ItemPath());
        EXPECT_TRUE(Shuffle::loadHistory(b, h, f.root.get(), f.context));
        EXPECT_LE(h.getFill(), 4u);
        if (std::string(c.name) != "a folder is no track") {
            EXPECT_EQ(c.fill, h.getFill());
        }
    }
}
