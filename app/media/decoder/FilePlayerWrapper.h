// Wraps every player that the decoder thread makes: reports the start of
// each job and each failed play to the platform's status reporting, turns a
// failed open into the result of play (so the engine always plays), sends
// the decoder thread's reblocked audio after a normal end and drops the
// buffered audio after a failure. With the "-npe" option a failure ends the
// job like a normal end of track.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/media/decoder/FilePlayer.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {

// The side of the decoder thread that the wrapper needs.
class ReblockFlusher {
public:
    virtual ~ReblockFlusher() = default;
    // Sends what the reblock buffer holds to the audio service.
    virtual void flushAudioData() = 0;
};

class FilePlayerWrapper : public qrn::media::decoder::FilePlayer {
public:
    FilePlayerWrapper(std::unique_ptr<qrn::media::decoder::FilePlayer> player, int32_t fileType,
                      bool reportErrorsAsEnd, ReblockFlusher* flusher);

    // Reports the start, opens the wrapped player and returns 0.
    int32_t open() override;
    int32_t play(qrn::media::decoder::AudioOut* audioOut, qrn::media::decoder::Decoder* decoder) override;
    void stop() override { m_Player->stop(); }
    void setSpeed(int32_t speed) override { m_Player->setSpeed(speed); }
    bool getResumeInfo(qrn::media::decoder::ResumeInfo* info) override { return m_Player->getResumeInfo(info); }
    void seek(int32_t seconds, int32_t milliseconds) override { m_Player->seek(seconds, milliseconds); }
    void getInfo(qrn::media::decoder::DecoderInfo* info) override { m_Player->getInfo(info); }
    void setLanguage(std::string language) override { m_Player->setLanguage(language); }

    // Not yet opened.
    static constexpr int32_t NOT_OPENED = 2;

private:
    uint8_t playerKind() const { return static_cast<uint8_t>(m_FileType & 0xFF); }

    std::unique_ptr<qrn::media::decoder::FilePlayer> m_Player;
    int32_t m_FileType;
    bool m_ReportErrorsAsEnd;
    int32_t m_OpenResult;
    ReblockFlusher* m_Flusher;
};

}}}}
