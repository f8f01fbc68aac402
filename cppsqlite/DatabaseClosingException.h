// Thrown when an operation reaches a connection that is being closed, or
// whose statements are suspended while a schema-changing statement runs.
#pragma once

#include <string>

#include "cppsqlite/CppSqliteException.h"

namespace qrn { namespace cppsqlite {

class DatabaseClosingException : public CppSqliteException {
public:
    DatabaseClosingException(const std::string& message, const std::string& context)
        : CppSqliteException(withContext(message, context)) {}

    void raise() const override { throw DatabaseClosingException(*this); }
    DatabaseClosingException* clone() const override { return new DatabaseClosingException(*this); }
};

}}
