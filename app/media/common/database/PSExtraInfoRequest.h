// An extra-info request of the file-system player's database that names its
// set of album extra values by a kind, so that the album type knows which
// extra record to make for it. The five requests in use are static objects
// of DatabaseMetadataTypes.
#pragma once

#include <cstdint>

#include "lib/media/database/ExtraInfoRequest.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class PSExtraInfoRequest : public qrn::media::database::ExtraInfoRequest {
public:
    enum Kind {
        Kind_CFFullAll = 1,
        Kind_CFLiteAll = 2,
        Kind_CFFullCover = 3,
        Kind_CFLiteCover = 4,
        Kind_Artist = 5
    };

    PSExtraInfoRequest(uint32_t kind, const uint32_t* codes, uint32_t count)
        : ExtraInfoRequest(codes, count), m_Kind(kind) {}

    uint32_t getKind() const { return m_Kind; }

private:
    uint32_t m_Kind;
};

}}}}}
