// Reads the tags of a FLAC file into a TrackMetadata record: the
// VORBIS_COMMENT block gives the texts and the track number, PICTURE blocks
// the cover. The stream decoder runs until the first audio frame; no audio
// is decoded. The file-system player's tag reading makes one on the stack
// per file and calls readMetadata once.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/demux/flac/FLACBaseDriver.h"

namespace qrn { namespace media { namespace demux {
class Reader;
class TrackMetadata;
}}}

namespace qrn { namespace media { namespace demux { namespace flac {

class FLACDemuxer : public FLACBaseDriver, public qrn::media::common::Loggable {
public:
    // `textBuffer` is scratch memory into which over-long comment entries
    // are cut.
    FLACDemuxer(TrackMetadata& md, Reader* file, qrn::common::types::BufferDescriptor<char> textBuffer);
    ~FLACDemuxer() override = default;

    // False when the library rejected the stream (the record is then reset
    // and marked as having no tags). Throws IOError "read error during flac
    // tag reading" when the file could not be read.
    bool readMetadata();
    TrackMetadata* getMetadata() const { return m_Metadata; }

protected:
    ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override;
    ::FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 absolute_byte_offset) override;
    ::FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* absolute_byte_offset) override;
    ::FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* stream_length) override;
    bool eof_callback() override;
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override;
    void metadata_callback(const ::FLAC__StreamMetadata* metadata) override;
    void error_callback(::FLAC__StreamDecoderErrorStatus status) override;

private:
    Reader* m_File;
    uint64_t m_ReadPosition = 0;
    uint64_t m_Length = 0;
    TrackMetadata* m_Metadata;
    bool m_Ok = true;
    bool m_ReadError = false;
    qrn::common::types::BufferDescriptor<char> m_TextBuffer;
};

}}}}
