// Checks for names that the wrapper writes into SQL text (tables, indexes,
// schemas, PRAGMAs). Such names must come from the system's own constants;
// anything that is not a plain identifier is refused, so that no outside
// text can change a statement. Values always go through bound parameters.
#pragma once

#include <string>

namespace qrn { namespace cppsqlite {

class SqlName {
public:
    // [A-Za-z_][A-Za-z0-9_]*
    static bool isIdentifier(const std::string& name);
    // An identifier, optionally preceded by a schema identifier and ".".
    static bool isQualifiedName(const std::string& name);
    // A PRAGMA body: qualified name, optionally "= value" or "(value)", where
    // value is an integer, an identifier or a quoted word without quotes.
    static bool isPragma(const std::string& text);
};

}}
