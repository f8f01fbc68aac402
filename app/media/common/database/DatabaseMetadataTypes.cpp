/*
 * Defines the shared settings and the album requests, each request being a start and a length
 * within one slot table.
 */
#include "app/media/common/database/DatabaseMetadataTypes.h"

#include "app/media/common/database/ExtraSlots.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

// The order matters: the artist pair at indexes 1 and 2 lies between the stored-picture flag and
// the five lite values, so each request is one unbroken run. Moving a slot changes what the
// requests ask for.
const uint32_t DatabaseMetadataTypes::AlbumSlots[8] = {
    Slot_HasCoverArt,  Slot_ArtistID,          Slot_ArtistName,      Slot_CFLiteCoverLink,
    Slot_CFLiteFileID, Slot_CFLiteDirectoryID, Slot_CoverFolderPath, Slot_CoverFileName};

// Built in this order: the settings, then the requests of kinds 1 to 5.
DatabaseProjectSettings DatabaseMetadataTypes::Settings;
const PSExtraInfoRequest DatabaseMetadataTypes::AlbumInfoRequestCFFullAll(PSExtraInfoRequest::Kind_CFFullAll,
                                                                          AlbumSlots + 0, 3);
// Start 1 and length 7 cover indexes 1 to 7, which is everything but slot 0.
const PSExtraInfoRequest DatabaseMetadataTypes::AlbumInfoRequestCFLiteAll(PSExtraInfoRequest::Kind_CFLiteAll,
                                                                          AlbumSlots + 1, 7);
const PSExtraInfoRequest DatabaseMetadataTypes::AlbumInfoRequestCFFullCover(PSExtraInfoRequest::Kind_CFFullCover,
                                                                            AlbumSlots + 0, 1);
// Start 3 plus length 5 ends exactly at the table's 8 entries; no window may reach further.
const PSExtraInfoRequest DatabaseMetadataTypes::AlbumInfoRequestCFLiteCover(PSExtraInfoRequest::Kind_CFLiteCover,
                                                                            AlbumSlots + 3, 5);
const PSExtraInfoRequest DatabaseMetadataTypes::AlbumInfoRequestArtist(PSExtraInfoRequest::Kind_Artist,
                                                                       AlbumSlots + 1, 2);

}}}}}
