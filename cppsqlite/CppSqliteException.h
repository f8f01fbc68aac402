// Root of the SQLite wrapper's exceptions. Callers that only want to know
// "the database failed" catch this type; LowLevelException carries SQLite's
// result codes, DatabaseClosingException reports a connection that is being
// closed or whose statements are suspended.
#pragma once

#include <string>

#include "common/errors/BaseException.h"

namespace qrn { namespace cppsqlite {

class CppSqliteException : public qrn::common::errors::BaseException {
public:
    // Throws a copy of this object as its most-derived type.
    virtual void raise() const = 0;
    // A heap copy of the most-derived type; the caller owns it.
    virtual CppSqliteException* clone() const = 0;

protected:
    explicit CppSqliteException(const std::string& message) : BaseException(message) {}
};

// The name of a primary SQLite result code ("SQLITE_BUSY"), "CPPSQLITE_ERROR"
// for the wrapper's own code 1000 and "UNKNOWN_ERROR" for anything else.
std::string codeName(int code);

// Text of the wrapper's exceptions: the message, preceded by "[context]: "
// when there is a context.
std::string withContext(const std::string& message, const std::string& context);

}}
