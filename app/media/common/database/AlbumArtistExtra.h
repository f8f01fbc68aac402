// Adds the album artist's id (slot 256) and name (slot 1) to an album extra
// record: the pair that the full records of both cover modes and the
// artist-only record carry. Self is the record class, so that a clone is of
// the same class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/media/common/database/ExtraSlots.h"
#include "lib/media/database/MetadataEntryExtra.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

template <class Base, class Self>
class AlbumArtistExtra : public Base {
public:
    std::unique_ptr<qrn::media::database::MetadataEntryExtra> clone() const override
    {
        return std::make_unique<Self>(static_cast<const Self&>(*this));
    }
    void setIntValue(uint32_t code, int value) override
    {
        if (code == Slot_ArtistID) {
            m_ArtistID = value;
        } else {
            Base::setIntValue(code, value);
        }
    }
    void setStringValue(uint32_t code, const std::string& value) override
    {
        if (code == Slot_ArtistName) {
            m_ArtistName = value;
        } else {
            Base::setStringValue(code, value);
        }
    }
    int getIntValue(uint32_t code) const override
    {
        return code == Slot_ArtistID ? m_ArtistID : Base::getIntValue(code);
    }
    std::string getStringValue(uint32_t code) const override
    {
        return code == Slot_ArtistName ? m_ArtistName : Base::getStringValue(code);
    }

private:
    int m_ArtistID = 0;
    std::string m_ArtistName;
};

// An extra record that holds no value: every code is ignored and reads back
// as 0 or empty. The base of the artist-only record.
class NoExtraValues : public qrn::media::database::MetadataEntryExtra {
public:
    void setIntValue(uint32_t, int) override {}
    void setStringValue(uint32_t, const std::string&) override {}
    int getIntValue(uint32_t) const override { return 0; }
    std::string getStringValue(uint32_t) const override { return std::string(); }
};

}}}}}
