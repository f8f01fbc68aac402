// Plays FLAC files for the decoder thread (file type 10): the FilePlayer
// that the decoder engine sees, forwarding every operation to its decode
// driver. `buffer` is the read-ahead memory (32 pages of 8192 bytes).
#pragma once

#include <cstdint>
#include <string>

#include "common/types/BufferDescriptor.h"
#include "lib/media/decoder/FilePlayer.h"
#include "lib/media/decoder/flac/FLACDecodeDriver.h"

namespace qrn { namespace media { namespace decoder { namespace flac {

class FLACFilePlayer : public FilePlayer {
public:
    static constexpr const char* LOGGER_NAME = "qrn.media.decoder.FLACplayer";

    // The resume record is used when `replay` is set and it is this
    // player's. `textBuffer` is scratch memory for comment texts.
    FLACFilePlayer(qrn::media::demux::Reader* file, const PageBufferDescription& buffer, bool replay, const ResumeInfo& resume,
                   qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName = LOGGER_NAME);
    ~FLACFilePlayer() override;

    int32_t open() override { return m_Driver.open(); }
    int32_t play(AudioOut* audioOut, Decoder* decoder) override { return m_Driver.play(audioOut, decoder); }
    void stop() override
    {
        m_Driver.stop(sf_Requested);
        m_Driver.stopReader();
    }
    void setSpeed(int32_t speed) override { m_Driver.setSpeed(speed); }
    bool getResumeInfo(ResumeInfo* info) override { return m_Driver.getResumeInfo(info); }
    void seek(int32_t seconds, int32_t milliseconds) override { m_Driver.seek(seconds, milliseconds); }
    void getInfo(DecoderInfo* info) override { m_Driver.getInfo(info); }
    void setLanguage(std::string) override {}

    const FLACDecodeDriver& getDriver() const { return m_Driver; }

private:
    FLACDecodeDriver m_Driver;
};

}}}}
