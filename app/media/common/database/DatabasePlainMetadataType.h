// A metadata category of the file-system player's database that keeps no
// extra values (Artist, Genre): no extra record for any request, and an
// empty full request, so that its table has no extra columns.
#pragma once

#include "lib/media/database/ExtraInfoRequest.h"
#include "lib/media/database/MetadataEntryExtra.h"
#include "lib/media/database/MetadataType.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabasePlainMetadataType : public qrn::media::database::MetadataType {
public:
    std::unique_ptr<qrn::media::database::MetadataEntryExtra> createMetadataEntryExtra(
        const qrn::media::database::ExtraInfoRequest*) const override
    {
        return nullptr;
    }
    const qrn::media::database::ExtraInfoRequest* getFullExtraInfoRequest() const override
    {
        return &m_ExtraInfoRequest;
    }

protected:
    DatabasePlainMetadataType(const char* nameStem, MetadataType* const* indexTypes, uint32_t indexTypeCount)
        : MetadataType(nameStem, true, indexTypes, indexTypeCount) {}
    ~DatabasePlainMetadataType() = default;

private:
    qrn::media::database::ExtraInfoRequest m_ExtraInfoRequest;
};

}}}}}
