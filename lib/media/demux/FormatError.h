// The exception of the container and tag readers for malformed data: a field
// that the data promises but does not hold, an unfinished encoding group.
#pragma once

#include <stdexcept>
#include <string>

namespace qrn { namespace media { namespace demux {

class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};

}}}
