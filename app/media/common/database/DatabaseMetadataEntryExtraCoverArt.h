// The extra record of an album entry in cover mode "full": whether the
// album has a picture in the cover-art database (slot 0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/media/database/MetadataEntryExtra.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabaseMetadataEntryExtraCoverArt : public qrn::media::database::MetadataEntryExtra {
public:
    std::unique_ptr<qrn::media::database::MetadataEntryExtra> clone() const override;
    void setIntValue(uint32_t code, int value) override;
    void setStringValue(uint32_t code, const std::string& value) override;
    int getIntValue(uint32_t code) const override;
    std::string getStringValue(uint32_t code) const override;

private:
    bool m_HasCover = false;
};

}}}}}
