// What is to change in a partition's play position before the next track
// can play: a new play mode, a new play-mode root (a folder or a database
// list), a chosen track, a number of tracks to skip, and how the track is to
// start (from its beginning, or at a saved resume point, the cookie). The
// player's commands schedule such changes on the task thread; the track
// changer consumes them on the worker, in the order set playmode, set
// playmode root, search track and set track, and turns the remaining rewind
// or cookie part into the partition's resume point. A plain value, copied
// between the partition and the track changer; its whole state is one of 24
// numbered states (the numbers are compared by its users) plus the data of
// the pending requests.
#pragma once

#include <cstdint>

#include "app/media/common/DatabasePath.h"
#include "app/media/common/FSPlayMode.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/playlist/TreePosition.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSPartitionContextTransitionObject {
public:
    enum State : uint32_t {
        ts_Idle = 0,
        ts_SetTrack = 1,
        ts_SetTrackCookie = 2,
        ts_SearchTrack = 3,
        ts_Playmode = 4,
        ts_PlaymodeSearchTrack = 5,
        ts_PlaymodeRewind = 6,
        ts_PlaymodeCookie = 7,
        ts_PlaymodeSetTrack = 8,
        ts_PlaymodeSetTrackCookie = 9,
        ts_Root = 10,
        ts_RootSearchTrack = 11,
        ts_RootRewind = 12,
        ts_RootCookie = 13,
        ts_RootSetTrack = 14,
        ts_RootSetTrackCookie = 15,
        ts_PlaymodeRoot = 16,
        ts_PlaymodeRootSearchTrack = 17,
        ts_PlaymodeRootRewind = 18,
        ts_PlaymodeRootCookie = 19,
        ts_PlaymodeRootSetTrack = 20,
        ts_PlaymodeRootSetTrackCookie = 21,
        ts_Cookie = 22,
        ts_Rewind = 23,
    };

    FSPartitionContextTransitionObject();

    // Task thread.
    void scheduleSetPlaymode(uint32_t mode);
    void scheduleSetPlaymodeRootPhysical(qrn::media::playlist::Group* root);
    void scheduleSetPlaymodeRootDatabase(const DatabasePath& path);
    void scheduleSetTrackPhysical(qrn::media::playlist::Group* folder, int32_t index);
    void scheduleSetTrackDatabase(const DatabasePath& path, uint32_t entryId, int32_t browserSlot);
    // Skips n tracks (negative: backwards); refused while a track is being set.
    void scheduleSearchTrack(int32_t n);
    void scheduleRewind();
    void scheduleCookie(const qrn::media::decoder::ResumeInfo& cookie);

    // Worker: each removes its part; called out of order it stops the
    // process.
    void unsetSetPlaymode();
    void unsetSetPlaymodeRoot();
    void unsetSetTrack();
    void unsetSearchTrack();

    uint32_t getState() const { return m_State; }
    bool isIdle() const { return m_State == ts_Idle; }
    bool isSetPlaymodePending() const;
    bool isSetPlaymodeRootPending() const;
    bool isSetTrackPending() const;
    bool isSearchTrackPending() const;
    bool isRewindPending() const;
    bool isCookiePending() const;

    // One step of the search counter towards 0.
    void stepSearchCounter();
    // Ends the search part when the counter is back at 0.
    void endSearchIfDone();
    // A chosen track that cannot play becomes a search of n tracks (the
    // track changer's retry); the play-mode parts must be consumed.
    void restartAsSearch(int32_t n);
    // State and counter 0; the data stay.
    void reset();
    // Everything back: the browser slot becomes -1.
    void clear();

    const FSPlayMode& getPlayMode() const { return m_PlayMode; }
    // The track changer's working copy changes these in place.
    FSPlayMode& playMode() { return m_PlayMode; }
    qrn::media::playlist::TreePosition& physicalTarget() { return m_PhysicalTarget; }
    const qrn::media::decoder::ResumeInfo& getCookie() const { return m_Cookie; }
    int32_t getSearchCounter() const { return m_SearchCounter; }
    const qrn::media::playlist::TreePosition& getPhysicalTarget() const { return m_PhysicalTarget; }
    const DatabasePath& getDatabaseTarget() const { return m_DatabaseTarget; }
    uint32_t getDatabaseEntryId() const { return m_DatabaseEntryId; }
    int32_t getDatabaseBrowserSlot() const { return m_DatabaseBrowserSlot; }

private:
    // A state is a track part and two flags.
    enum TrackPart { tp_None, tp_SetTrack, tp_SetTrackCookie, tp_Search, tp_Rewind, tp_Cookie };
    struct Parts {
        TrackPart track;
        bool playmode;
        bool root;
    };
    static Parts decode(uint32_t state);
    static uint32_t encode(const Parts& parts);
    Parts parts() const { return decode(m_State); }
    void setTrackPart(TrackPart track);

    uint32_t m_State;
    FSPlayMode m_PlayMode;
    qrn::media::decoder::ResumeInfo m_Cookie;
    int32_t m_SearchCounter;
    qrn::media::playlist::TreePosition m_PhysicalTarget;
    DatabasePath m_DatabaseTarget;
    uint32_t m_DatabaseEntryId;
    int32_t m_DatabaseBrowserSlot;
};

}}}}
