// What the users of the stream track changer asked for since its last task
// took the pending request: a range or play-mode change, a location, the
// first track of the range, or a step. Requests of the task thread merge
// into one pending request by a fixed table, so that a location or leftmost
// request replaces a pending step, steps add up, and a range or mode change
// that arrives after a leftmost request or a step waits in the second
// change record and is applied after it. The changer fills it; its Worker
// task takes it over and works it off in the order of the code's bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/media/network/BrowserPath.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

struct ModeRangeChange {
    bool rangeGiven = false;
    std::vector<uint64_t> rangeIds;
    bool modeGiven = false;
    int32_t mode = 0;

    bool given() const { return rangeGiven || modeGiven; }
};

class TrackRequest {
public:
    // Bits of the code.
    static constexpr uint32_t FirstChange = 1;
    static constexpr uint32_t Location = 2;
    static constexpr uint32_t Leftmost = 4;
    static constexpr uint32_t Advance = 8;
    static constexpr uint32_t SecondChange = 16;

    enum LocationKind { ServerItem = 0, PlaylistEntryId = 1, UrlText = 2 };
    enum AdvanceKind { Relative = 0, Absolute = 1, Automatic = 2 };

    // The change record a range or mode change is to be stored in.
    ModeRangeChange& mergeChange();
    void mergeLocation();
    void mergeLeftmost();
    // False when the advance is refused (a change waits behind a location,
    // leftmost request or step). `backwards` is the changer's flag of the
    // direction of the last relative step.
    bool mergeAdvance(int32_t kind, int32_t count, int32_t& backwards);
    // Merges a request made later, part by part in the order of its bits,
    // as if each part had been asked after this request's (the changer's
    // backwards flag already follows the later request).
    void mergeLater(const TrackRequest& later);

    uint32_t code = 0;
    ModeRangeChange first;
    int32_t locationKind = ServerItem;
    uint32_t serverKey = 0;
    int32_t indexOrId = 0;
    BrowserPath path;
    std::string url;
    int32_t advanceKind = Relative;
    int32_t advanceCount = 0;
    ModeRangeChange second;

private:
    // Moves what the second record gives into the first and empties it.
    void moveSecondToFirst();
    static void applyChange(ModeRangeChange& to, const ModeRangeChange& from);
    static bool waitsInSecond(uint32_t code);
};

}}}}
