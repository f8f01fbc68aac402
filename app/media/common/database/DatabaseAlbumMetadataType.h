// The Album category of the file-system player's database: the album text of
// a tag record, the album id of a play-tree file, and the album's extra
// values, whose set follows the cover mode of the settings.
#pragma once

#include "lib/media/database/MetadataType.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabaseProjectSettings;

class DatabaseAlbumMetadataType : public qrn::media::database::MetadataType {
public:
    DatabaseAlbumMetadataType(const DatabaseProjectSettings* settings, MetadataType* const* indexTypes,
                              uint32_t indexTypeCount);
    ~DatabaseAlbumMetadataType() = default;

    const std::string& getValue(const qrn::media::demux::TrackMetadata& metadata) const override;
    void setValue(qrn::media::demux::TrackMetadata& metadata, const std::string& value) const override;
    void setEntryID(qrn::media::playlist::File& file, uint32_t id) const override;
    // By the kind of the request, which must be a PSExtraInfoRequest.
    std::unique_ptr<qrn::media::database::MetadataEntryExtra> createMetadataEntryExtra(
        const qrn::media::database::ExtraInfoRequest* request) const override;
    // By the cover mode: 1 lite, 2 full, 0 the artist only.
    const qrn::media::database::ExtraInfoRequest* getFullExtraInfoRequest() const override;

private:
    const DatabaseProjectSettings* m_Settings;
};

}}}}}
