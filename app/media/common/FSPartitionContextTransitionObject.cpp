/*
 * Folds the requests for a new play mode, a new play mode root and a track action into one state
 * number and merges each new request with those still pending. Most schedule methods decode the
 * number, change one part and encode it again; the values that go with the parts sit in members
 * beside it. The unset methods take the parts off in the order play mode, root, track, since the
 * later ones accept only states without the earlier parts.
 */
#include "app/media/common/FSPartitionContextTransitionObject.h"

#include "common/errors/Assert.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace {

// The track parts of the three flag families in state order (4 to 9, 10 to
// 15, 16 to 21).
const int FAMILY_ORDER[6] = {0 /*none*/, 3 /*search*/, 4 /*rewind*/, 5 /*cookie*/, 1 /*set*/, 2 /*set+cookie*/};

}

FSPartitionContextTransitionObject::FSPartitionContextTransitionObject()
    : m_State(ts_Idle), m_SearchCounter(0), m_DatabaseEntryId(0), m_DatabaseBrowserSlot(0)
{
}

// Splits a state into its track part and two flags. The switch must catch the plain states first,
// because the arithmetic below it fits only the families from 4 to 21.
FSPartitionContextTransitionObject::Parts FSPartitionContextTransitionObject::decode(uint32_t state)
{
    switch (state) {
    case ts_Idle:
        return {tp_None, false, false};
    case ts_SetTrack:
        return {tp_SetTrack, false, false};
    case ts_SetTrackCookie:
        return {tp_SetTrackCookie, false, false};
    case ts_SearchTrack:
        return {tp_Search, false, false};
    case ts_Cookie:
        return {tp_Cookie, false, false};
    case ts_Rewind:
        return {tp_Rewind, false, false};
    default:
        break;
    }
    // State 14 gives family 10 / 6 = 1 (root only) and place 10 % 6 = 4, which the table maps to
    // set track.
    uint32_t family = (state - 4) / 6;    // 0 playmode, 1 root, 2 both
    TrackPart track = static_cast<TrackPart>(FAMILY_ORDER[(state - 4) % 6]);
    return {track, family != 1, family != 0};
}

// Inverse of decode: root with set track is family 1, place 4, so 4 + 6 + 4 = 14.
uint32_t FSPartitionContextTransitionObject::encode(const Parts& p)
{
    if (!p.playmode && !p.root) {
        // Indexed by the TrackPart value, so its order must follow that enum and not FAMILY_ORDER.
        static const uint32_t plain[6] = {ts_Idle, ts_SetTrack, ts_SetTrackCookie, ts_SearchTrack, ts_Rewind, ts_Cookie};
        return plain[p.track];
    }
    uint32_t family = p.playmode && p.root ? 2 : (p.root ? 1 : 0);
    uint32_t position = 0;
    // The loop has no bound and ends only because the table holds every track part; a new part
    // needs an entry there.
    while (FAMILY_ORDER[position] != p.track) {
        ++position;
    }
    return 4 + 6 * family + position;
}

// Replaces the track action alone; pending play mode and root flags survive.
void FSPartitionContextTransitionObject::setTrackPart(TrackPart track)
{
    Parts p = parts();
    p.track = track;
    m_State = encode(p);
}

void FSPartitionContextTransitionObject::scheduleSetPlaymode(uint32_t mode)
{
    m_PlayMode.setMode(mode);
    Parts p = parts();
    p.playmode = true;
    m_State = encode(p);
}

void FSPartitionContextTransitionObject::scheduleSetPlaymodeRootPhysical(qrn::media::playlist::Group* newPMRoot)
{
    QRN_ASSERT_FATAL(newPMRoot != NULL);
    Parts p = parts();
    p.root = true;
    m_State = encode(p);
    m_PlayMode.setPositionKind(FSPlayMode::PositionPhysical);
    m_PlayMode.setPlayModeRoot(newPMRoot);
}

// Sets the same root flag as a folder root; the position kind tells the two apart, and set track
// requests write that kind too.
void FSPartitionContextTransitionObject::scheduleSetPlaymodeRootDatabase(const DatabasePath& path)
{
    Parts p = parts();
    p.root = true;
    m_State = encode(p);
    m_PlayMode.setPositionKind(FSPlayMode::PositionDatabase);
    m_PlayMode.setDatabaseRange(path);
}

void FSPartitionContextTransitionObject::scheduleSetTrackPhysical(qrn::media::playlist::Group* folder, int32_t index)
{
    m_Cookie.clear();
    setTrackPart(tp_SetTrack);
    m_PlayMode.setPositionKind(FSPlayMode::PositionPhysical);
    m_PhysicalTarget.set(folder, index);
}

void FSPartitionContextTransitionObject::scheduleSetTrackDatabase(const DatabasePath& path, uint32_t entryId,
                                                                  int32_t browserSlot)
{
    m_Cookie.clear();
    setTrackPart(tp_SetTrack);
    m_PlayMode.setPositionKind(FSPlayMode::PositionDatabase);
    m_DatabaseTarget = path;
    m_DatabaseEntryId = entryId;
    m_DatabaseBrowserSlot = browserSlot;
}

