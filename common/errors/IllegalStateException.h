// An operation called in a state that does not allow it.
#pragma once

#include "common/errors/BaseException.h"

namespace qrn { namespace common { namespace errors {

class IllegalStateException : public BaseException {
public:
    explicit IllegalStateException(const std::string& message) : BaseException(message) {}
};

}}}
