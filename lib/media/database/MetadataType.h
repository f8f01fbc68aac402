// One metadata category of the media database (titles, playlists, folders,
// and the categories a project adds such as albums, artists and genres).
// The connection layer derives the category's table ("stem" + "s"), its ID
// column in the table of files ("stem" + "ID"), its name index and its
// composite index on the table of files from it; the importer reads and
// writes the category's value of a tag record through it and hands row ids
// to play-tree files. Types live inside the database settings and are never
// deleted through this base.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qrn { namespace media { namespace demux { class TrackMetadata; } } }
namespace qrn { namespace media { namespace playlist { class File; } } }

namespace qrn { namespace media { namespace database {

class ExtraInfoRequest;
class MetadataEntryExtra;

class MetadataType {
public:
    MetadataType(const MetadataType&) = delete;
    MetadataType& operator=(const MetadataType&) = delete;

    // The type's value in the tag record of a media file.
    virtual const std::string& getValue(const qrn::media::demux::TrackMetadata& metadata) const = 0;
    virtual void setValue(qrn::media::demux::TrackMetadata& metadata, const std::string& value) const = 0;
    // Stores the row id of this type's entry into the play-tree file.
    virtual void setEntryID(qrn::media::playlist::File& file, uint32_t id) const = 0;
    // The extra record of a list entry of this type for the request; empty
    // when the type keeps no extra values for it.
    virtual std::unique_ptr<MetadataEntryExtra> createMetadataEntryExtra(const ExtraInfoRequest* request) const = 0;
    // Every extra value the type keeps; codes from 256 on are columns.
    virtual const ExtraInfoRequest* getFullExtraInfoRequest() const = 0;

    const char* getNameStem() const { return m_NameStem; }
    // "Albums" for the stem "Album", "Directories" for "Directorie".
    std::string getTableName() const { return std::string(m_NameStem) + "s"; }
    // The type's column in the table of files.
    std::string getIdColumnName() const { return std::string(m_NameStem) + "ID"; }
    bool hasNameIndex() const { return m_HasNameIndex; }
    // The types whose ID columns form this type's composite index on the
    // table of files, in column order; count 0 asks for no such index.
    MetadataType* const* getIdIndexTypes() const { return m_IdIndexTypes; }
    uint32_t getIdIndexTypeCount() const { return m_IdIndexTypeCount; }

protected:
    MetadataType(const char* nameStem, bool hasNameIndex, MetadataType* const* indexTypes, uint32_t indexTypeCount)
        : m_NameStem(nameStem), m_IdIndexTypes(indexTypes), m_IdIndexTypeCount(indexTypeCount),
          m_HasNameIndex(hasNameIndex) {}
    ~MetadataType() = default;

private:
    const char* m_NameStem;
    MetadataType* const* m_IdIndexTypes;
    uint32_t m_IdIndexTypeCount;
    bool m_HasNameIndex;
};

}}}
