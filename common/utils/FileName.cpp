/*
 * Cuts a path at its last separator; a trailing separator gives an empty name.
 */
#include "common/utils/FileName.h"

namespace qrn { namespace common { namespace utils {

std::string filename(char separator, const std::string& path)
{
    size_t pos = path.rfind(separator);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

}}}
