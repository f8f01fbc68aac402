// A disc as a cue sheet describes it: one FILE (WAVE or raw CD-DA
// "BINARY"), its TRACKs (AUDIO or MODE1/2048) with their INDEX 01 times in
// frames of 1/75 s, and TITLE and PERFORMER of the disc and of each track.
// Texts keep the sheet's bytes. The drive-manager stand-in plays from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace tools { namespace cdm {

class CueSheet {
public:
    struct Track {
        int number = 0;
        bool audio = true;
        uint32_t start = 0;   // frames
        std::string title;
        std::string performer;
    };

    // False with a reason in error() when the sheet or its file is unusable.
    bool load(const std::string& path);

    const std::string& error() const { return m_Error; }
    const std::vector<Track>& tracks() const { return m_Tracks; }
    const std::string& title() const { return m_Title; }
    const std::string& performer() const { return m_Performer; }
    // The sheet's own bytes (the disc's identity is their MD5).
    const std::string& bytes() const { return m_Bytes; }
    const std::string& audioPath() const { return m_AudioPath; }
    // Where the samples start in the audio file, and how many frames it has.
    uint64_t dataOffset() const { return m_DataOffset; }
    uint32_t frames() const { return m_Frames; }

    static constexpr uint32_t FRAME_BYTES = 2352;

private:
    bool readAudioFile(bool wave);

    std::string m_Error;
    std::vector<Track> m_Tracks;
    std::string m_Title;
    std::string m_Performer;
    std::string m_Bytes;
    std::string m_AudioPath;
    uint64_t m_DataOffset = 0;
    uint32_t m_Frames = 0;
};

}}}
