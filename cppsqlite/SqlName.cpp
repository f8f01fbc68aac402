/*
 * Accepts or refuses text by walking it once from left to right. The readers share a position and
 * move it past what they recognise, and a public check passes only when the final position is the
 * end of the text, so trailing characters are refused. A reader that fails may leave the position
 * moved, so callers stop at once.
 */
#include "cppsqlite/SqlName.h"

#include <cctype>

namespace qrn { namespace cppsqlite {

namespace {

bool isWordChar(char c)
{
    // The cast is needed because isalnum is undefined for a negative char, which a byte above 127
    // can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reads an identifier at pos; false when there is none.
bool readIdentifier(const std::string& s, size_t& pos)
{
    if (pos >= s.size() || !(std::isalpha(static_cast<unsigned char>(s[pos])) || s[pos] == '_')) {
        return false;
    }
    while (pos < s.size() && isWordChar(s[pos])) {
        ++pos;
    }
    return true;
}

bool readQualified(const std::string& s, size_t& pos)
{
    if (!readIdentifier(s, pos)) {
        return false;
    }
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        return readIdentifier(s, pos);
    }
    return true;
}

void skipBlanks(const std::string& s, size_t& pos)
{
    while (pos < s.size() && s[pos] == ' ') {
        ++pos;
    }
}

// Text after the value is left for the caller to refuse: of 1.5 only the 1 is read. An empty pair
// of quotes passes, a lone "-" does not.
bool readValue(const std::string& s, size_t& pos)
{
    if (pos >= s.size()) {
        return false;
    }
    char c = s[pos];
    if (c == '\'' || c == '"') {
        size_t end = pos + 1;
        while (end < s.size() && (isWordChar(s[end]) || s[end] == '-' || s[end] == '.')) {
            ++end;
        }
        if (end >= s.size() || s[end] != c) {
            return false;
        }
        pos = end + 1;
        return true;
    }
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
        size_t start = c == '-' ? pos + 1 : pos;
        size_t end = start;
        while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) {
            ++end;
        }
        if (end == start) {
            return false;
        }
        pos = end;
        return true;
    }
    return readIdentifier(s, pos);
}

}

bool SqlName::isIdentifier(const std::string& name)
{
    size_t pos = 0;
    return readIdentifier(name, pos) && pos == name.size();
}

bool SqlName::isQualifiedName(const std::string& name)
{
    size_t pos = 0;
    return readQualified(name, pos) && pos == name.size();
}

// "table_info(t)" stops at 10 on the bracket, reads t up to 12, passes the closing bracket and
// ends at 13, its length. "user_version=1;" ends at 14 of 15 and is refused.
bool SqlName::isPragma(const std::string& text)
{
    size_t pos = 0;
    if (!readQualified(text, pos)) {
        return false;
    }
    skipBlanks(text, pos);
    if (pos == text.size()) {
        return true;
    }
    bool call = text[pos] == '(';
    if (!call && text[pos] != '=') {
        return false;
    }
    ++pos;
    skipBlanks(text, pos);
    if (!readValue(text, pos)) {
        return false;
    }
    skipBlanks(text, pos);
    if (call) {
        if (pos >= text.size() || text[pos] != ')') {
            return false;
        }
        ++pos;
    }
    return pos == text.size();
}

}}
