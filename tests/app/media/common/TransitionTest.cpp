// The play modes and the partition transitions: the transition table runs
// as a data table (every operation from every one of the 24 states), the
// queries and the play-mode mappings as tables, and the edge cases of the
// search counter and the cookie.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "app/media/common/DatabasePath.h"
#include "app/media/common/FSPartitionContextTransitionObject.h"
#include "app/media/common/FSPlayMode.h"
#include "lib/media/playlist/Directory.h"

using namespace qrn::halden2::media::common;
using qrn::media::decoder::ResumeInfo;
using T = FSPartitionContextTransitionObject;

namespace {

// Only the magic is set. The tests use it as a mark to recognise which cookie an object holds.
ResumeInfo cookie(int32_t magic)
{
    ResumeInfo r;
    r.setMagic(magic);
    return r;
}

// The objects under test are given the address of root, so each test declares its fixture before
// them and it outlives them.
struct Fixture {
    qrn::media::playlist::Directory root{nullptr, "/media", 1};
    DatabasePath path{257, 4, 0, 0};
};

// Operations by name, applied to an object.
std::map<std::string, std::function<void(T&, Fixture&)>> operations()
{
    // The keys have to match the operation names in TABLE. The death test also uses them as the
    // text to look for in the error output.
    return {
        {"scheduleSetPlaymode", [](T& t, Fixture&) { t.scheduleSetPlaymode(FSPlayMode::cm_MixTree); }},
        {"scheduleSetPlaymodeRootPhysical", [](T& t, Fixture& f) { t.scheduleSetPlaymodeRootPhysical(&f.root); }},
        {"scheduleSetPlaymodeRootDatabase", [](T& t, Fixture& f) { t.scheduleSetPlaymodeRootDatabase(f.path); }},
        {"scheduleSetTrackPhysical", [](T& t, Fixture& f) { t.scheduleSetTrackPhysical(&f.root, 0); }},
        {"scheduleSetTrackDatabase", [](T& t, Fixture& f) { t.scheduleSetTrackDatabase(f.path, 9, 2); }},
        {"scheduleSearchTrack", [](T& t, Fixture&) { t.scheduleSearchTrack(2); }},
        {"scheduleRewind", [](T& t, Fixture&) { t.scheduleRewind(); }},
        {"scheduleCookie", [](T& t, Fixture&) { t.scheduleCookie(cookie(77)); }},
        {"unsetSetPlaymode", [](T& t, Fixture&) { t.unsetSetPlaymode(); }},
        {"unsetSetPlaymodeRoot", [](T& t, Fixture&) { t.unsetSetPlaymodeRoot(); }},
        {"unsetSetTrack", [](T& t, Fixture&) { t.unsetSetTrack(); }},
        {"unsetSearchTrack", [](T& t, Fixture&) { t.unsetSearchTrack(); }},
    };
}

// How each state is reached from idle.
const char* const ROUTE[24] = {
    "",                 "T",   "TC",  "S",   "P",   "PS",  "PR",  "PC",  "PT",  "PTC", "O",   "OS",
    "OR",               "OC",  "OT",  "OTC", "PO",  "POS", "POR", "POC", "POT", "POTC", "C",  "R",
};

// Plays the route letter by letter on a new object. State 19 has the route "POC": P leads from 0
// to 4, O from 4 to 16 and C from 16 to 19. The empty route of state 0 leaves the object idle. A
// cookie set on the way has the magic 5, which later tests rely on.
T reach(uint32_t state, Fixture& f)
{
    T t;
    for (const char* c = ROUTE[state]; *c != 0; ++c) {
        switch (*c) {
        case 'T': t.scheduleSetTrackPhysical(&f.root, 0); break;
        case 'C': t.scheduleCookie(cookie(5)); break;
        case 'S': t.scheduleSearchTrack(1); break;
        case 'P': t.scheduleSetPlaymode(FSPlayMode::cm_RepeatFolder); break;
        case 'O': t.scheduleSetPlaymodeRootPhysical(&f.root); break;
        case 'R': t.scheduleRewind(); break;
        }
    }
    return t;
}

// "a,b,c>n" rows: the listed states go to n; unlisted ones stay (schedule)
// or stop the process (unset).
std::map<uint32_t, uint32_t> parse(const std::string& rows)
{
    // "0,1>8 4-6>5" gives 0 and 1 the value 8, and 4, 5 and 6 the value 5. Rows are separated by
    // blanks, so a row must not contain any, and each needs its '>'.
    std::map<uint32_t, uint32_t> out;
    std::istringstream in(rows);
    std::string row;
    while (in >> row) {
        size_t arrow = row.find('>');
        uint32_t to = static_cast<uint32_t>(std::stoul(row.substr(arrow + 1)));
        std::istringstream from(row.substr(0, arrow));
        std::string s;
        while (std::getline(from, s, ',')) {
            size_t dash = s.find('-');
            uint32_t a = static_cast<uint32_t>(std::stoul(s.substr(0, dash)));
            // Without a dash the range is the single number a. The loop below includes both ends.
            uint32_t b = dash == std::string::npos ? a : static_cast<uint32_t>(std::stoul(s.substr(dash + 1)));
            for (uint32_t x = a; x <= b; ++x)
                out[x] = to;
        }
    }
    return out;
}

// The flag says what an unlisted state means: with false the operation leaves it unchanged, with
// true it stops the process.
struct TableRow {
    const char* operation;
    const char* changes;
    bool unlistedAsserts;
};

// The transition table.
const TableRow TABLE[] = {
    {"scheduleSetPlaymode", "0>4 1>8 2>9 3>5 10>16 11>17 12>18 13>19 14>20 15>21 22>7 23>6", false},
    {"scheduleSetPlaymodeRootPhysical", "0>10 1>14 2>15 3>11 4>16 5>17 6>18 7>19 8>20 9>21 22>13 23>12", false},
    {"scheduleSetPlaymodeRootDatabase", "0>10 1>14 2>15 3>11 4>16 5>17 6>18 7>19 8>20 9>21 22>13 23>12", false},
    {"scheduleSetTrackPhysical", "0,1,2,3,22,23>1 4-9>8 10-15>14 16-21>20", false},
    {"scheduleSetTrackDatabase", "0,1,2,3,22,23>1 4-9>8 10-15>14 16-21>20", false},
    {"scheduleSearchTrack", "0,22,23>3 4,6,7>5 10,12,13>11 16,18,19>17", false},
    {"scheduleRewind", "0,22>23 2>1 4,7>6 9>8 10,13>12 15>14 16,19>18 21>20", false},
    {"scheduleCookie", "0,23>22 1>2 4,6>7 8>9 10,12>13 14>15 16,18>19 20>21", false},
    {"unsetSetPlaymode", "4>0 5>3 6>23 7>22 8>1 9>2 16>10 17>11 18>12 19>13 20>14 21>15", true},
    {"unsetSetPlaymodeRoot", "10>0 11>3 12>23 13>22 14>1 15>2", true},
    {"unsetSetTrack", "1>23 2>22", true},
    {"unsetSearchTrack", "3>0", true},
};

}

