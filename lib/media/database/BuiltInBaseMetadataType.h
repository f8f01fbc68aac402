// The metadata types that every media database has: titles ("File"),
// playlists ("Playlist") and folders ("Directorie"). Their tables and
// indexes are fixed by the connection layer; they have no value in a tag
// record and no extra values. Owned by the MetadataTypeList.
#pragma once

#include "lib/media/database/ExtraInfoRequest.h"
#include "lib/media/database/MetadataType.h"

namespace qrn { namespace media { namespace database {

class BuiltInBaseMetadataType : public MetadataType {
public:
    explicit BuiltInBaseMetadataType(const char* nameStem);
    ~BuiltInBaseMetadataType() = default;

    // Broken invariants: callers never ask a built-in type for tag values.
    const std::string& getValue(const qrn::media::demux::TrackMetadata& metadata) const override;
    void setValue(qrn::media::demux::TrackMetadata& metadata, const std::string& value) const override;
    void setEntryID(qrn::media::playlist::File& file, uint32_t id) const override;

    std::unique_ptr<MetadataEntryExtra> createMetadataEntryExtra(const ExtraInfoRequest* request) const override;
    // The one empty request shared by all built-in types.
    const ExtraInfoRequest* getFullExtraInfoRequest() const override;

private:
    // The type's composite index is made of its own column.
    MetadataType* m_Self;

    static const ExtraInfoRequest m_ExtraInfoRequest;
};

}}}
