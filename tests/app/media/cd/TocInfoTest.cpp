// The track table of a disc: normalisation of the drive's raw answer
// (audio and data flags, discarded data tracks after audio, the pseudo-ROM
// rule, the alternative end) and the track arithmetic the audio state uses
// (count, index, step with wrapping, lengths). Tables of tracks in, fields
// and answers out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/media/cd/TocInfo.h"

using qrn::halden2::media::cd::TocInfo;

namespace {

const int32_t DATA = static_cast<int32_t>(0xC0000000u);

// A raw answer: byte 0 set, disc type, lead-out, track entries from 1 on.
std::vector<uint8_t> raw(uint8_t discType, int32_t leadOut, const std::vector<int32_t>& tracks, int32_t alternative = 0)
{
    std::vector<uint8_t> b(TocInfo::SIZE, 0);
    b[0] = 1;
    b[5] = discType;
    for (int t = 0; t <= 99; ++t) {
        const int32_t v = t == 0 ? leadOut : t <= static_cast<int>(tracks.size()) ? tracks[t - 1] : -1;
        std::memcpy(&b[12 + 4 * t], &v, 4);
    }
    std::memcpy(&b[412], &alternative, 4);
    return b;
}

TocInfo table(const std::vector<uint8_t>& bytes, bool pseudoRom = true)
{
    TocInfo toc;
    toc.assign(bytes.data(), static_cast<uint32_t>(bytes.size()), pseudoRom);
    return toc;
}

struct NormaliseCase {
    const char* what;
    uint8_t discType;
    std::vector<int32_t> tracks;
    int32_t alternative;
    bool pseudoRom;
    bool audio, data;
    int first, last, count;
    int32_t leadOut;
};

TEST(TocInfo, NormalisesTheDrivesAnswer)
{
    const NormaliseCase cases[] = {
        {"audio only", 0, {0, 1000, 2000}, 0, true, true, false, 1, 3, 3, 5000},
        {"data first (mixed mode)", 0, {DATA | 0, 3000, 4000}, 0, true, true, true, 2, 3, 2, 5000},
        {"enhanced CD: data after audio is cut", 0, {0, 1000, DATA | 3000, 4000}, 0, true, true, true, 1, 2, 2, 3000},
        {"cut, the alternative end beyond the last audio start", 0, {0, 1000, DATA | 3000}, 2500, true, true, true,
         1, 2, 2, 2500},
        {"cut, the alternative end before it", 0, {0, 1000, DATA | 3000}, 500, true, true, true, 1, 2, 2, 3000},
        {"pseudo-ROM disc: data entries become audio", 3, {DATA | 0, DATA | 1000}, 0, true, true, false, 1, 2, 2,
         5000},
        {"pseudo-ROM rule off", 3, {DATA | 0, DATA | 1000}, 0, false, false, true, 0, 0, 0, 5000},
        {"data only", 0, {DATA | 0}, 0, true, false, true, 0, 0, 0, 5000},
    };
    for (const NormaliseCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TocInfo toc = table(raw(c.discType, 5000, c.tracks, c.alternative), c.pseudoRom);
        EXPECT_EQ(c.audio, toc.hasAudio());
        EXPECT_EQ(c.data, toc.hasData());
        EXPECT_EQ(c.first, toc.firstAudioTrack());
        EXPECT_EQ(c.last, toc.lastAudioTrack());
        EXPECT_EQ(c.count, toc.audioTrackCount());
        EXPECT_EQ(c.leadOut, toc.leadOut());
    }
    // Once a track was discarded every later entry is gone too.
    const TocInfo cut = table(raw(0, 5000, {0, DATA | 1000, 2000, 3000}));
    EXPECT_EQ(-1, cut.entry(3));
    EXPECT_EQ(-1, cut.entry(4));
    EXPECT_TRUE(table(raw(3, 5000, {DATA | 0})).pseudoRomAdjusted());
}

TEST(TocInfo, ShortOrEmptyAnswersLeaveAFreshTable)
{
    const std::vector<uint8_t> full = raw(0, 5000, {0, 1000});
    const TocInfo shortAnswer = table(std::vector<uint8_t>(full.begin(), full.begin() + 20));
    EXPECT_EQ(1, shortAnswer.audioTrackCount());   // track 1 came, track 2 did not
    EXPECT_EQ(-1, shortAnswer.entry(2));
    TocInfo empty;
    empty.assign(nullptr, 0, true);
    EXPECT_EQ(0, empty.audioTrackCount());
    EXPECT_EQ(0u, empty.trackLength(1));
    std::vector<uint8_t> invalid = full;
    invalid[0] = 0;
    EXPECT_EQ(0, table(invalid).audioTrackCount());
}

TEST(TocInfo, TrackArithmetic)
{
    // Tracks 2, 3 and 5 are audio; 1 is data, 4 is missing.
    std::vector<uint8_t> b = raw(0, 9000, {DATA | 0, 1000, 2500, -1, 4000});
    const TocInfo toc = table(b);
    EXPECT_EQ(3, toc.audioTrackCount());
    EXPECT_EQ(2, toc.trackByIndex(0));
    EXPECT_EQ(5, toc.trackByIndex(2));
    EXPECT_EQ(0, toc.trackByIndex(3));
    EXPECT_EQ(0, toc.indexOfTrack(2));
    EXPECT_EQ(2, toc.indexOfTrack(5));
    EXPECT_EQ(0, toc.indexOfTrack(1));
    struct { int from, direction, to; } steps[] = {
        {2, 1, 3}, {3, 1, 5}, {5, 1, 2}, {2, -1, 5}, {3, 0, 3}, {4, 0, 4}, {99, 1, 2}, {0, 1, 2},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(s.to, toc.step(s.from, s.direction)) << s.from << " " << s.direction;
    }
    EXPECT_EQ(1500u, toc.trackLength(2));
    EXPECT_EQ(1500u, toc.trackLength(3));   // up to track 5: track 4 is missing
    EXPECT_EQ(5000u, toc.trackLength(5));   // up to the lead-out
    EXPECT_EQ(0u, toc.trackLength(4));
    EXPECT_EQ(0u, toc.trackLength(100));
    // Direction 0 tests only where it starts: a missing track stays.
    const TocInfo none = table(raw(0, 9000, {DATA | 0}));
    EXPECT_EQ(7, none.step(7, 1));   // nothing to find: where it started
}

}
