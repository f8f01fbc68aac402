// A 16-byte UUID with its 36-character text form (upper-case digits, the
// first three groups stored little-endian). The renderer's UDN is made from
// a node number; GENA subscription ids use the text form.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace upnp {

class Uuid {
public:
    // 00000000-0000-1000-8000- and the low 48 bits of the node.
    explicit Uuid(uint64_t node = 0);

    // Reads the 8-4-4-4-12 layout from the start of the text; false at the
    // first character that does not fit (bytes read before it are kept).
    bool parse(const std::string& text);
    std::string toString() const;

    const uint8_t* getBytes() const { return m_Bytes; }

private:
    uint8_t m_Bytes[16];
};

}}}
