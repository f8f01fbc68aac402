// One extra slot of a metadata-type row as the album-extra operations of
// the importer read and write it: the slot code (256 to 259), the value kind
// (SQLite's type codes 1 integer, 3 text, 5 NULL) and the value.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace database {

struct ExtraSlotValue {
    enum Kind { KindInteger = 1, KindText = 3, KindNull = 5 };

    int32_t m_SlotCode = 0;
    int32_t m_Kind = KindNull;
    int32_t m_IntValue = 0;
    std::string m_TextValue;
};

}}}
