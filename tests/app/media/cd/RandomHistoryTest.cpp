// The shuffle history of an audio disc: the cycle over unplayed tracks, the
// walk back and forward through the last six picks, the single-track disc,
// and the saved form with the checks that refuse a broken one whole.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "app/media/cd/RandomHistory.h"
#include "app/media/cd/TocInfo.h"

using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::cd::RandomHistory;
using qrn::halden2::media::cd::TocInfo;

namespace {

TocInfo disc(int audioTracks, bool dataFirst = false)
{
    std::vector<uint8_t> b(TocInfo::SIZE, 0);
    b[0] = 1;
    int32_t leadOut = 100000;
    std::memcpy(&b[12], &leadOut, 4);
    for (int t = 1; t <= 99; ++t) {
        int32_t v = -1;
        if (dataFirst && t == 1) {
            v = static_cast<int32_t>(0xC0000000u);
        } else if (t <= audioTracks + (dataFirst ? 1 : 0)) {
            v = t * 1000;
        }
        std::memcpy(&b[12 + 4 * t], &v, 4);
    }
    TocInfo toc;
    toc.assign(b.data(), TocInfo::SIZE, true);
    return toc;
}

TEST(RandomHistory, ACyclePlaysEveryAudioTrackOnceThenStartsOver)
{
    const TocInfo toc = disc(5, true);   // audio tracks 2..6
    RandomHistory h;
    h.reset();
    int current = 2;
    h.markPlayed(current);
    std::set<int> cycle = {current};
    for (int i = 0; i < 4; ++i) {
        current = h.next(toc, current);
        EXPECT_TRUE(toc.isAudioTrack(current)) << current;
        cycle.insert(current);
    }
    EXPECT_EQ(5u, cycle.size());
    // All played: a new cycle, which does not start with the current track.
    for (int round = 0; round < 20; ++round) {
        RandomHistory again = h;
        EXPECT_NE(current, again.next(toc, current));
    }
}

TEST(RandomHistory, BackwardThroughTheHistoryAndForwardAgain)
{
    const TocInfo toc = disc(9);
    RandomHistory h;
    h.reset();
    h.markPlayed(1);
    std::vector<int> picks = {1};
    for (int i = 0; i < 3; ++i) {
        picks.push_back(h.next(toc, picks.back()));
    }
    EXPECT_EQ(picks[2], h.previous(toc, picks[3]));
    EXPECT_EQ(picks[1], h.previous(toc, picks[2]));
    EXPECT_EQ(picks[2], h.next(toc, picks[1]));   // redo
    h.previous(toc, picks[2]);
    EXPECT_EQ(picks[0], h.previous(toc, picks[1]));
    // At the start of the history: the track before, as the only entry.
    EXPECT_EQ(toc.step(picks[0], -1), h.previous(toc, picks[0]));
    EXPECT_EQ(1, h.count());
    EXPECT_EQ(0, h.cursor());
}

TEST(RandomHistory, KeepsSixEntriesAndASingleTrackRepeats)
{
    const TocInfo toc = disc(20);
    RandomHistory h;
    h.reset();
    int current = 1;
    h.markPlayed(current);
    for (int i = 0; i < 10; ++i) {
        current = h.next(toc, current);
    }
    EXPECT_EQ(6, h.count());
    EXPECT_EQ(5, h.cursor());
    EXPECT_EQ(current, h.entry(5));

    const TocInfo single = disc(1);
    RandomHistory one;
    one.reset();
    one.markPlayed(1);
    EXPECT_EQ(1, one.next(single, 1));
    EXPECT_EQ(1, one.next(single, 1));
}

TEST(RandomHistory, SavedFormRoundTripsAndBrokenFormsAreRefusedWhole)
{
    const TocInfo toc = disc(9);
    RandomHistory h;
    h.reset();
    h.markPlayed(3);
    h.next(toc, 3);
    h.next(toc, h.entry(1));
    RpcBuffer saved;
    h.write(saved);
    RandomHistory back;
    RpcBuffer in(saved);
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(h.count(), back.count());
    EXPECT_EQ(h.cursor(), back.cursor());
    for (int t = 1; t <= 9; ++t) {
        EXPECT_EQ(h.isPlayed(t), back.isPlayed(t)) << t;
    }
    // Byte offsets: magic 0-3, set length 4, set 5-18, count 19, entries, cursor.
    struct { const char* what; uint32_t at; uint8_t value; } broken[] = {
        {"magic", 0, 0x42}, {"set length", 4, 15}, {"count", 19, 7}, {"cursor", 20 + 3, 3},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        RpcBuffer bad(saved);
        bad.getData()[b.at] = b.value;
        RandomHistory kept = back;
        EXPECT_FALSE(kept.read(bad));
        EXPECT_EQ(back.count(), kept.count());
        EXPECT_EQ(back.cursor(), kept.cursor());
        EXPECT_EQ(back.isPlayed(3), kept.isPlayed(3));
    }
    RpcBuffer cut(saved.getData(), saved.getSize() - 1, saved.getSize() - 1);
    RandomHistory kept = back;
    EXPECT_FALSE(kept.read(cut));
}

}
