// The exception of every byte reader: the source cannot deliver the data
// (a failed file read, an HTTP read that got nothing).
#pragma once

#include <stdexcept>
#include <string>

namespace qrn { namespace media { namespace demux {

class IOError : public std::runtime_error {
public:
    explicit IOError(const std::string& message) : std::runtime_error(message) {}
};

}}}
