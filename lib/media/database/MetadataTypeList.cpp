/*
 * Sets up the type table with the built-in types in slots 0 to 2 and appends project types behind
 * them.
 */
#include "lib/media/database/MetadataTypeList.h"

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace database {

MetadataTypeList::MetadataTypeList()
    : m_Title("File"), m_Playlist("Playlist"), m_Directory("Directorie"),
      m_Types{&m_Title, &m_Playlist, &m_Directory, nullptr, nullptr, nullptr, nullptr, nullptr},
      m_ProjectTypeCount(0) {}

void MetadataTypeList::addProjectDefinedType(MetadataType* type)
{
    // The count is also the next free id: 5 after two project types.
    uint8_t CurrentCount = getTypeCount();
    QRN_ASSERT_FATAL(MaxTypeCount > CurrentCount);
    m_Types[CurrentCount] = type;
    ++m_ProjectTypeCount;
}

}}}
