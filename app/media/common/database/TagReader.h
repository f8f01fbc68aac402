// Reads the tag of one open media file into a tag record for the import of
// a partition's database. MPEG audio and ADTS files are read with the MPEG
// tag reader; the other formats have no tag reader yet and get the tag state
// "none". Reading errors are contained: the file is then imported with the
// record as far as it was read. One per import pass, on the worker thread.
#pragma once

#include <cstdint>

#include "app/media/common/stringdecoder/StringDecoderICU.h"

namespace qrn { namespace media { namespace demux { class TrackMetadata; } } }

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class TagReader {
public:
    explicit TagReader(qrn::media::common::Loggable* log);

    // fd: the open file; type: the decoder's file type of the file.
    void readTag(int fd, uint32_t type, qrn::media::demux::TrackMetadata& out);

private:
    qrn::halden2::media::common::StringDecoderICU m_Decoder;
    char m_Work[4096];
};

}}}}}
