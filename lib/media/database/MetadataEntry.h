// One entry of a database list (a title, album, artist, genre, playlist or
// folder): its row id, its display name and, for some types, an extra record
// of further values. A value type: copies clone the extra record, so two
// entries never share one. Id 0 stands for "no entry".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/media/database/MetadataEntryExtra.h"

namespace qrn { namespace media { namespace database {

class MetadataEntry {
public:
    MetadataEntry() : m_EntryID(0) {}
    // Takes the extra record over and leaves the holder empty.
    MetadataEntry(uint32_t id, const std::string& name, std::unique_ptr<MetadataEntryExtra>&& extra)
        : m_EntryID(id), m_Name(name), m_Extra(std::move(extra)) {}
    MetadataEntry(const MetadataEntry& other);
    MetadataEntry& operator=(const MetadataEntry& other);
    virtual ~MetadataEntry() = default;

    uint32_t getEntryID() const { return m_EntryID; }
    const std::string& getName() const { return m_Name; }
    const MetadataEntryExtra* getExtra() const { return m_Extra.get(); }
    MetadataEntryExtra* getExtra() { return m_Extra.get(); }

private:
    uint32_t m_EntryID;
    std::string m_Name;
    std::unique_ptr<MetadataEntryExtra> m_Extra;
};

}}}
