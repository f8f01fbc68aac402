/*
 * Answers the metadata type interface for types without tag data: value access is fatal, no extra
 * entry is made, and the full request is a shared empty one.
 */
#include "lib/media/database/BuiltInBaseMetadataType.h"

#include "common/errors/Assert.h"
#include "lib/media/database/MetadataEntryExtra.h"

namespace qrn { namespace media { namespace database {

const ExtraInfoRequest BuiltInBaseMetadataType::m_ExtraInfoRequest;

// The base receives the address of m_Self before the member is set, so its constructor may keep
// that pointer but must not read through it.
BuiltInBaseMetadataType::BuiltInBaseMetadataType(const char* nameStem)
    : MetadataType(nameStem, true, &m_Self, 1), m_Self(this) {}

const std::string& BuiltInBaseMetadataType::getValue(const qrn::media::demux::TrackMetadata&) const
{
    QRN_ASSERT_FATAL(false);
}

void BuiltInBaseMetadataType::setValue(qrn::media::demux::TrackMetadata&, const std::string&) const
{
    QRN_ASSERT_FATAL(false);
}

void BuiltInBaseMetadataType::setEntryID(qrn::media::playlist::File&, uint32_t) const
{
    QRN_ASSERT_FATAL(false);
}

std::unique_ptr<MetadataEntryExtra> BuiltInBaseMetadataType::createMetadataEntryExtra(const ExtraInfoRequest*) const
{
    return nullptr;
}

const ExtraInfoRequest* BuiltInBaseMetadataType::getFullExtraInfoRequest() const
{
    return &m_ExtraInfoRequest;
}

}}}
