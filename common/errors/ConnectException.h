// A connection to another process or peer could not be made or was lost.
#pragma once

#include "common/errors/BaseException.h"

namespace qrn { namespace common { namespace errors {

class ConnectException : public BaseException {
public:
    explicit ConnectException(const std::string& message) : BaseException(message) {}
};

}}}
