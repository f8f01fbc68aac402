#include "app/media/common/database/TagReader.h"

#include <exception>

#include "lib/media/common/Loggable.h"
#include "lib/media/demux/FileHandleReader.h"
#include "lib/media/demux/ID3TagReader.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::media::demux::TrackMetadata;

namespace {
// The decoder's file types read with the MPEG tag reader.
const uint32_t kMpegAudio = 1;
const uint32_t kAdts = 2;
}

TagReader::TagReader(qrn::media::common::Loggable* log) : m_Decoder(log) {}

void TagReader::readTag(int fd, uint32_t type, TrackMetadata& out)
{
    if (type != kMpegAudio && type != kAdts) {
        out.setTagState(TrackMetadata::TAGS_NONE);
        return;
    }
    try {
        qrn::media::demux::FileHandleReader file(fd);
        qrn::media::demux::ID3TagReader reader(out, &m_Decoder, {m_Work, sizeof m_Work});
        reader.read(file);
    } catch (const std::exception& e) {
        qrn::media::common::Loggable::logStatic("TagReader::readTag: %s", e.what());
    }
    if (out.getTagState() == TrackMetadata::TAGS_NOT_READ) {
        out.setTagState(TrackMetadata::TAGS_NONE);
    }
}

}}}}}