// The other table tests trust these routes. If one led elsewhere, their failures would be reported
// for the wrong state.
TEST(PartitionTransitions, EveryStateIsReachedByItsRoute)
{
    Fixture f;
    for (uint32_t s = 0; s < 24; ++s)
        EXPECT_EQ(s, reach(s, f).getState()) << ROUTE[s];
}

// For scheduleRewind, state 2 is listed and must become 1, while state 3 is not listed and must
// stay 3.
TEST(PartitionTransitions, TransitionTable)
{
    Fixture f;
    auto ops = operations();
    for (const TableRow& row : TABLE) {
        std::map<uint32_t, uint32_t> changes = parse(row.changes);
        for (uint32_t s = 0; s < 24; ++s) {
            SCOPED_TRACE(std::string(row.operation) + " from " + std::to_string(s));
            auto it = changes.find(s);
            if (it == changes.end() && row.unlistedAsserts)
                continue;    // the death cases below
            // A new object for every pair, so no operation sees what an earlier one left behind.
            T t = reach(s, f);
            // A name missing from the map would create an empty function here, and calling that
            // throws std::bad_function_call.
            ops[row.operation](t, f);
            EXPECT_EQ(it == changes.end() ? s : it->second, t.getState());
        }
    }
}

TEST(PartitionTransitionsDeathTest, ConsumingOutOfOrderStopsTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Fixture f;
    auto ops = operations();
    for (const TableRow& row : TABLE) {
        if (!row.unlistedAsserts)
            continue;
        std::map<uint32_t, uint32_t> changes = parse(row.changes);
        // Idle, a flag-only state and a state with both flags.
        for (uint32_t s : {0u, 4u, 20u, 22u}) {
            // Listed states are valid for the operation and would not stop the process. For
            // unsetSetPlaymode that rules out 4 and 20 and leaves 0 and 22; the other three
            // operations run with all four states.
            if (changes.count(s))
                continue;
            SCOPED_TRACE(std::string(row.operation) + " from " + std::to_string(s));
            // The block runs in a child process, so the object is built inside it. The operation's
            // name has to appear in what the child prints to its error output.
            EXPECT_DEATH(
                {
                    T t = reach(s, f);
                    ops[row.operation](t, f);
                },
                row.operation);
        }
    }
}

