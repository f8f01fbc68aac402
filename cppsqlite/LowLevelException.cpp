/*
 * Builds the exception text before the base class is constructed, and lets raise and clone keep
 * the concrete type when called through a base reference.
 */
#include "cppsqlite/LowLevelException.h"

namespace qrn { namespace cppsqlite {

namespace {
// Codes 10 and 266 turn "disk I/O error" into "disk I/O error (10, 266)" before the context is
// added.
std::string withCodes(int code, int extendedCode, const std::string& message, const std::string& context)
{
    return withContext(message + " (" + std::to_string(code) + ", " + std::to_string(extendedCode) + ")",
                       context);
}
}

LowLevelException::LowLevelException(int code, int extendedCode, const std::string& message,
                                     const std::string& context)
    : CppSqliteException(withCodes(code, extendedCode, message, context)),
      m_Code(code), m_ExtendedCode(extendedCode) {}

LowLevelException::LowLevelException(const std::string& message, const std::string& context)
    : CppSqliteException(withContext(message, context)), m_Code(CPPSQLITE_ERROR), m_ExtendedCode(0) {}

void LowLevelException::raise() const
{
    throw LowLevelException(*this);
}

LowLevelException* LowLevelException::clone() const
{
    return new LowLevelException(*this);
}

}}
