/*
 * Puts reporting and audio clean-up around a job's player. open keeps the wrapped player's result
 * in m_OpenResult, and play either takes that over or plays, so a failed open and a failed play go
 * the same way through report and discard. The normal ends flush the reblock buffer instead.
 */
#include "app/media/decoder/FilePlayerWrapper.h"

#include "app/media/decoder/MediaReport.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/DecoderProtocol.h"

using qrn::media::decoder::AudioOut;
using qrn::media::decoder::Decoder;
using qrn::media::decoder::DecoderInfo;
using qrn::media::decoder::FilePlayer;

namespace qrn { namespace halden2 { namespace media { namespace decoder {

FilePlayerWrapper::FilePlayerWrapper(std::unique_ptr<FilePlayer> player, int32_t fileType, bool reportErrorsAsEnd,
                                     ReblockFlusher* flusher)
    : FilePlayer("qrn.media.decoder.FilePlayerWrapper"),
      m_Player(std::move(player)),
      m_FileType(fileType),
      m_ReportErrorsAsEnd(reportErrorsAsEnd),
      m_OpenResult(NOT_OPENED),
      m_Flusher(flusher)
{
}

int32_t FilePlayerWrapper::open()
{
    // Reported before opening, so that a failed open still has its start report ahead of the
    // failure.
    reportPlayStart(playerKind());
    m_OpenResult = m_Player->open();
    return 0;
}

int32_t FilePlayerWrapper::play(AudioOut* audioOut, Decoder* decoder)
{
    // A wrapper that was never opened still holds NOT_OPENED, so the wrapped player is not played.
    int32_t result = m_OpenResult != 0 ? m_OpenResult : m_Player->play(audioOut, decoder);
    using namespace qrn::media::decoder;
    if (result == sf_EndOfTrack || result == sf_Requested || result == sf_BeginOfTrack) {
        m_Flusher->flushAudioData();
        return result;
    }
    DecoderInfo info;
    m_Player->getInfo(&info);
    reportPlayFailure(playerKind(), info.getCodec(), static_cast<uint8_t>(result), static_cast<uint32_t>(info.m_BitRate));
    audioOut->discard();
    return m_ReportErrorsAsEnd ? sf_EndOfTrack : result;
}

}}}}