TEST(PartitionTransitions, Queries)
{
    Fixture f;
    // The states use the notation of the transition table, but only the left side counts. The "1"
    // is there because parse needs a target.
    struct Query {
        const char* name;
        std::function<bool(const T&)> ask;
        const char* states;
    } queries[] = {
        {"isIdle", [](const T& t) { return t.isIdle(); }, "0>1"},
        {"isSetPlaymodePending", [](const T& t) { return t.isSetPlaymodePending(); }, "4-9,16-21>1"},
        {"isSetPlaymodeRootPending", [](const T& t) { return t.isSetPlaymodeRootPending(); }, "10-21>1"},
        {"isSetTrackPending", [](const T& t) { return t.isSetTrackPending(); }, "1,2,8,9,14,15,20,21>1"},
        {"isSearchTrackPending", [](const T& t) { return t.isSearchTrackPending(); }, "3,5,11,17>1"},
        {"isRewindPending", [](const T& t) { return t.isRewindPending(); }, "23,1,6,8,12,14,18,20>1"},
        {"isCookiePending", [](const T& t) { return t.isCookiePending(); }, "22,2,7,9,13,15,19,21>1"},
    };
    for (const Query& q : queries) {
        std::map<uint32_t, uint32_t> yes = parse(q.states);
        // Both answers are checked for all 24 states. Several queries can be true at once: state 8
        // has a play mode, a track and a rewind pending.
        for (uint32_t s = 0; s < 24; ++s)
            EXPECT_EQ(yes.count(s) != 0, q.ask(reach(s, f))) << q.name << " in " << s;
    }
}

