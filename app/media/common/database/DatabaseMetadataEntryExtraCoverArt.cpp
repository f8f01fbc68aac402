/*
 * Reduces the cover information of an album to one flag behind a single integer slot; other
 * integer codes are ignored and read as 0, and texts are neither kept nor returned.
 */
#include "app/media/common/database/DatabaseMetadataEntryExtraCoverArt.h"

#include "app/media/common/database/ExtraSlots.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

std::unique_ptr<qrn::media::database::MetadataEntryExtra> DatabaseMetadataEntryExtraCoverArt::clone() const
{
    return std::make_unique<DatabaseMetadataEntryExtraCoverArt>(*this);
}

void DatabaseMetadataEntryExtraCoverArt::setIntValue(uint32_t code, int value)
{
    if (code == Slot_HasCoverArt) {
        // Any nonzero value counts as true, so storing 5 reads back as 1.
        m_HasCover = value != 0;
    }
}

void DatabaseMetadataEntryExtraCoverArt::setStringValue(uint32_t, const std::string&) {}

int DatabaseMetadataEntryExtraCoverArt::getIntValue(uint32_t code) const
{
    return code == Slot_HasCoverArt && m_HasCover ? 1 : 0;
}

std::string DatabaseMetadataEntryExtraCoverArt::getStringValue(uint32_t) const
{
    return std::string();
}

}}}}}
