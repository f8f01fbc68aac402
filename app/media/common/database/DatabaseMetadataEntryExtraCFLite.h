// The extra record of an album entry in cover mode "lite": where the
// album's cover is: the file (slot 258) and folder (259) ids, the cover
// link (257), the file name (3) and the folder path (2).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/media/database/MetadataEntryExtra.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabaseMetadataEntryExtraCFLite : public qrn::media::database::MetadataEntryExtra {
public:
    std::unique_ptr<qrn::media::database::MetadataEntryExtra> clone() const override;
    void setIntValue(uint32_t code, int value) override;
    void setStringValue(uint32_t code, const std::string& value) override;
    int getIntValue(uint32_t code) const override;
    std::string getStringValue(uint32_t code) const override;

private:
    int m_CoverFileID = 0;
    int m_CoverFolderID = 0;
    std::string m_CoverLink;
    std::string m_CoverFileName;
    std::string m_CoverFolderPath;
};

}}}}}
