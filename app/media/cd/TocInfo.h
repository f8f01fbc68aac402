// The track table of a disc: the drive manager's raw 416-byte answer to
// request {10, 0}, taken over byte for byte and normalised (audio and data
// flags, first and last audio track, data tracks after audio tracks
// discarded with the lead-out moved to them). Addresses are frames of 1/75 s.
// The CD task's audio state reads tracks, lengths and steps from it.
#pragma once

#include <cstdint>

namespace qrn { namespace halden2 { namespace media { namespace cd {

class TocInfo {
public:
    static constexpr uint32_t SIZE = 416;
    static constexpr int32_t NO_TRACK = -1;
    static constexpr int LAST_TRACK = 99;

    TocInfo();
    // A fresh table: bytes 0-8 zero, entries at -1, alternative end 0.
    void reset();
    // The raw answer (a shorter one leaves the rest fresh), normalised.
    void assign(const uint8_t* data, uint32_t length, bool pseudoRom);

    bool valid() const { return m_Bytes[0] != 0; }
    bool hasAudio() const { return m_Bytes[1] != 0; }
    bool hasData() const { return m_Bytes[2] != 0; }
    bool pseudoRomAdjusted() const { return m_Bytes[6] != 0; }
    int firstAudioTrack() const { return m_Bytes[7]; }
    int lastAudioTrack() const { return m_Bytes[8]; }
    // Entry t (0 the lead-out, 1..99 the tracks).
    int32_t entry(int t) const;
    void setEntry(int t, int32_t value);
    int32_t leadOut() const { return entry(0); }
    int32_t alternativeEnd() const;
    static bool isAudio(int32_t entry) { return entry >= 0; }
    static bool isData(int32_t entry) { return (static_cast<uint32_t>(entry) & 0xC0000000u) == 0xC0000000u; }
    bool isAudioTrack(int t) const { return t >= 1 && t <= LAST_TRACK && isAudio(entry(t)); }
    // Start address of track t (low 24 bits).
    uint32_t start(int t) const { return static_cast<uint32_t>(entry(t)) & 0xFFFFFFu; }

    int audioTrackCount() const;
    // The (i+1)-th audio track, 0 when there is none.
    int trackByIndex(int i) const;
    // Audio tracks before t.
    int indexOfTrack(int t) const;
    // The first audio track from `from` in `direction` steps, wrapping
    // 0 to 99 and above 99 to 1; `from` itself only for direction 0.
    int step(int from, int direction) const;
    // Frames of track t, 0 for no track.
    uint32_t trackLength(int t) const;
    const uint8_t* bytes() const { return m_Bytes; }

private:
    void normalise(bool pseudoRom);
    uint8_t m_Bytes[SIZE];
};

}}}}
