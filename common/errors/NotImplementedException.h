// An operation that this build does not provide.
#pragma once

#include "common/errors/BaseException.h"

namespace qrn { namespace common { namespace errors {

class NotImplementedException : public BaseException {
public:
    explicit NotImplementedException(const std::string& message) : BaseException(message) {}
};

}}}
