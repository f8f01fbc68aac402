// The database shuffle: every entry once per cycle without a repeat across
// the cycle boundary, the recent ring of long lists, stepping back and
// forward, adoption, and the stored record with its older form, another
// magic and damaged counts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "lib/media/database/Shuffle.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

using qrn::common::ipc::RpcBuffer;
using qrn::media::database::Shuffle;

namespace {

std::vector<uint32_t> entries(const Shuffle& s)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < s.getHistory().getFill(); ++i)
        v.push_back(s.getHistory().at(i));
    return v;
}

}

TEST(DatabaseShuffle, EveryEntryOncePerCycle)
{
    for (uint32_t n : {1u, 2u, 3u, 17u, 4096u}) {
        SCOPED_TRACE(n);
        Shuffle s(n * 31 + 7, 100, 4096, 1024);
        s.setEntryCount(n);
        EXPECT_TRUE(s.hasTickList());
        uint32_t last = Shuffle::NONE;
        const int cycles = n > 100 ? 2 : 30;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            std::set<uint32_t> seen;
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t index = Shuffle::NONE;
                ASSERT_TRUE(s.pickNext(index));
                ASSERT_LT(index, n);
                EXPECT_TRUE(seen.insert(index).second) << index << " twice in cycle " << cycle;
                if (i == 0 && cycle > 0 && n >= 2) {
                    EXPECT_NE(last, index) << "cycle " << cycle;
                    EXPECT_EQ(s.getHistory().getPosition(), s.getHistory().getCycleStart());
                }
                last = index;
            }
        }
    }
}

TEST(DatabaseShuffle, EmptyListPicksNothing)
{
    Shuffle s(1, 100, 4096, 1024);
    uint32_t index = 77;
    EXPECT_FALSE(s.pickNext(index));
    s.setEntryCount(0);
    EXPECT_FALSE(s.pickNext(index));
    EXPECT_FALSE(s.pickPrevious(index));
    EXPECT_EQ(77u, index);
}

TEST(DatabaseShuffle, LongListsAvoidTheRecentRing)
{
    Shuffle s(99, 100, 4096, 1024);
    s.setEntryCount(5000);
    EXPECT_FALSE(s.hasTickList());
    EXPECT_TRUE(s.hasRecentRing());
    // A new ring holds nothing: entry 0 is not avoided.
    EXPECT_FALSE(s.isRecent(0));
    std::map<uint32_t, size_t> lastSeen;
    for (size_t i = 0; i < 6000; ++i) {
        uint32_t index = 0;
        ASSERT_TRUE(s.pickNext(index));
        ASSERT_LT(index, 5000u);
        auto it = lastSeen.find(index);
        if (it != lastSeen.end()) {
            EXPECT_GE(i - it->second, 1024u);
        }
        lastSeen[index] = i;
        EXPECT_TRUE(s.isRecent(index));
    }
    // A user's pick goes into the ring too.
    s.setCurrentIndex(4321);
    EXPECT_TRUE(s.isRecent(4321));
    // Changing the count empties the history and the ring.
    s.setEntryCount(6000);
    EXPECT_EQ(0u, s.getHistory().getFill());
    EXPECT_FALSE(s.isRecent(4321));
}

TEST(DatabaseShuffle, ARingAsLargeAsTheListStillPicks)
{
    // A tick limit below the ring size: the ring may hold every entry.
    Shuffle s(3, 100, 4, 16);
    s.setEntryCount(6);
    ASSERT_TRUE(s.hasRecentRing());
    std::map<uint32_t, int> seen;
    for (int i = 0; i < 60; ++i) {
        uint32_t index = 99;
        ASSERT_TRUE(s.pickNext(index));
        ASSERT_LT(index, 6u);
        ++seen[index];
    }
    // The first six picks avoid the ring, so every entry came up.
    EXPECT_EQ(6u, seen.size());
}

TEST(DatabaseShuffle, BackAndForwardWithoutDrawing)
{
    Shuffle s(5, 100, 4096, 1024);
    s.setEntryCount(50);
    std::vector<uint32_t> given;
    for (int i = 0; i < 5; ++i) {
        uint32_t x = 0;
        ASSERT_TRUE(s.pickNext(x));
        given.push_back(x);
    }
    uint32_t x = 0;
    ASSERT_TRUE(s.pickPrevious(x));
    EXPECT_EQ(given[3], x);
    ASSERT_TRUE(s.pickPrevious(x));
    EXPECT_EQ(given[2], x);
    ASSERT_TRUE(s.pickNext(x));
    EXPECT_EQ(given[3], x);
    ASSERT_TRUE(s.pickNext(x));
    EXPECT_EQ(given[4], x);
    EXPECT_EQ(given, entries(s));
    // Back to the oldest, then past it: the history empties.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(s.pickPrevious(x));
    EXPECT_EQ(given[0], x);
    x = 12345;
    EXPECT_FALSE(s.pickPrevious(x));
    EXPECT_EQ(12345u, x);
    EXPECT_EQ(0u, s.getHistory().getFill());
    // A user's pick is played and does not come again in the cycle.
    s.setEntryCount(3);
    s.setCurrentIndex(1);
    std::set<uint32_t> rest;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(s.pickNext(x));
        rest.insert(x);
    }
    EXPECT_EQ((std::set<uint32_t>{0, 2}), rest);
}

