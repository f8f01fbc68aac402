// The Artist category of the file-system player's database: the artist text of
// a tag record and the artist id of a play-tree file; no extra values.
#pragma once

#include "app/media/common/database/DatabasePlainMetadataType.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabaseArtistMetadataType : public DatabasePlainMetadataType {
public:
    DatabaseArtistMetadataType(MetadataType* const* indexTypes, uint32_t indexTypeCount)
        : DatabasePlainMetadataType("Artist", indexTypes, indexTypeCount) {}

    const std::string& getValue(const qrn::media::demux::TrackMetadata& metadata) const override;
    void setValue(qrn::media::demux::TrackMetadata& metadata, const std::string& value) const override;
    void setEntryID(qrn::media::playlist::File& file, uint32_t id) const override;
};

}}}}}
