// What the decoder thread lends a new player: the job's block-cached reader,
// the player work area (whole, or laid out as a read-ahead ring), the job's
// "Replay" flag and resume record, the text buffer for tag texts, the
// tag-text decoder and the simple codec factory. Everything is owned by the
// decoder thread or the job's container and outlives the player.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/codec/simple/SimpleCodecFactory.h"
#include "lib/media/decoder/PageReader.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/StringDecoder.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {

struct PlayerResources {
    qrn::media::demux::Reader* m_Reader;
    // The whole work area (MP4 and WMA players).
    qrn::common::types::BufferDescriptor<uint8_t> m_WorkArea;
    // The work area as 64 pages of 4096 bytes (MPEG, ADTS, Vorbis) or as 32
    // pages of 8192 bytes (FLAC, simple); the page records at its start.
    qrn::media::decoder::PageBufferDescription m_SmallPages;
    qrn::media::decoder::PageBufferDescription m_LargePages;
    bool m_Replay;
    qrn::media::decoder::ResumeInfo m_ResumeInfo;
    qrn::common::types::BufferDescriptor<char> m_TextBuffer;
    qrn::media::demux::StringDecoder* m_StringDecoder;
    qrn::media::codec::simple::SimpleCodecFactory* m_CodecFactory;
};

}}}}
