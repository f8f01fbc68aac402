// Reads an engineering-menu value (the layout TWKValueWriter builds) back
// into its items, checking every length against the bytes there are: the
// menu side's reader, used by the menu stand-in to print what it got.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace halden2 { namespace persistence { namespace common {

class TWKValueReader {
public:
    struct Item {
        uint32_t tag;
        std::vector<uint8_t> value;
    };

    // False with `error` set when the value is malformed: a length word
    // beyond the bytes, an item beyond the length, an unknown tag or a
    // number of the wrong size, or no terminator at the end.
    static bool read(const uint8_t* data, uint32_t size, std::vector<Item>& items, std::string& error);
    // The items as text: "u32:5 str:\"-\" i16:-2 ...".
    static std::string describe(const std::vector<Item>& items);
};

}}}}
