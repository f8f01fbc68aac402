// An INI text that is not in the format: "Syntax error in line: <n>".
#pragma once

#include "common/errors/BaseException.h"

namespace qrn { namespace common { namespace ini {

class IllFormedException : public errors::BaseException {
public:
    explicit IllFormedException(const std::string& message) : BaseException(message) {}
    [[noreturn]] virtual void raise() const { throw *this; }
    virtual IllFormedException* clone() const { return new IllFormedException(*this); }
};

}}}
