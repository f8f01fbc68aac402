/*
 * Builds the player by passing the logger name to FilePlayer and everything else, with the player
 * itself, to the decode driver it owns.
 */
#include "lib/media/decoder/flac/FLACFilePlayer.h"

namespace qrn { namespace media { namespace decoder { namespace flac {

FLACFilePlayer::FLACFilePlayer(qrn::media::demux::Reader* file, const PageBufferDescription& buffer, bool replay, const ResumeInfo& resume,
                               qrn::common::types::BufferDescriptor<char> textBuffer, const char* loggerName)
    : FilePlayer(loggerName), m_Driver(this, file, buffer, replay, resume, textBuffer)
{
}

FLACFilePlayer::~FLACFilePlayer() = default;

}}}}
