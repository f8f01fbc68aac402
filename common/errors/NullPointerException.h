// A required object (client, serializer, proxy) is missing.
#pragma once

#include "common/errors/BaseException.h"

namespace qrn { namespace common { namespace errors {

class NullPointerException : public BaseException {
public:
    explicit NullPointerException(const std::string& message) : BaseException(message) {}
};

}}}
