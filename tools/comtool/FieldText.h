// Event fields as the command line gives them and as the tool prints them:
// "int:N" (32-bit), "int64:N", "bool:0|1", "char:C", "str:TEXT" and "hex:HEX"
// (raw bytes, for records such as the diagnosis service's), written
// and read by the event wire rules. Received fields may also be status
// reports ("itrdrive", "itrmedia"), printed in their text form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace tools { namespace comtool {

class FieldText {
public:
    // Appends the encoded fields to `bytes`; false with `error` set for a
    // field it cannot read.
    static bool encode(const std::vector<std::string>& fields, std::vector<uint8_t>& bytes, std::string& error);
    // The fields decoded by the type list ("int,str,..."), or the bytes in
    // hexadecimal when the list is empty; notes bytes left over or missing.
    static std::string decode(const std::vector<uint8_t>& bytes, const std::vector<std::string>& types);
};

}}}
