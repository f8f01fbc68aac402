/*
 * Folds each newly asked part into the pending request by testing which bits code already holds.
 * Starting from 0, Location and Leftmost are never set together, because each merge clears the
 * other. mergeLater() replays a whole request through the same functions, so code and the data
 * fields must change together.
 */
#include "app/media/network/TrackRequest.h"

#include <limits>

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace {

bool isStepCode(uint32_t code)
{
    return code == 8 || code == 9 || code == 10 || code == 11 || code == 12 || code == 13;
}

// Adds in 64 bits, where two 32-bit values cannot overflow, then clamps, so repeated steps stop at
// the limit instead of wrapping.
int32_t saturatedSum(int32_t a, int32_t b)
{
    const int64_t sum = static_cast<int64_t>(a) + b;
    if (sum > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(sum);
}

}

bool TrackRequest::waitsInSecond(uint32_t code)
{
    return code == 20 || code == 21 || (code >= 24 && code <= 29);
}

ModeRangeChange& TrackRequest::mergeChange()
{
    if (code <= 3) {
        code |= FirstChange;
    } else if (code == 4 || code == 5 || isStepCode(code)) {
        // The bit is clear in all these codes, so adding sets it: 9 becomes 25.
        code += SecondChange;
        return second;
    } else if (waitsInSecond(code)) {
        return second;
    }
    return first;
}

void TrackRequest::mergeLocation()
{
    if (waitsInSecond(code)) {
        // The location drops the step or leftmost request that the change waited for, so the
        // change moves ahead of it: 28 becomes 3.
        moveSecondToFirst();
        code = FirstChange | Location;
    } else if (code <= 13 && code != 6 && code != 7) {
        code = (code & FirstChange) | Location;
    }
}

void TrackRequest::mergeLeftmost()
{
    if (waitsInSecond(code)) {
        moveSecondToFirst();
        code = FirstChange | Leftmost;
    } else if (code <= 13 && code != 6 && code != 7) {
        code = (code & FirstChange) | Leftmost;
    }
}

bool TrackRequest::mergeAdvance(int32_t kind, int32_t count, int32_t& backwards)
{
    if (waitsInSecond(code))
        return false;
    if (code <= 5) {
        code += Advance;
        advanceKind = Relative;
        advanceCount = 0;
    }
    switch (kind) {
    case Absolute:
        advanceKind = Absolute;
        advanceCount = count;
        backwards = 0;
        break;
    case Automatic:
        // An automatic step counts only when no other movement is pending; otherwise it is
        // ignored, yet still reported as accepted.
        if (advanceKind == Relative && advanceCount == 0) {
            advanceKind = Automatic;
            advanceCount = count;
            if (count == 0)
                backwards = 0;
        }
        break;
    default:
        if (advanceKind == Automatic) {
            advanceKind = Relative;
            advanceCount = count;
        } else {
            // The kind is kept, so a relative step also shifts an absolute target: Absolute 5 and
            // then +2 gives Absolute 7.
            advanceCount = saturatedSum(advanceCount, count);
        }
        backwards = count < 0 ? 1 : 0;
        break;
    }
    return true;
}

void TrackRequest::mergeLater(const TrackRequest& later)
{
    int32_t backwards = 0;
    // A later change may land in the second record and be moved on by the later location: 4 merged
    // with 3 passes through 20 and ends as 3.
    if (later.code & FirstChange)
        applyChange(mergeChange(), later.first);
    if (later.code & Location) {
        mergeLocation();
        locationKind = later.locationKind;
        serverKey = later.serverKey;
        indexOrId = later.indexOrId;
        path = later.path;
        url = later.url;
    }
    if (later.code & Leftmost)
        mergeLeftmost();
    if (later.code & Advance)
        mergeAdvance(later.advanceKind, later.advanceCount, backwards);
    if (later.code & SecondChange)
        applyChange(mergeChange(), later.second);
}

void TrackRequest::applyChange(ModeRangeChange& to, const ModeRangeChange& from)
{
    // Only given parts overwrite; a given but empty range still replaces the old one.
    if (from.rangeGiven) {
        to.rangeGiven = true;
        to.rangeIds = from.rangeIds;
    }
    if (from.modeGiven) {
        to.modeGiven = true;
        to.mode = from.mode;
    }
}

void TrackRequest::moveSecondToFirst()
{
    // The second record is the newer one, so its values win.
    applyChange(first, second);
    second = ModeRangeChange();
}

}}}}
