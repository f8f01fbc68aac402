// Every metadata type of the media database, indexed by type id: the three
// built-in types (titles 0, playlists 1, folders 2) and up to five types a
// project adds (ids 3 to 7 in the order added). Filled while the database
// settings are constructed and unchanged afterwards, so type ids, table and
// column names stay fixed for the life of the process. Does not own the
// project's types.
#pragma once

#include <cstdint>

#include "common/props/Uncopyable.h"
#include "lib/media/database/BuiltInBaseMetadataType.h"

namespace qrn { namespace media { namespace database {

class MetadataTypeList : private qrn::common::props::Uncopyable {
public:
    enum BuiltInType {
        BuiltInType_Title = 0,
        BuiltInType_Playlist = 1,
        BuiltInType_Directory = 2,
        BuiltInTypeCount = 3
    };
    static constexpr uint8_t MaxTypeCount = 8;

    MetadataTypeList();

    uint8_t getTypeCount() const { return static_cast<uint8_t>(m_ProjectTypeCount + BuiltInTypeCount); }
    uint8_t getProjectTypeCount() const { return m_ProjectTypeCount; }
    // Not validated: callers pass ids below getTypeCount.
    MetadataType* getType(uint8_t id) const { return m_Types[id]; }
    // Not validated: callers pass indexes below getProjectTypeCount.
    MetadataType* getProjectType(uint8_t index) const { return m_Types[index + BuiltInTypeCount]; }
    // A sixth project type is a broken invariant.
    void addProjectDefinedType(MetadataType* type);

private:
    BuiltInBaseMetadataType m_Title;
    BuiltInBaseMetadataType m_Playlist;
    BuiltInBaseMetadataType m_Directory;
    MetadataType* m_Types[MaxTypeCount];
    uint8_t m_ProjectTypeCount;
};

}}}
