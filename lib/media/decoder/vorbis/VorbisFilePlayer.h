// Plays one Ogg Vorbis file for the decoder thread. Its packet provider
// reads the headers at open and reads audio packets ahead on the decoder's
// worker during play; the player decodes them with the integer Vorbis
// decoder (Tremor), writes at most two channels of 16-bit samples to the
// AudioOut and seeks by a search over granule positions, since Ogg Vorbis
// has no index.
#pragma once

#include <tremor/ivorbiscodec.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/types/BufferDescriptor.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/FilePlayer.h"
#include "lib/media/decoder/PageReader.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/decoder/decoderstates/DecoderStateMachine.h"
#include "lib/media/decoder/vorbis/AudioPacketAccessor.h"
#include "lib/media/decoder/vorbis/PacketProvider.h"

namespace qrn { namespace media { namespace decoder {

class QualitySignal;

namespace vorbis {

class VorbisFilePlayer : public FilePlayer, public decoderstates::DecoderStateMachine {
public:
    static constexpr uint32_t RESUME_MAGIC = 0x366c18c3;
    static constexpr const char* LOGGER_NAME = "qrn.media.decoder.VORBISplayer";

    VorbisFilePlayer(qrn::media::demux::Reader* file, const PageBufferDescription& buffer, bool replay,
                     const ResumeInfo& resume, qrn::common::types::BufferDescriptor<char> textBuffer,
                     const char* loggerName = LOGGER_NAME);
    ~VorbisFilePlayer() override;

    int32_t open() override;
    int32_t play(AudioOut* audioOut, Decoder* decoder) override;
    void stop() override;
    void setSpeed(int32_t speed) override { DecoderStateMachine::setSpeed(speed); }
    bool getResumeInfo(ResumeInfo* info) override;
    void seek(int32_t seconds, int32_t milliseconds) override { DecoderStateMachine::seek(seconds, milliseconds); }
    void getInfo(DecoderInfo* info) override { *info = m_Info; }
    void setLanguage(std::string) override {}

protected:
    void prepareState() override {}
    void doPlayState() override;
    void doPauseState() override;
    void doSeekState() override;
    void doSearchState() override;
    void finishState() override;
    int32_t getWaitTimeMs() override { return 20; }

private:
    bool decodeAudioPacket(int32_t maxMs);
    uint32_t convert(uint32_t first, uint32_t count, uint32_t channels);
    int processSynthesisState(int result, const char* function);
    void checkQuality(const char* message);
    void updateBufferState();
    bool seekTo(int64_t sample, Decoder* decoder, QualitySignal* quality);
    void restartProvider(Decoder* decoder);
    void collectProvider(Decoder* decoder);
    uint32_t samplesToMs(int64_t samples) const;
    uint32_t sampleRate() const { return m_Provider.getParser().getSampleRate(); }

    PacketProvider m_Provider;
    // Word 1 the position in milliseconds, words 2 and 3 the sample at which
    // output continues; words 4 to 7 stay as the job gave them.
    ResumeInfo m_Resume;
    bool m_ResumeValid;
    bool m_BufferFullSent = false;
    DecoderInfo m_Info;
    AudioPacketAccessor m_Accessor;
    int64_t m_DataStart = -1;
    int64_t m_FirstGranule = 0;
    vorbis_info* m_VorbisInfo = nullptr;
    vorbis_dsp_state m_DspState;
    vorbis_block m_Block;
    bool m_DecoderReady = false;
    ogg_int32_t** m_Pcm = nullptr;
    int64_t m_Position = 0;
    int64_t m_PacketCounter = -1;
    uint32_t m_BadBytes = 0;
    std::vector<int16_t> m_Output;
    int32_t m_SkipCount = 0;
    bool m_PacketOk = false;
    uint32_t m_SnippetTime = 0;
    uint32_t m_TotalPlayTime = 0;
    bool m_WorkerOut = false;
    Decoder* m_Decoder = nullptr;
};

} // namespace vorbis
}}}