TEST(PartitionTransitions, SearchCounterAndCookieEdges)
{
    Fixture f;
    // Next then previous before the worker ran: back to idle, counter 0.
    T t;
    t.scheduleSearchTrack(1);
    t.scheduleSearchTrack(-1);
    EXPECT_EQ(0u, t.getState());
    EXPECT_EQ(0, t.getSearchCounter());
    // With a play mode pending the flag-only state remains.
    t.scheduleSetPlaymode(FSPlayMode::cm_MixFolder);
    // The counter goes to -2 and the state from 4 to 5. The opposite step of 2 brings the counter
    // back to 0 and the state back to 4, and a step of 0 changes nothing.
    t.scheduleSearchTrack(-2);
    EXPECT_EQ(5u, t.getState());
    t.scheduleSearchTrack(2);
    EXPECT_EQ(4u, t.getState());
    t.scheduleSearchTrack(0);
    EXPECT_EQ(4u, t.getState());

    // A search while a track is being set is refused.
    T set = reach(1, f);
    set.scheduleSearchTrack(3);
    EXPECT_EQ(1u, set.getState());
    EXPECT_EQ(0, set.getSearchCounter());

    // Counter steps towards 0; the search ends only at 0.
    T s;
    s.scheduleSearchTrack(-2);
    // One step takes the counter from -2 to -1, so the search is not done and the state stays 3.
    s.stepSearchCounter();
    s.endSearchIfDone();
    EXPECT_EQ(3u, s.getState());
    s.stepSearchCounter();
    // The counter is already 0 here, and a further step must leave it there and not run on to 1.
    s.stepSearchCounter();
    EXPECT_EQ(0, s.getSearchCounter());
    s.endSearchIfDone();
    EXPECT_EQ(0u, s.getState());

    // A cookie during a search is not taken; a search drops a pending cookie.
    T c;
    c.scheduleSearchTrack(1);
    c.scheduleCookie(cookie(9));
    EXPECT_EQ(3u, c.getState());
    EXPECT_TRUE(c.getCookie().isCleared());
    T d = reach(22, f);
    // The route to state 22 stores a cookie with the magic 5.
    EXPECT_EQ(5, d.getCookie().getMagic());
    d.scheduleSearchTrack(1);
    EXPECT_EQ(3u, d.getState());
    EXPECT_TRUE(d.getCookie().isCleared());
    // A cookie in a cookie state replaces the stored one.
    T e = reach(22, f);
    e.scheduleCookie(cookie(6));
    EXPECT_EQ(22u, e.getState());
    EXPECT_EQ(6, e.getCookie().getMagic());

    // Rewind on state 1 keeps the state and clears the cookie.
    T r = reach(2, f);
    // The start is state 2, a track with a cookie. The rewind replaces the cookie, so the state
    // becomes 1 and the track stays pending.
    r.scheduleRewind();
    EXPECT_EQ(1u, r.getState());
    EXPECT_TRUE(r.getCookie().isCleared());

    // Play mode and root on a cookie state, consumed in order.
    T m = reach(22, f);
    m.scheduleSetPlaymode(FSPlayMode::cm_MixTree);
    EXPECT_EQ(7u, m.getState());
    m.scheduleSetPlaymodeRootDatabase(f.path);
    EXPECT_EQ(19u, m.getState());
    // Taking the play mode out removes only its part: 19 becomes 13, with root and cookie still
    // pending, and then 22 with the cookie alone.
    m.unsetSetPlaymode();
    EXPECT_EQ(13u, m.getState());
    m.unsetSetPlaymodeRoot();
    EXPECT_EQ(22u, m.getState());
    // The values can still be read after both flags were consumed, because unsetting ends the
    // pending state and leaves the data in place.
    EXPECT_EQ(FSPlayMode::cm_MixTree, m.getPlayMode().getMode());
    EXPECT_FALSE(m.getPlayMode().isPhysical());
    EXPECT_EQ(f.path, m.getPlayMode().getDatabaseRange());
}

TEST(PartitionTransitions, DataResetAndClear)
{
    Fixture f;
    T fresh;
    EXPECT_TRUE(fresh.isIdle());
    // A new object starts with slot 0, whereas clear() sets it to -1, as checked further down.
    EXPECT_EQ(0, fresh.getDatabaseBrowserSlot());
    EXPECT_EQ(nullptr, fresh.getPlayMode().getPlayModeRootGroup());

    T t;
    t.scheduleSetPlaymodeRootPhysical(&f.root);
    t.scheduleSetTrackDatabase(f.path, 42, 3);
    t.scheduleSearchTrack(4);    // refused: a track is being set
    EXPECT_EQ(14u, t.getState());
    EXPECT_EQ(&f.root, t.getPlayMode().getPlayModeRootGroup());
    EXPECT_FALSE(t.getPlayMode().isPhysical());    // the track is a database one
    EXPECT_EQ(42u, t.getDatabaseEntryId());
    EXPECT_EQ(3, t.getDatabaseBrowserSlot());
    // reset() only returns the state to idle, and the entry id survives it. clear() wipes the
    // stored data as well, including the root group.
    t.reset();
    EXPECT_TRUE(t.isIdle());
    EXPECT_EQ(42u, t.getDatabaseEntryId());
    t.clear();
    EXPECT_TRUE(t.isIdle());
    EXPECT_EQ(-1, t.getDatabaseBrowserSlot());
    EXPECT_EQ(0u, t.getDatabaseEntryId());
    EXPECT_EQ(DatabasePath(), t.getDatabaseTarget());
    EXPECT_EQ(nullptr, t.getPlayMode().getPlayModeRootGroup());

    T p;
    p.scheduleSetTrackPhysical(&f.root, 0);
    EXPECT_EQ(&f.root, p.getPhysicalTarget().getGroup());
    EXPECT_TRUE(p.getPlayMode().isPhysical());
}

