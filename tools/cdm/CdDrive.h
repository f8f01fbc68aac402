// The CD drive as the drive-manager stand-in models it: no disc, loading,
// ready and ejecting (drive status 1, 2, 7, 8), an audio disc from a cue
// sheet or a data disc, and play of the cue's audio frames at N times real
// time into a WAV file, with the events the CD task follows: {2, status},
// {3, frames since the track start} every 75 frames, {4, track} at each
// track change and {4, 0} at the end. Events wait in a queue until the
// task's event call takes them. Driven by one thread (advance(), request()).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/audiosvc/WavFileWriter.h"
#include "tools/cdm/CueSheet.h"

namespace qrn { namespace tools { namespace cdm {

class CdDrive {
public:
    CdDrive(const std::string& wavPath, uint32_t speed, uint32_t loadMs);
    ~CdDrive();

    // Disc changes (status 2, then 7 after the load time); false for a
    // sheet that cannot be read (why: error()).
    bool insert(const std::string& cuePath, int64_t nowMs);
    void insertData(int64_t nowMs);
    void eject(int64_t nowMs);
    // Stops positions and progress until another track is played.
    void silence() { m_Silent = true; }
    void queueEvent(int32_t event, int32_t value);

    // A request {request, argument}; the answer's bytes for a call.
    std::string request(int32_t request, int32_t argument, int64_t nowMs);
    // Moves time on: loading, ejecting, play.
    void advance(int64_t nowMs);
    bool takeEvent(int32_t& event, int32_t& value);
    const std::string& error() const { return m_Error; }
    // Milliseconds until something is due (play, a status change).
    uint32_t idleMs(int64_t nowMs) const;

private:
    void setStatus(int32_t status);
    std::string tocBytes() const;
    std::string text(int32_t request, int32_t argument) const;
    int trackAt(uint32_t frame) const;
    uint32_t trackStart(int track) const;
    uint32_t trackEnd(int track) const;
    void startTrack(int track, uint32_t frame, bool play);
    void playFrames(uint32_t count);

    std::string m_Error;
    std::string m_WavPath;
    uint32_t m_Speed;
    uint32_t m_LoadMs;
    std::unique_ptr<qrn::tools::audiosvc::WavFileWriter> m_Wav;
    FILE* m_Audio;
    std::unique_ptr<CueSheet> m_Disc;
    bool m_Data;
    bool m_NewDisc;
    int32_t m_Status;
    int64_t m_DueMs;   // when the next status change falls due, 0 none
    int32_t m_DueStatus;
    bool m_Playing;
    bool m_Silent;
    int m_ScanDirection;
    int32_t m_ScanSpeed;
    int m_Track;
    uint32_t m_Frame;
    int64_t m_PlayedUntilMs;
    double m_Carry;
    std::deque<std::pair<int32_t, int32_t>> m_Events;
};

}}}
