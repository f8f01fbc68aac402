// The UPnP integer types (i1, i2, i4, ui1, ui2, ui4) as the decimal texts of
// SOAP arguments. The parse functions throw Fault 600 for a text that is no
// number and 601 for a number outside a narrow type; actions read their
// in-arguments and stubs their out-arguments with them.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace upnp { namespace soap {

int8_t parseI1(const std::string& text);
int16_t parseI2(const std::string& text);
int32_t parseI4(const std::string& text);
uint8_t parseUi1(const std::string& text);
uint16_t parseUi2(const std::string& text);
uint32_t parseUi4(const std::string& text);

std::string i4ToString(int32_t value);
std::string ui4ToString(uint32_t value);

}}}}
