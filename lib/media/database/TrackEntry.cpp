/*
 * Copies the MetadataEntry part of another entry and empties the fields that TrackEntry adds.
 */
#include "lib/media/database/TrackEntry.h"

namespace qrn { namespace media { namespace database {

void TrackEntry::assignEntry(const MetadataEntry& entry)
{
    MetadataEntry::operator=(entry);
    m_FileName.clear();
    m_MetadataIDs.clear();
    m_Readability = 0;
    m_TrackNumber = 0;
}

}}}
