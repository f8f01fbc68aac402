// Makes the network source play: joins whether it is the active audio
// source (activate, deactivate) and whether the user wants it to play
// (play, stop) with the track changer's state, starts the current track on
// the stream decoder control, passes speed and seek on, and at the end of a
// track asks the track changer for the next one.
//
// Tracks that cannot be played do not spin: not-playable ends in a row are
// counted until a track that made sound ends, and when the advance after one
// leaves the same entry current, or the count reaches the pushed playlist's
// size (100 for server tracks), the player stops (ActiveStop) instead of
// starting the track; play starts it again. A track that ends on its own
// without sound (its audio never started, or it ended within
// EMPTY_TRACK_MS of its start at position 0) counts as not playable too, so
// that repeat never fetches an empty or cut-short
// location again and again. A stop for either reason is a failure
// (hasFailed) until play or the next chosen track. Whether the track's
// audio flows (it started and has not run dry waiting for the stream's
// data since) is kept for the renderer's transport state.
//
// Owned by the network task; every operation runs on its thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "app/media/network/StreamPlayerListener.h"
#include "app/media/network/TaskContext.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/ResumeInfo.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class StreamDecoderControl;
class StreamTrackChanger;

class StreamPlayer : private qrn::media::common::Loggable {
public:
    enum State {
        InactiveStop = 0,
        InactivePlay = 1,
        InactiveStopSearching = 2,
        InactivePlaySearching = 3,
        ActiveStop = 4,
        ActivePlay = 5,
        ActiveStopSearching = 6,
        ActivePlaySearching = 7,
    };

    static constexpr int16_t NORMAL_SPEED = 256;
    // The not-playable ends in a row that stop server tracks.
    static constexpr int32_t SERVER_SPIN_LIMIT = 100;
    // The longest run of not-playable ends in a row, however few: each
    // skip may walk a slow server.
    static constexpr int64_t UNPLAYABLE_RUN_LIMIT_MS = 60000;
    // A track that ends on its own sooner than this after its start, at
    // position 0, made no sound worth repeating.
    static constexpr int64_t EMPTY_TRACK_MS = 1000;

    StreamPlayer(StreamDecoderControl& decoder, StreamTrackChanger& changer, StreamPlayerListener& listener);

    void activate(TaskContext& context);
    void deactivate(TaskContext& context);
    void play(TaskContext& context, int16_t speed);
    void stop(TaskContext& context, bool suppressMute);
    void onNewTrack(TaskContext& context, bool trackChosen);
    void decoderStopped(TaskContext& context, int32_t stopFlag);
    // A track started its audio: it was playable.
    void playingStarted(TaskContext& context);
    // The track's audio ran dry waiting for its data (true), or flows again.
    void audioStarved(TaskContext& context, bool starved);
    bool seek(TaskContext& context, int32_t position, int32_t secondWord);
    void setSpeed(TaskContext& context, int16_t speed);

    State getState() const { return m_State; }
    int16_t getSpeed() const { return m_Speed; }
    bool isPlaying() const { return m_State == ActivePlay || m_State == ActivePlaySearching; }
    // The current track's audio has started (the decoder said so) since it
    // was handed to the decoder.
    bool hasAudioStarted() const { return m_AudioStarted; }
    // Its audio started and has not run dry since: the listener hears it
    // (unless paused).
    bool isAudioFlowing() const { return m_AudioStarted && !m_Starved; }
    // The player stopped because its tracks could not be played; cleared by
    // play and by a newly chosen track.
    bool hasFailed() const { return m_Failed; }
    static const char* stateName(int32_t state);

private:
    void trace(const char* operation);
    void notify(TaskContext& context, State previous);
    void storeSpeed(TaskContext& context, int16_t speed);
    void startTrack(TaskContext& context);
    // Starts the current track unless it would spin on unplayable tracks.
    void startOrHold(TaskContext& context);
    // Counts a not-playable end of the current track.
    void countUnplayable(TaskContext& context);
    // The track that ends made sound: its audio started, and it got past
    // position 0 or ran for EMPTY_TRACK_MS.
    bool trackPlayed(TaskContext& context) const;
    void stopDecoder(TaskContext& context, bool keepResume, bool suppressMute);
    // By the track state: Searching state, or ActivePlay (or hasTrack) and
    // start, or Searching state and a request for the first track.
    void lookAtTrack(TaskContext& context, State searching, State hasTrack, bool start);

    StreamDecoderControl& m_Decoder;
    StreamTrackChanger& m_Changer;
    StreamPlayerListener& m_Listener;
    State m_State;
    qrn::media::decoder::ResumeInfo m_Resume;
    bool m_ResumeValid;
    int16_t m_Speed;
    // Not-playable ends in a row, and the entry the last of them was on.
    int32_t m_Unplayable;
    std::chrono::steady_clock::time_point m_UnplayableSince;
    bool m_HaveStoppedEntry;
    uint64_t m_StoppedEntry;
    std::chrono::steady_clock::time_point m_TrackStarted;
    bool m_AudioStarted;
    bool m_Starved;
    bool m_Failed;
};

}}}}
