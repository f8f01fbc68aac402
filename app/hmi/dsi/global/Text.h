// The text argument of every HMI interface, and lists of them: a shared
// string that may be absent. Null and empty are different values on the
// wire (presence byte 0, or 1 and an empty string).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace global {

typedef common::types::SmartPtr<std::string> Text;
typedef common::types::SmartPtr<std::vector<Text>> TextList;
// A list of 32-bit values without presence bytes of their own.
typedef common::types::SmartPtr<std::vector<int32_t>> IntList;

}}}}}
