// A failed SQLite call (with SQLite's result code and extended result code)
// or a misuse that the wrapper detects itself (code 1000, extended code 0).
// Thrown by the connection, its statements and the table descriptions; the
// media database catches it around each of its operations and logs it.
#pragma once

#include <string>

#include "cppsqlite/CppSqliteException.h"

namespace qrn { namespace cppsqlite {

class LowLevelException : public CppSqliteException {
public:
    // The wrapper's own result code.
    static constexpr int CPPSQLITE_ERROR = 1000;

    // A failed SQLite call: "[context]: message (code, extendedCode)".
    LowLevelException(int code, int extendedCode, const std::string& message, const std::string& context);
    // A wrapper error without codes in the text: "[context]: message".
    LowLevelException(const std::string& message, const std::string& context);

    int getCode() const { return m_Code; }
    int getExtendedCode() const { return m_ExtendedCode; }

    void raise() const override;
    LowLevelException* clone() const override;

private:
    int m_Code;
    int m_ExtendedCode;
};

}}
