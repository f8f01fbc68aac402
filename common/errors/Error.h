// A general error with a message text.
#pragma once

#include "common/errors/BaseException.h"

namespace qrn { namespace common { namespace errors {

class Error : public BaseException {
public:
    explicit Error(const std::string& message) : BaseException(message) {}
};

}}}
