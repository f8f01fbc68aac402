// A failing operating-system call or platform service.
#pragma once

#include "common/errors/BaseException.h"

namespace qrn { namespace common { namespace errors {

class SystemException : public BaseException {
public:
    explicit SystemException(const std::string& message) : BaseException(message) {}
};

}}}
