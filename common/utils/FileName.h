// Path helpers of the platform.
#pragma once

#include <string>

namespace qrn { namespace common { namespace utils {

// The part of `path` after the last `separator` (the whole path without one).
std::string filename(char separator, const std::string& path);

}}}
