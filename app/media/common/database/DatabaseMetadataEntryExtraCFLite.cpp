/*
 * Stores where an album's cover is found, as two integer ids and three texts, each reached by its
 * slot code. Integers and texts have separate accessors, and a code the called accessor does not
 * know is ignored on writing and reads as 0 or an empty text.
 */
#include "app/media/common/database/DatabaseMetadataEntryExtraCFLite.h"

#include "app/media/common/database/ExtraSlots.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

std::unique_ptr<qrn::media::database::MetadataEntryExtra> DatabaseMetadataEntryExtraCFLite::clone() const
{
    // The copy has exactly this class, so a derived record must override clone or lose its own
    // fields.
    return std::make_unique<DatabaseMetadataEntryExtraCFLite>(*this);
}

void DatabaseMetadataEntryExtraCFLite::setIntValue(uint32_t code, int value)
{
    if (code == Slot_CFLiteFileID) {
        m_CoverFileID = value;
    } else if (code == Slot_CFLiteDirectoryID) {
        m_CoverFolderID = value;
    }
}

void DatabaseMetadataEntryExtraCFLite::setStringValue(uint32_t code, const std::string& value)
{
    if (code == Slot_CFLiteCoverLink) {
        m_CoverLink = value;
    } else if (code == Slot_CoverFileName) {
        m_CoverFileName = value;
    } else if (code == Slot_CoverFolderPath) {
        m_CoverFolderPath = value;
    }
}

int DatabaseMetadataEntryExtraCFLite::getIntValue(uint32_t code) const
{
    if (code == Slot_CFLiteFileID) {
        return m_CoverFileID;
    }
    // A result of 0 can mean an unknown code as well as an id that was not set.
    return code == Slot_CFLiteDirectoryID ? m_CoverFolderID : 0;
}

std::string DatabaseMetadataEntryExtraCFLite::getStringValue(uint32_t code) const
{
    switch (code) {
    case Slot_CFLiteCoverLink:
        return m_CoverLink;
    case Slot_CoverFileName:
        return m_CoverFileName;
    case Slot_CoverFolderPath:
        return m_CoverFolderPath;
    default:
        return std::string();
    }
}

}}}}}
