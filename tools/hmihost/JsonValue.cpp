/*
 * Turns a JSON text into a tree of JsonValue objects by recursive descent. parse() hands the text
 * to a Reader, whose document() reads one value and refuses anything after it; value() calls
 * itself for items and members, with m_At as the shared position that moves forward. A fault
 * throws at once, so no partial tree is returned. Lookups in the finished tree answer a missing
 * name with a null value or the caller's default.
 */
#include "tools/hmihost/JsonValue.h"

#include <cstdlib>
#include <stdexcept>

namespace qrn { namespace tools {

// Keeps only a reference to the text, so it must not outlive it; parse() uses it as a temporary
// within one call.
class JsonValue::Reader {
public:
    explicit Reader(const std::string& text) : m_Text(text) {}

    JsonValue document()
    {
        JsonValue v = value();
        // Trailing white space is allowed, anything else is not: "{} x" fails at offset 3.
        skipSpace();
        if (m_At != m_Text.size()) {
            fail("text after the value");
        }
        return v;
    }

private:
    [[noreturn]] void fail(const char* what)
    {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(m_At));
    }
    void skipSpace()
    {
        while (m_At < m_Text.size() && (m_Text[m_At] == ' ' || m_Text[m_At] == '\n' || m_Text[m_At] == '\r' ||
                                        m_Text[m_At] == '\t')) {
            ++m_At;
        }
    }
    bool take(char c)
    {
        // Space is skipped even when the character then does not match, so a failed take can still
        // move m_At.
        skipSpace();
        if (m_At < m_Text.size() && m_Text[m_At] == c) {
            ++m_At;
            return true;
        }
        return false;
    }
    bool word(const char* w)
    {
        const std::string s(w);
        if (m_Text.compare(m_At, s.size(), s) == 0) {
            m_At += s.size();
            return true;
        }
        return false;
    }
    JsonValue value()
    {
        skipSpace();
        if (m_At >= m_Text.size()) {
            fail("value expected");
        }
        JsonValue v;
        const char c = m_Text[m_At];
        if (c == '{') {
            ++m_At;
            v.m_Type = Object;
            // An empty object is settled here, because the loop below demands a member on each
            // round and so refuses a comma before the closing brace.
            if (take('}')) {
                return v;
            }
            do {
                skipSpace();
                if (m_At >= m_Text.size() || m_Text[m_At] != '"') {
                    fail("member name expected");
                }
                std::string name = string();
                if (!take(':')) {
                    fail("':' expected");
                }
                // A repeated name is stored again; operator[] returns the first one.
                v.m_Members.emplace_back(name, value());
            } while (take(','));
            if (!take('}')) {
                fail("'}' expected");
            }
        } else if (c == '[') {
            ++m_At;
            v.m_Type = Array;
            if (take(']')) {
                return v;
            }
            do {
                v.m_Items.push_back(value());
            } while (take(','));
            if (!take(']')) {
                fail("']' expected");
            }
        } else if (c == '"') {
            v.m_Type = String;
            v.m_String = string();
        } else if (word("true") || word("false")) {
            v.m_Type = Bool;
            // word() has already moved past the literal, so its last two letters tell which it
            // was: "ue" for true, "se" for false.
            v.m_Bool = m_Text[m_At - 1] == 'e' && m_Text[m_At - 2] == 'u';
        } else if (word("null")) {
            v.m_Type = Null;
        } else {
            const char* begin = m_Text.c_str() + m_At;
            char* end = nullptr;
            v.m_Number = std::strtod(begin, &end);
            if (end == begin) {
                fail("value expected");
            }
            v.m_Type = Number;
            m_At += static_cast<size_t>(end - begin);
        }
        return v;
    }
    std::string string()
    {
        ++m_At;   // the opening quote
        std::string out;
        while (m_At < m_Text.size() && m_Text[m_At] != '"') {
            char c = m_Text[m_At++];
            if (c == '\\') {
                if (m_At >= m_Text.size()) {
                    // Leaves the loop with the text used up, so the check below reports an
                    // unterminated string.
                    break;
                }
                const char e = m_Text[m_At++];
                switch (e) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'r': c = '\r'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'u': {
                    if (m_At + 4 > m_Text.size()) {
                        fail("short \\u escape");
                    }
                    const unsigned long code = std::strtoul(m_Text.substr(m_At, 4).c_str(), nullptr, 16);
                    m_At += 4;
                    appendUtf8(out, code);
                    // Goes on with the while loop, as the bytes are already in out and c must not
                    // be added.
                    continue;
                }
                default: c = e; break;
                }
            }
            out += c;
        }
        if (m_At >= m_Text.size()) {
            fail("unterminated string");
        }
        ++m_At;
        return out;
    }
    static void appendUtf8(std::string& out, unsigned long code)
    {
        // Codes below 0x80 take one byte, below 0x800 two, others three: 0xE9 becomes C3 A9 and
        // 0x20AC becomes E2 82 AC.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    const std::string& m_Text;
    size_t m_At = 0;
};

JsonValue JsonValue::parse(const std::string& text) { return Reader(text).document(); }

const JsonValue& JsonValue::operator[](const std::string& name) const
{
    // One shared null value outlives the call, so the reference stays valid and lookups can be
    // chained through absent members.
    static const JsonValue none;
    for (const auto& member : m_Members) {
        if (member.first == name) {
            return member.second;
        }
    }
    return none;
}

std::string JsonValue::text(const std::string& name, const std::string& fallback) const
{
    const JsonValue& v = (*this)[name];
    // A member of another type also gives the fallback.
    return v.m_Type == String ? v.m_String : fallback;
}

int JsonValue::integer(const std::string& name, int fallback) const
{
    const JsonValue& v = (*this)[name];
    // The cast drops the fraction, so 2.9 gives 2.
    return v.m_Type == Number ? static_cast<int>(v.m_Number) : fallback;
}

}}
