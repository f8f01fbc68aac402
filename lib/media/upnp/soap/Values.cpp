/*
 * Turns argument texts into integers and back, with every parser going through parseI4 or
 * parseUi4. The narrow types are read at full 32-bit width first and then compared with their
 * limits, so a text that is no number and a number that does not fit give different faults.
 */
#include "lib/media/upnp/soap/Values.h"

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

namespace {

int32_t checkedSigned(const std::string& text, int32_t low, int32_t high)
{
    int32_t value = parseI4(text);
    // Both limits are allowed values: for i1, -128 passes and -129 throws.
    if (value < low || value > high) {
        throw Fault(Fault::ARGUMENT_VALUE_OUT_OF_RANGE);
    }
    return value;
}

uint32_t checkedUnsigned(const std::string& text, uint32_t high)
{
    uint32_t value = parseUi4(text);
    // Tested before the caller narrows the value: 300 read as ui1 would otherwise be cut to 44.
    if (value > high) {
        throw Fault(Fault::ARGUMENT_VALUE_OUT_OF_RANGE);
    }
    return value;
}

}

int32_t parseI4(const std::string& text)
{
    int32_t value = 0;
    if (!parseSigned(text, value, 10)) {
        throw Fault(Fault::ARGUMENT_VALUE_INVALID);
    }
    return value;
}

uint32_t parseUi4(const std::string& text)
{
    uint32_t value = 0;
    if (!parseUnsigned(text, value, 10)) {
        throw Fault(Fault::ARGUMENT_VALUE_INVALID);
    }
    return value;
}

int8_t parseI1(const std::string& text) { return static_cast<int8_t>(checkedSigned(text, INT8_MIN, INT8_MAX)); }
int16_t parseI2(const std::string& text) { return static_cast<int16_t>(checkedSigned(text, INT16_MIN, INT16_MAX)); }
uint8_t parseUi1(const std::string& text) { return static_cast<uint8_t>(checkedUnsigned(text, UINT8_MAX)); }
uint16_t parseUi2(const std::string& text) { return static_cast<uint16_t>(checkedUnsigned(text, UINT16_MAX)); }

std::string i4ToString(int32_t value) { return std::to_string(value); }
std::string ui4ToString(uint32_t value) { return std::to_string(value); }

}}}}
