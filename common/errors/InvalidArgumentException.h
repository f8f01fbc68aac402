// An argument outside what the operation accepts.
#pragma once

#include "common/errors/BaseException.h"

namespace qrn { namespace common { namespace errors {

class InvalidArgumentException : public BaseException {
public:
    explicit InvalidArgumentException(const std::string& message) : BaseException(message) {}
};

}}}
