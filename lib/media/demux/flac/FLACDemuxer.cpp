/*
 * Fills a TrackMetadata record from a FLAC file in two passes. libFLAC first parses the metadata
 * blocks, pulling bytes through the callbacks and handing the Vorbis comments to
 * metadata_callback; the base class then reads the pictures straight from the file. The callbacks
 * share m_ReadPosition and report failure through two flags: m_ReadError for the file and m_Ok for
 * the stream. readMetadata evaluates both after the decoder has returned.
 */
#include "lib/media/demux/flac/FLACDemuxer.h"

#include <exception>

#include "common/errors/Assert.h"
#include "lib/media/demux/IOError.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace media { namespace demux { namespace flac {

FLACDemuxer::FLACDemuxer(TrackMetadata& md, Reader* file, qrn::common::types::BufferDescriptor<char> textBuffer)
    : Loggable("qrn.media.demux.FLAC", 0), m_File(file), m_Metadata(&md), m_TextBuffer(textBuffer)
{
    // PICTURE blocks are read by the base from the block headers.
    QRN_ASSERT_FATAL(set_metadata_respond(FLAC__METADATA_TYPE_VORBIS_COMMENT) && "smr_success");
    m_Length = static_cast<uint64_t>(m_File->getSize());
}

bool FLACDemuxer::readMetadata()
{
    m_Ok = true;
    m_ReadError = false;
    init();
    process_until_end_of_metadata();
    // Tested before the tag state, so that a failed read isn't taken for a file without tags.
    if (m_ReadError)
        throw IOError("read error during flac tag reading");
    if (m_Ok) {
        try {
            readPictureBlocks(*m_File, *m_Metadata);
        } catch (const std::exception& e) {
            // Whatever the picture pass throws leaves here as an IOError, the same type as for a
            // failed read in the first pass.
            logLevelColour(5, 2, "FLACDemuxer: picture blocks unreadable: %s", e.what());
            throw IOError("read error during flac tag reading");
        }
    }
    // Without tags, or after a stream error, the record is replaced by an empty one, so no partly
    // filled fields remain.
    if (m_Metadata->getTagState() != TrackMetadata::TAGS_NOT_READ && m_Ok)
        return true;
    *m_Metadata = TrackMetadata();
    m_Metadata->setTagState(TrackMetadata::TAGS_NONE);
    // True for a file that merely has no tags, false when the decoder reported an error.
    return m_Ok;
}

::FLAC__StreamDecoderReadStatus FLACDemuxer::read_callback(FLAC__byte buffer[], size_t* bytes)
{
    QRN_ASSERT_FATAL(bytes != nullptr && "bytes != NULL");
    if (m_ReadPosition >= m_Length)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    uint32_t count = 0;
    try {
        count = m_File->read(static_cast<int64_t>(m_ReadPosition), buffer, static_cast<uint32_t>(*bytes));
    } catch (const std::exception&) {
        // The callback is called from libFLAC's C code, which an exception must not cross. The
        // flag carries the failure to readMetadata, which throws from there.
        logLevelColour(5, 2, "FLACDemuxer::read_callback: CATCHED EXCEPTION ON READ, FLAG IOERROR");
        count = 0;
    }
    *bytes = count;
    m_ReadPosition += count;
    // The position was still before the end, so zero bytes mean a failed read and not the end of
    // the stream.
    if (count == 0) {
        m_ReadError = true;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

::FLAC__StreamDecoderSeekStatus FLACDemuxer::seek_callback(FLAC__uint64 absolute_byte_offset)
{
    // Seeking exactly to the end is allowed; the next read then reports the end of the stream.
    if (absolute_byte_offset > m_Length)
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    m_ReadPosition = absolute_byte_offset;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

::FLAC__StreamDecoderTellStatus FLACDemuxer::tell_callback(FLAC__uint64* absolute_byte_offset)
{
    QRN_ASSERT_FATAL(absolute_byte_offset != nullptr && "absolute_byte_offset != NULL");
    *absolute_byte_offset = m_ReadPosition;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

::FLAC__StreamDecoderLengthStatus FLACDemuxer::length_callback(FLAC__uint64* stream_length)
{
    QRN_ASSERT_FATAL(stream_length != nullptr && "stream_length != NULL");
    *stream_length = m_Length;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

bool FLACDemuxer::eof_callback()
{
    return m_ReadPosition >= m_Length;
}

::FLAC__StreamDecoderWriteStatus FLACDemuxer::write_callback(const ::FLAC__Frame*, const FLAC__int32* const[])
{
    // Only metadata is wanted, so decoding stops if an audio frame arrives.
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void FLACDemuxer::metadata_callback(const ::FLAC__StreamMetadata* metadata)
{
    if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        const FLAC__StreamMetadata_VorbisComment& vc = metadata->data.vorbis_comment;
        // The comments go directly into the caller's record, with m_TextBuffer as the buffer
        // passed along.
        TrackMetadata::applyVorbisCommentList(vc.num_comments, vc.comments, *m_Metadata, m_TextBuffer);
    }
}

void FLACDemuxer::error_callback(::FLAC__StreamDecoderErrorStatus)
{
    // Every error status counts alike: the picture pass is skipped and the record is emptied.
    m_Ok = false;
}

}}}}