TEST(DatabaseShuffle, StoredRecordRoundTripAndAdoption)
{
    Shuffle s(8, 100, 4096, 1024);
    s.setEntryCount(6);
    uint32_t x = 0;
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(s.pickNext(x));
    s.pickPrevious(x);
    s.pickPrevious(x);
    ASSERT_EQ(9u, s.getHistory().getFill());
    ASSERT_EQ(6u, s.getHistory().getPosition());
    ASSERT_EQ(6u, s.getHistory().getCycleStart());

    RpcBuffer b;
    Shuffle::storeHistory(b, s);
    // Magic, count, position, cycle start, then the indexes.
    EXPECT_EQ((4u + 9u) * 4u, b.getSize());
    b.storeInt(0x1234);
    b.setPos(0);
    Shuffle loaded(9, 100, 4096, 1024);
    loaded.setEntryCount(6);
    ASSERT_TRUE(Shuffle::loadHistory(b, loaded));
    EXPECT_EQ(0x1234, b.getInt());
    EXPECT_EQ(entries(s), entries(loaded));
    EXPECT_EQ(6u, loaded.getHistory().getPosition());
    EXPECT_EQ(6u, loaded.getHistory().getCycleStart());
    // Forward again gives the same entries without drawing.
    ASSERT_TRUE(loaded.pickNext(x));
    EXPECT_EQ(s.getHistory().at(7), x);

    Shuffle adopted(10, 100, 4096, 1024);
    adopted.setEntryCount(6);
    adopted.adoptHistory(s);
    EXPECT_EQ(entries(s), entries(adopted));
    EXPECT_EQ(6u, adopted.getHistory().getPosition());
    EXPECT_EQ(6u, adopted.getHistory().getCycleStart());
    // Entries outside a shorter list are skipped on adoption.
    Shuffle shorter(11, 100, 4096, 1024);
    shorter.setEntryCount(3);
    shorter.adoptHistory(s);
    for (uint32_t v : entries(shorter))
        EXPECT_LT(v, 3u);
}

TEST(DatabaseShuffle, OlderOtherAndDamagedRecords)
{
    struct Case {
        const char* name;
        std::vector<int32_t> record;
        bool accepted;
        std::vector<uint32_t> entries;
        uint32_t position;
        uint32_t consumed; // ints
        bool garbled;      // the count exceeds the bytes: logged
    } cases[] = {
        {"older form", {0x3231BC0D, 3, 1, 4, 5, 6}, true, {4, 5, 6}, 1, 6, false},
        {"current form", {0x3231BC0E, 3, 2, 1, 4, 5, 6}, true, {4, 5, 6}, 2, 7, false},
        {"other magic", {0x0C43D51F, 3, 2, 1, 4, 5, 6}, false, {}, 0, 0, false},
        {"count beyond the bytes", {0x3231BC0E, 0x7FFFFFFF, 0, 0, 4, 5}, true, {4, 5}, 0, 6, true},
        {"count 2^32 - 1, no entries", {0x3231BC0E, -1, -1, -1}, true, {}, 0, 4, true},
        {"head cut short", {0x3231BC0E, 2}, true, {}, 0, 2, true},
        {"repeats collapse", {0x3231BC0E, 3, 0, 0, 4, 4, 5}, true, {4, 5}, 0, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("0"));
        RpcBuffer b;
        for (int32_t v : c.record)
            b.storeInt(v);
        b.setPos(0);
        Shuffle s(1, 100, 4096, 1024);
        s.setEntryCount(10);
        EXPECT_EQ(c.accepted, Shuffle::loadHistory(b, s));
        EXPECT_EQ(c.entries, entries(s));
        EXPECT_EQ(c.position, s.getHistory().getPosition());
        EXPECT_EQ(c.consumed * 4, b.getPos());
        bool logged = false;
        for (const auto& r : capture.backEnd().records())
            logged = logged || r.text.find("fewer entries than it counts") != std::string::npos;
        EXPECT_EQ(c.garbled, logged);
    }
}
