// One entry of a title list: the MetadataEntry part (row id of the title's
// file row and its title), the file name, the title's metadata row ids
// indexed by metadata type id, its readability and its track number. The
// list queries build them from title rows, a query keeps one as its
// reference entry, and the sort order reads its sort values from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/media/database/MetadataEntry.h"

namespace qrn { namespace media { namespace database {

class TrackEntry : public MetadataEntry {
public:
    TrackEntry() : m_Readability(0), m_TrackNumber(0) {}
    TrackEntry(uint32_t id, const std::string& name, std::unique_ptr<MetadataEntryExtra>&& extra)
        : MetadataEntry(id, name, std::move(extra)), m_Readability(0), m_TrackNumber(0) {}
    TrackEntry(uint32_t id, const std::string& title, const std::string& fileName,
               std::unique_ptr<MetadataEntryExtra>&& extra, const std::vector<uint32_t>& metadataIDs,
               uint32_t readability, uint32_t trackNumber)
        : MetadataEntry(id, title, std::move(extra)), m_FileName(fileName), m_MetadataIDs(metadataIDs),
          m_Readability(readability), m_TrackNumber(trackNumber) {}

    // Keeps only the entry's id, name and a clone of its record.
    void assignEntry(const MetadataEntry& entry);

    const std::string& getTitle() const { return getName(); }
    const std::string& getFileName() const { return m_FileName; }
    const std::vector<uint32_t>& getMetadataIDs() const { return m_MetadataIDs; }
    uint32_t getReadability() const { return m_Readability; }
    uint32_t getTrackNumber() const { return m_TrackNumber; }

private:
    std::string m_FileName;
    std::vector<uint32_t> m_MetadataIDs;
    uint32_t m_Readability;
    uint32_t m_TrackNumber;
};

}}}
