// The extra values of one list entry (an album's artist, its cover link and
// the like), made by the entry's metadata type for an extra-info request and
// filled by the list queries slot by slot. A subclass ignores the codes it
// does not hold and reads them back as 0 or empty. Entries own their record
// and clone it when they are copied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qrn { namespace media { namespace database {

class MetadataEntryExtra {
public:
    virtual ~MetadataEntryExtra() = default;

    virtual std::unique_ptr<MetadataEntryExtra> clone() const = 0;
    virtual void setIntValue(uint32_t code, int value) = 0;
    virtual void setStringValue(uint32_t code, const std::string& value) = 0;
    virtual int getIntValue(uint32_t code) const = 0;
    virtual std::string getStringValue(uint32_t code) const = 0;

protected:
    MetadataEntryExtra() = default;
    MetadataEntryExtra(const MetadataEntryExtra&) = default;
    MetadataEntryExtra& operator=(const MetadataEntryExtra&) = default;
};

}}}
