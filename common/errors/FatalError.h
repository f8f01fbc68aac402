// An error after which the caller cannot go on.
#pragma once

#include "common/errors/BaseException.h"

namespace qrn { namespace common { namespace errors {

class FatalError : public BaseException {
public:
    explicit FatalError(const std::string& message) : BaseException(message) {}
};

}}}
