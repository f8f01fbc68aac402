/*
 * Maps the genre category to the genre text of a tag record and the genre id of a play-tree file;
 * the handling of extra values is inherited from the plain category base.
 */
#include "app/media/common/database/DatabaseGenreMetadataType.h"

#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

const std::string& DatabaseGenreMetadataType::getValue(const qrn::media::demux::TrackMetadata& metadata) const
{
    return metadata.getGenre();
}

void DatabaseGenreMetadataType::setValue(qrn::media::demux::TrackMetadata& metadata, const std::string& value) const
{
    metadata.setGenre(value);
}

void DatabaseGenreMetadataType::setEntryID(qrn::media::playlist::File& file, uint32_t id) const
{
    file.setGenreId(id);
}

}}}}}
