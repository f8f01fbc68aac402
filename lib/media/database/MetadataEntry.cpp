/*
 * Deep-copies an entry by cloning its extra record when it has one, so changing or destroying one
 * copy leaves the other's record untouched.
 */
#include "lib/media/database/MetadataEntry.h"

namespace qrn { namespace media { namespace database {

MetadataEntry::MetadataEntry(const MetadataEntry& other)
    : m_EntryID(other.m_EntryID), m_Name(other.m_Name), m_Extra(other.m_Extra ? other.m_Extra->clone() : nullptr)
{
}

MetadataEntry& MetadataEntry::operator=(const MetadataEntry& other)
{
    if (this != &other) {
        m_EntryID = other.m_EntryID;
        m_Name = other.m_Name;
        m_Extra = other.m_Extra ? other.m_Extra->clone() : nullptr;
    }
    return *this;
}

}}}
