// The stream track changer's pending request: how each kind of request
// changes the code (0 to 29), where range and mode changes wait, and how
// steps add up, replace an automatic advance or are refused; a later
// request merged into an earlier one as if it had come after it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/media/network/TrackRequest.h"

using namespace qrn::halden2::media::network;

namespace {

enum Kind { Change, Location, Leftmost, Advance };

// The code a request must leave, for every code a request can hold.
struct CodeRow {
    uint32_t before;
    uint32_t change;
    uint32_t location;
    uint32_t leftmost;
    uint32_t advance;
};

const CodeRow CODES[] = {
    {0, 1, 2, 4, 8},      {1, 1, 3, 5, 9},      {2, 3, 2, 4, 10},     {3, 3, 3, 5, 11},
    {4, 20, 2, 4, 12},    {5, 21, 3, 5, 13},    {8, 24, 2, 4, 8},     {9, 25, 3, 5, 9},
    {10, 26, 2, 4, 10},   {11, 27, 3, 5, 11},   {12, 28, 2, 4, 12},   {13, 29, 3, 5, 13},
    {20, 20, 3, 5, 20},   {21, 21, 3, 5, 21},   {24, 24, 3, 5, 24},   {25, 25, 3, 5, 25},
    {26, 26, 3, 5, 26},   {27, 27, 3, 5, 27},   {28, 28, 3, 5, 28},   {29, 29, 3, 5, 29},
};

uint32_t apply(uint32_t code, Kind kind)
{
    TrackRequest request;
    request.code = code;
    int32_t backwards = 0;
    switch (kind) {
    case Change: request.mergeChange(); break;
    case Location: request.mergeLocation(); break;
    case Leftmost: request.mergeLeftmost(); break;
    case Advance: request.mergeAdvance(TrackRequest::Relative, 1, backwards); break;
    }
    return request.code;
}

TEST(TrackRequestTest, EveryCodeByRequestKind)
{
    for (const CodeRow& row : CODES) {
        SCOPED_TRACE(row.before);
        EXPECT_EQ(row.change, apply(row.before, Change));
        EXPECT_EQ(row.location, apply(row.before, Location));
        EXPECT_EQ(row.leftmost, apply(row.before, Leftmost));
        EXPECT_EQ(row.advance, apply(row.before, Advance));
    }
}

TEST(TrackRequestTest, ChangeWaitsBehindStepAndMovesBeforeLocation)
{
    TrackRequest request;
    int32_t backwards = 0;
    ASSERT_TRUE(request.mergeAdvance(TrackRequest::Relative, 1, backwards));
    request.mergeChange().mode = 3;
    request.second.modeGiven = true;
    EXPECT_EQ(24u, request.code);
    EXPECT_FALSE(request.first.given());
    // A further step is refused while the change waits.
    EXPECT_FALSE(request.mergeAdvance(TrackRequest::Relative, 1, backwards));
    EXPECT_EQ(1, request.advanceCount);
    // A location drops the step; the waiting mode goes to the first record.
    request.mergeLocation();
    EXPECT_EQ(3u, request.code);
    EXPECT_TRUE(request.first.modeGiven);
    EXPECT_EQ(3, request.first.mode);
    EXPECT_FALSE(request.second.given());

    // After a location alone the change goes to the first record.
    TrackRequest located;
    located.mergeLocation();
    ModeRangeChange& change = located.mergeChange();
    EXPECT_EQ(&located.first, &change);
    EXPECT_EQ(3u, located.code);
}

TEST(TrackRequestTest, AppliedAdvances)
{
    struct Step {
        int32_t kind;
        int32_t count;
    };
    struct Row {
        std::vector<Step> steps;
        int32_t kind;
        int32_t count;
        int32_t backwards;
    };
    const Row rows[] = {
        // Three next presses become one step by 3.
        {{{0, 1}, {0, 1}, {0, 1}}, TrackRequest::Relative, 3, 0},
        {{{0, 1}, {0, -3}}, TrackRequest::Relative, -2, 1},
        // A next press replaces the automatic advance of a track that ended.
        {{{2, 0}, {0, 1}}, TrackRequest::Relative, 1, 0},
        // The automatic advance does not override a pending step.
        {{{0, -1}, {2, 1}}, TrackRequest::Relative, -1, 1},
        // The end of an unplayable track keeps the last direction.
        {{{2, 1}}, TrackRequest::Automatic, 1, 1},
        {{{2, 0}}, TrackRequest::Automatic, 0, 0},
        {{{0, 2}, {1, 5}}, TrackRequest::Absolute, 5, 0},
        {{{1, 5}, {0, 2}}, TrackRequest::Absolute, 7, 0},
    };
    for (const Row& row : rows) {
        TrackRequest request;
        int32_t backwards = 1;
        for (const Step& step : row.steps)
            ASSERT_TRUE(request.mergeAdvance(step.kind, step.count, backwards));
        EXPECT_EQ(row.kind, request.advanceKind);
        EXPECT_EQ(row.count, request.advanceCount);
        EXPECT_EQ(row.backwards, backwards);
    }
}

TEST(TrackRequestTest, LocationOrLeftmostReplacesStep)
{
    TrackRequest request;
    int32_t backwards = 0;
    request.mergeAdvance(TrackRequest::Relative, 4, backwards);
    request.mergeLeftmost();
    EXPECT_EQ(TrackRequest::Leftmost, request.code);
    // A new step after the leftmost request starts from 0 again.
    request.mergeAdvance(TrackRequest::Relative, 1, backwards);
    EXPECT_EQ(12u, request.code);
    EXPECT_EQ(1, request.advanceCount);
}


// Every sequence of up to two requests merged later into every sequence of
// up to two gives the request that all four asked one after the other
// would have left: a walk cut short and worked off again after what was
// asked meanwhile does what it would have done uncut (but for one case of
// steps that add up to 0).
TEST(TrackRequestTest, LaterRequestMergesAsIfAskedAfter)
{
    using Op = std::function<void(TrackRequest&, int)>;
    int32_t backwards = 0;
    const std::vector<Op> ops = {
        [](TrackRequest& r, int n) {
            ModeRangeChange& c = r.mergeChange();
            c.modeGiven = true;
            c.mode = 16 + n;
        },
        [](TrackRequest& r, int n) {
            ModeRangeChange& c = r.mergeChange();
            c.rangeGiven = true;
            c.rangeIds = {8, static_cast<uint64_t>(n)};
        },
        [](TrackRequest& r, int n) {
            r.mergeLocation();
            r.locationKind = TrackRequest::UrlText;
            r.url = "http://h/" + std::to_string(n);
        },
        [](TrackRequest& r, int n) {
            r.mergeLocation();
            r.locationKind = TrackRequest::ServerItem;
            r.serverKey = 7;
            r.indexOrId = n;
        },
        [](TrackRequest& r, int) { r.mergeLeftmost(); },
        [&](TrackRequest& r, int n) { r.mergeAdvance(TrackRequest::Relative, n, backwards); },
        [&](TrackRequest& r, int n) { r.mergeAdvance(TrackRequest::Relative, -n, backwards); },
        [&](TrackRequest& r, int n) { r.mergeAdvance(TrackRequest::Absolute, n, backwards); },
        [&](TrackRequest& r, int) { r.mergeAdvance(TrackRequest::Automatic, 0, backwards); },
        [&](TrackRequest& r, int) { r.mergeAdvance(TrackRequest::Automatic, 1, backwards); },
    };
    std::vector<std::vector<size_t>> sequences = {{}};
    for (size_t a = 0; a < ops.size(); ++a) {
        sequences.push_back({a});
        for (size_t b = 0; b < ops.size(); ++b)
            sequences.push_back({a, b});
    }
    auto same = [](const ModeRangeChange& x, const ModeRangeChange& y) {
        return x.modeGiven == y.modeGiven && (!x.modeGiven || x.mode == y.mode) && x.rangeGiven == y.rangeGiven &&
               (!x.rangeGiven || x.rangeIds == y.rangeIds);
    };
    int checked = 0;
    for (const auto& earlier : sequences) {
        for (const auto& later : sequences) {
            TrackRequest kept, meanwhile, direct;
            int n = 1;
            for (size_t op : earlier) {
                ops[op](kept, n);
                ops[op](direct, n++);
            }
            for (size_t op : later) {
                ops[op](meanwhile, n);
                ops[op](direct, n++);
            }
            kept.mergeLater(meanwhile);
            SCOPED_TRACE(::testing::PrintToString(earlier) + " then " + ::testing::PrintToString(later));
            ASSERT_EQ(direct.code, kept.code);
            EXPECT_TRUE(same(direct.first, kept.first));
            EXPECT_TRUE(same(direct.second, kept.second));
            if (direct.code & TrackRequest::Location) {
                EXPECT_EQ(direct.locationKind, kept.locationKind);
                if (direct.locationKind == TrackRequest::UrlText)
                    EXPECT_EQ(direct.url, kept.url);
                else
                    EXPECT_EQ(direct.indexOrId, kept.indexOrId);
            }
            // The one loss: steps before and after that cancel out let an
            // automatic advance in that the later steps alone had refused.
            const bool cancelledOut = direct.advanceKind == TrackRequest::Automatic &&
                                      kept.advanceKind == TrackRequest::Relative && kept.advanceCount == 0;
            if ((direct.code & TrackRequest::Advance) && !cancelledOut) {
                EXPECT_EQ(direct.advanceKind, kept.advanceKind);
                EXPECT_EQ(direct.advanceCount, kept.advanceCount);
            }
            ++checked;
        }
    }
    EXPECT_EQ(111 * 111, checked);
}

}
