// One letter group (bucket) of a language's alphabetic index as the sort
// locale lists it: the label shown for the group, the string at which the
// group begins in collation order (or that string's sort key in the keyed
// list), and the number of names in the group (counted list only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace hmi { namespace i18n { namespace sort {

struct AlphabeticIndexEntry {
    std::string m_Label;
    std::string m_Boundary;
    int32_t m_Count = 0;
};

typedef std::vector<AlphabeticIndexEntry> AlphabeticIndexList;

}}}}