void FSPartitionContextTransitionObject::scheduleSearchTrack(int32_t n)
{
    // Leaving early keeps a pending rewind or cookie, which the search part would otherwise
    // replace.
    if (n == 0) {
        return;
    }
    if (isSetTrackPending()) {
        qrn::media::common::Loggable::logStatic("FSPartitionContextTransitionObject: SearchTrack rejected");
        return;
    }
    setTrackPart(tp_Search);
    m_Cookie.clear();
    // Requests add up: +3 then -1 leaves 2, while +2 then -2 reaches 0 and ends the search at
    // once.
    m_SearchCounter += n;
    endSearchIfDone();
}

// A set track loses only its cookie and stays pending. A pending search, set track or rewind keeps
// its state.
void FSPartitionContextTransitionObject::scheduleRewind()
{
    m_Cookie.clear();
    switch (parts().track) {
    case tp_None:
    case tp_Cookie:
        setTrackPart(tp_Rewind);
        break;
    case tp_SetTrackCookie:
        setTrackPart(tp_SetTrack);
        break;
    default:
        break;
    }
}

void FSPartitionContextTransitionObject::scheduleCookie(const qrn::media::decoder::ResumeInfo& cookie)
{
    switch (parts().track) {
    // The cookie is dropped, not stored, while a search is pending.
    case tp_Search:
        return;
    case tp_None:
    case tp_Rewind:
        setTrackPart(tp_Cookie);
        break;
    case tp_SetTrack:
        setTrackPart(tp_SetTrackCookie);
        break;
    default:
        break;
    }
    // With a cookie already pending the state stays and the newer record replaces the older.
    m_Cookie = cookie;
}

void FSPartitionContextTransitionObject::unsetSetPlaymode()
{
    Parts p = parts();
    if (!p.playmode) {
        qrn::common::errors::assertFatal("0", "unsetSetPlaymode", __FILE__, __LINE__);
    }
    p.playmode = false;
    m_State = encode(p);
}

void FSPartitionContextTransitionObject::unsetSetPlaymodeRoot()
{
    Parts p = parts();
    if (p.playmode || !p.root) {
        qrn::common::errors::assertFatal("0", "unsetSetPlaymodeRoot", __FILE__, __LINE__);
    }
    p.root = false;
    m_State = encode(p);
}

// Leaves the start position still to be handled: a rewind without a cookie, else the cookie. The
// comparison is with plain states, so play mode and root must be unset before.
void FSPartitionContextTransitionObject::unsetSetTrack()
{
    if (m_State == ts_SetTrack) {
        m_State = ts_Rewind;
    } else if (m_State == ts_SetTrackCookie) {
        m_State = ts_Cookie;
    } else {
        qrn::common::errors::assertFatal("0", "unsetSetTrack", __FILE__, __LINE__);
    }
}

// Overwrites whatever track action is pending, even a set track, and replaces the counter where
// scheduleSearchTrack would add to it.
void FSPartitionContextTransitionObject::restartAsSearch(int32_t n)
{
    QRN_ASSERT_FATAL(!parts().playmode && !parts().root);
    m_State = ts_SearchTrack;
    m_SearchCounter = n;
}

void FSPartitionContextTransitionObject::unsetSearchTrack()
{
    if (m_State != ts_SearchTrack) {
        qrn::common::errors::assertFatal("0", "unsetSearchTrack", __FILE__, __LINE__);
    }
    m_State = ts_Idle;
    m_SearchCounter = 0;
}

bool FSPartitionContextTransitionObject::isSetPlaymodePending() const
{
    return parts().playmode;
}

bool FSPartitionContextTransitionObject::isSetPlaymodeRootPending() const
{
    return parts().root;
}

bool FSPartitionContextTransitionObject::isSetTrackPending() const
{
    TrackPart t = parts().track;
    return t == tp_SetTrack || t == tp_SetTrackCookie;
}

bool FSPartitionContextTransitionObject::isSearchTrackPending() const
{
    return parts().track == tp_Search;
}

// A set track without a cookie counts as a rewind too, matching the state unsetSetTrack leaves
// behind.
bool FSPartitionContextTransitionObject::isRewindPending() const
{
    TrackPart t = parts().track;
    return t == tp_Rewind || t == tp_SetTrack;
}

bool FSPartitionContextTransitionObject::isCookiePending() const
{
    TrackPart t = parts().track;
    return t == tp_Cookie || t == tp_SetTrackCookie;
}

// Moves one step towards zero from either side, so -2 becomes -1 and 0 stays. The state is
// untouched until endSearchIfDone runs.
void FSPartitionContextTransitionObject::stepSearchCounter()
{
    if (m_SearchCounter > 0) {
        --m_SearchCounter;
    } else if (m_SearchCounter < 0) {
        ++m_SearchCounter;
    }
}

void FSPartitionContextTransitionObject::endSearchIfDone()
{
    if (m_SearchCounter == 0 && isSearchTrackPending()) {
        setTrackPart(tp_None);
    }
}

// Drops the pending requests but keeps the play mode, cookie and targets; clear empties those as
// well.
void FSPartitionContextTransitionObject::reset()
{
    m_State = ts_Idle;
    m_SearchCounter = 0;
}

void FSPartitionContextTransitionObject::clear()
{
    m_State = ts_Idle;
    m_PlayMode.clear();
    m_Cookie.clear();
    m_SearchCounter = 0;
    m_PhysicalTarget = qrn::media::playlist::TreePosition();
    m_DatabaseTarget.clear();
    m_DatabaseEntryId = 0;
    m_DatabaseBrowserSlot = -1;
}

}}}}
