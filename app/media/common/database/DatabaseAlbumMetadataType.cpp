/*
 * Ties the album category to the album text of a tag record and the album id of a play-tree file,
 * and chooses the extra values an album entry carries. Two choices have to agree:
 * getFullExtraInfoRequest turns the cover mode of the settings into one of the shared requests,
 * and createMetadataEntryExtra turns a request's kind into a record with room for the slots that
 * request names. A new kind or cover mode therefore has to be handled in both places.
 */
#include "app/media/common/database/DatabaseAlbumMetadataType.h"

#include "app/media/common/database/DatabaseMetadataEntryExtraAlbumFull.h"
#include "app/media/common/database/DatabaseMetadataEntryExtraAlbumInfo.h"
#include "app/media/common/database/DatabaseMetadataEntryExtraCFLiteFull.h"
#include "app/media/common/database/DatabaseMetadataTypes.h"
#include "app/media/common/database/DatabaseProjectSettings.h"
#include "app/media/common/database/PSExtraInfoRequest.h"
#include "common/errors/Assert.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::media::database::ExtraInfoRequest;
using qrn::media::database::MetadataEntryExtra;

DatabaseAlbumMetadataType::DatabaseAlbumMetadataType(const DatabaseProjectSettings* settings,
                                                     MetadataType* const* indexTypes, uint32_t indexTypeCount)
    : MetadataType("Album", true, indexTypes, indexTypeCount), m_Settings(settings)
{
    // Only the pointer is kept, so the settings must outlive this object; getFullExtraInfoRequest
    // reads through it without another check.
    QRN_ASSERT_FATAL(m_Settings != NULL);
}

const std::string& DatabaseAlbumMetadataType::getValue(const qrn::media::demux::TrackMetadata& metadata) const
{
    return metadata.getAlbum();
}

void DatabaseAlbumMetadataType::setValue(qrn::media::demux::TrackMetadata& metadata, const std::string& value) const
{
    metadata.setAlbum(value);
}

void DatabaseAlbumMetadataType::setEntryID(qrn::media::playlist::File& file, uint32_t id) const
{
    file.setAlbumId(id);
}

std::unique_ptr<MetadataEntryExtra> DatabaseAlbumMetadataType::createMetadataEntryExtra(
    const ExtraInfoRequest* request) const
{
    const PSExtraInfoRequest* projectRequest = dynamic_cast<const PSExtraInfoRequest*>(request);
    if (projectRequest == nullptr) {
        QRN_ASSERT_FATAL(0);
    }
    // CFLiteCover names slots 257, 258, 259, 2 and 3, which the plain lite record holds; CFLiteAll
    // adds the artist slots 256 and 1 and so needs the full lite record.
    switch (projectRequest->getKind()) {
    case PSExtraInfoRequest::Kind_CFFullAll:
        return std::make_unique<DatabaseMetadataEntryExtraAlbumFull>();
    case PSExtraInfoRequest::Kind_CFLiteAll:
        return std::make_unique<DatabaseMetadataEntryExtraCFLiteFull>();
    case PSExtraInfoRequest::Kind_CFFullCover:
        return std::make_unique<DatabaseMetadataEntryExtraCoverArt>();
    case PSExtraInfoRequest::Kind_CFLiteCover:
        return std::make_unique<DatabaseMetadataEntryExtraCFLite>();
    case PSExtraInfoRequest::Kind_Artist:
        return std::make_unique<DatabaseMetadataEntryExtraAlbumInfo>();
    default:
        // A kind without a record yields null, which the caller has to expect.
        return nullptr;
    }
}

const ExtraInfoRequest* DatabaseAlbumMetadataType::getFullExtraInfoRequest() const
{
    // The mode is read on each call, so a later change of the settings changes the answer. The
    // result points to a static object that the caller must not delete.
    switch (m_Settings->m_CoverMode) {
    case DatabaseProjectSettings::CoverMode_Lite:
        return &DatabaseMetadataTypes::AlbumInfoRequestCFLiteAll;
    case DatabaseProjectSettings::CoverMode_Full:
        return &DatabaseMetadataTypes::AlbumInfoRequestCFFullAll;
    case DatabaseProjectSettings::CoverMode_None:
        return &DatabaseMetadataTypes::AlbumInfoRequestArtist;
    default:
        QRN_ASSERT_FATAL(0);
    }
}

}}}}}
