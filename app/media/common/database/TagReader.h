// Reads the tag of one open media file into a tag record for the import of
// a partition's database, with the tag reader the file's player uses: MPEG
// audio and ADTS with the ID3 reader, Ogg Vorbis with the Vorbis comment
// reader, WMA with the ASF reader, MP4 with the MP4 reader, WAV with the
// RIFF INFO reader and FLAC with the FLAC tag reader. Other types get the tag
// state "none". Reading errors are contained and logged; what the record
// then holds is the caller's choice: the import pass of a database keeps it
// as far as it was read (tag state "none" unless something was found), the
// player's background tag reader and its cover-art reader get an empty
// record (tag state "not read" after an I/O error, "none" after any other).
// All text goes through one work buffer of the reader. One per import pass,
// on the worker thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/common/stringdecoder/StringDecoderICU.h"
#include "common/types/BufferDescriptor.h"

namespace qrn { namespace media { namespace demux {
class Reader;
class TrackMetadata;
}}}

namespace qrn { namespace media { namespace playlist {
class File;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class TagReader {
public:
    enum OnError { KeepWhatWasRead, EmptyRecord };

    // `log` (may be null) gets a line for each file whose reading failed.
    TagReader(qrn::media::common::Loggable* log, OnError onError);

    // The language that guides the decoding of texts without a declared
    // encoding.
    void setLanguage(const std::string& language) { m_Decoder.setLanguage(language); }

    // fd: the open file; type: the decoder's file type of the file.
    void readTag(int fd, uint32_t type, qrn::media::demux::TrackMetadata& out);
    // The tag of an unread file for its import: the file is opened by its
    // path and read (a file that cannot be opened gets the tag state
    // "none"); a tag without a title gives the file name as title. The file
    // is marked read. True when it was unread; nothing for a read file.
    bool readFileForImport(qrn::media::playlist::File& file);
    // After the import: the tag stays in memory only while a file is
    // imported, so a file read for it goes back to unread.
    static void forgetImportedTag(qrn::media::playlist::File& file);

private:
    // One per format; each leaves in `out` what its reader found.
    void readId3(qrn::media::demux::Reader& file, qrn::media::demux::TrackMetadata& out);
    void readVorbis(qrn::media::demux::Reader& file, qrn::media::demux::TrackMetadata& out);
    void readAsf(qrn::media::demux::Reader& file, qrn::media::demux::TrackMetadata& out);
    void readMp4(qrn::media::demux::Reader& file, qrn::media::demux::TrackMetadata& out);
    void readWav(qrn::media::demux::Reader& file, qrn::media::demux::TrackMetadata& out);
    void readFlac(qrn::media::demux::Reader& file, qrn::media::demux::TrackMetadata& out);
    qrn::common::types::BufferDescriptor<char> work() { return {m_Work, sizeof m_Work}; }
    // Runs one reader's walk over the file.
    template <class Walk>
    void contain(const char* format, Walk walk);

    qrn::halden2::media::common::StringDecoderICU m_Decoder;
    qrn::media::common::Loggable* m_Log;
    const OnError m_OnError;
    // The error of the last readTag ("" for none) and the tag state it gives.
    std::string m_Error;
    uint8_t m_ErrorState;
    char m_Work[4096];
};

}}}}}
