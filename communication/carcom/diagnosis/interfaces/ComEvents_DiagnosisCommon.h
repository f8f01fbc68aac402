// Base of the diagnosis and coding records: the bit operations their
// accessors use, for 8-, 16- and 32-bit fields. A bit number of 32 or more
// reads as clear and writes nothing.
#pragma once

#include <cstdint>

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces {

class ComEvents_DiagnosisCommon {
public:
    static bool isBitSet(uint8_t field, uint32_t bit) { return bit < 8 && ((field >> bit) & 1u); }
    static bool isBitSet(uint16_t field, uint32_t bit) { return bit < 16 && ((field >> bit) & 1u); }
    static bool isBitSet(uint32_t field, uint32_t bit) { return bit < 32 && ((field >> bit) & 1u); }

    // Clears the bit, then ORs in `value` (0 or 1) at it.
    static void setBit(uint32_t value, uint8_t& field, uint32_t bit) { setIn(value, field, bit, 8); }
    static void setBit(uint32_t value, uint16_t& field, uint32_t bit) { setIn(value, field, bit, 16); }
    static void setBit(uint32_t value, uint32_t& field, uint32_t bit) { setIn(value, field, bit, 32); }

private:
    template <class T>
    static void setIn(uint32_t value, T& field, uint32_t bit, uint32_t width)
    {
        if (bit >= width) {
            return;
        }
        field = static_cast<T>((field & ~(static_cast<uint32_t>(1) << bit)) | ((value & 1u) << bit));
    }
};

}}}}
