// A JSON value read from a text, for the stand-ins' description files
// (hmihost --net): objects, arrays, strings, numbers, true, false and null.
// parse throws std::runtime_error with the offset of the first fault.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qrn { namespace tools {

class JsonValue {
public:
    enum Type { Null, Bool, Number, String, Array, Object };

    static JsonValue parse(const std::string& text);

    Type type() const { return m_Type; }
    bool isNull() const { return m_Type == Null; }
    const std::string& str() const { return m_String; }
    double number() const { return m_Number; }
    const std::vector<JsonValue>& items() const { return m_Items; }
    // The member of that name; a null value when absent.
    const JsonValue& operator[](const std::string& name) const;
    // The member's text or number, or `fallback` when it is absent.
    std::string text(const std::string& name, const std::string& fallback = "") const;
    int integer(const std::string& name, int fallback = 0) const;

private:
    class Reader;

    Type m_Type = Null;
    bool m_Bool = false;
    double m_Number = 0;
    std::string m_String;
    std::vector<JsonValue> m_Items;
    std::vector<std::pair<std::string, JsonValue>> m_Members;
};

}}