TEST(PlayModes, Mappings)
{
    struct Row {
        uint32_t mode;
        bool mix;
        bool acrossFolders;
        bool supported;
    } rows[] = {
        {0, false, false, true},  {1, false, false, false}, {2, false, false, true}, {3, false, false, true},
        {4, false, false, true},  {5, false, false, false}, {15, false, false, false}, {16, true, true, true},
        {17, true, true, false},  {18, true, false, true},  {19, true, true, true},   {20, false, false, false},
    };
    // Collects one bit per supported mode. Modes 2, 3, 4 and 0 give 0x1D, and 16, 18 and 19 give
    // 0xD0000, together 0xD001D.
    uint32_t bits = 0;
    for (const Row& r : rows) {
        FSPlayMode m;
        m.setMode(r.mode);
        // Mix and support are independent: mode 17 mixes across folders but is not supported, and
        // mode 18 mixes within one folder only.
        EXPECT_EQ(r.mix, m.isMixMode()) << r.mode;
        EXPECT_EQ(r.acrossFolders, m.isMixAcrossFolders()) << r.mode;
        EXPECT_EQ(r.supported, FSPlayMode::isSupported(r.mode)) << r.mode;
        if (r.supported)
            bits |= 1u << r.mode;
    }
    EXPECT_EQ(0xD001Du, bits);
    EXPECT_EQ(0xD001Du, FSPlayMode::SUPPORTED_MODES);

    FSPlayMode m;
    EXPECT_EQ(0u, m.getMode());
    EXPECT_TRUE(m.isPhysical());
    EXPECT_EQ(nullptr, m.getPlayModeRootGroup());
    EXPECT_EQ(DatabasePath(), m.getDatabaseRange());
    qrn::media::playlist::Directory root(nullptr, "/media", 1);
    m.setPlayModeRoot(&root);
    // The play mode holds a counted reference to its root. The copy in the block below raises the
    // count to 2 until the block ends.
    EXPECT_EQ(1, root.getRefCount());
    {
        qrn::media::playlist::ItemRef copy = m.getPlayModeRoot();
        EXPECT_EQ(2, root.getRefCount());
    }
    m.setPositionKind(FSPlayMode::PositionDatabase);
    EXPECT_FALSE(m.isPhysical());
    // root is declared after m and is therefore destroyed first, so m has to give up its reference
    // before the test ends.
    m.clear();
    EXPECT_EQ(0, root.getRefCount());
}

TEST(DatabasePath, StoredFormLeavesTheExtraOut)
{
    DatabasePath p(257, 1, 2, 0xFFFFFFFFu);
    p.setExtra(3);
    qrn::common::ipc::RpcBuffer b;
    p.store(b);
    // Four values of 4 bytes each; a stored extra would make the buffer larger.
    EXPECT_EQ(16u, b.getSize());
    DatabasePath q;
    q.load(b);
    EXPECT_NE(p, q);    // the extra differs
    q.setExtra(3);
    EXPECT_EQ(p, q);
    // Index 2 is the last constructor argument, so the largest 32-bit value comes through storing
    // and loading unchanged.
    EXPECT_EQ(0xFFFFFFFFu, q.getId(2));
    // set() also puts the extra back to 0, although it was 3 a moment ago.
    q.set(257, 1, 2, 0xFFFFFFFFu);
    EXPECT_EQ(0u, q.getExtra());
}
