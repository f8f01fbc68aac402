// A player plays one file for one decoder job. The engine creates it through
// a FilePlayerFactory on its worker thread, which calls setLanguage and open
// there; when open returned 0 it gets the seek, language and speed given
// meanwhile and then exactly one play on the decoder thread. While play runs,
// the engine calls stop, setSpeed, seek, getResumeInfo, getInfo and
// setLanguage on the same thread from inside the player's own waits for
// transmissions; after stop only getResumeInfo. Players report every failure
// through their results; no exception may leave play.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/common/Loggable.h"

namespace qrn { namespace media { namespace decoder {

class AudioOut;
class Decoder;
class DecoderInfo;
class ResumeInfo;

class FilePlayer : public qrn::media::common::Loggable {
public:
    explicit FilePlayer(const char* loggerName) : Loggable(loggerName, 0) {}
    ~FilePlayer() override = default;

    // 0 when the file can be played, else a StopFlag (sf_Error, sf_Protected).
    virtual int32_t open() = 0;
    // Plays until the end, an error or stop; returns the StopFlag of the play.
    virtual int32_t play(AudioOut* audioOut, Decoder* decoder) = 0;
    // Makes play return soon.
    virtual void stop() = 0;
    // 256 play, 0 pause, anything else trick play (16-bit value, sign-extended).
    virtual void setSpeed(int32_t speed) = 0;
    // True when the record was filled.
    virtual bool getResumeInfo(ResumeInfo* info) = 0;
    virtual void seek(int32_t seconds, int32_t milliseconds) = 0;
    virtual void getInfo(DecoderInfo* info) = 0;
    virtual void setLanguage(std::string language) = 0;
};

}}}
