/*
 * Maps the artist category to the artist text of a tag record and the artist id of a play-tree
 * file; the handling of extra values is inherited from the plain category base.
 */
#include "app/media/common/database/DatabaseArtistMetadataType.h"

#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

const std::string& DatabaseArtistMetadataType::getValue(const qrn::media::demux::TrackMetadata& metadata) const
{
    return metadata.getArtist();
}

void DatabaseArtistMetadataType::setValue(qrn::media::demux::TrackMetadata& metadata, const std::string& value) const
{
    metadata.setArtist(value);
}

void DatabaseArtistMetadataType::setEntryID(qrn::media::playlist::File& file, uint32_t id) const
{
    file.setArtistId(id);
}

}}}}}
