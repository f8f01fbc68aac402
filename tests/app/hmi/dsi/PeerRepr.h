// Values of interface arguments written the way the HMI test peer writes
// them (Python literals): True/False, numbers, 'texts', None for an absent
// value, [lists] and (records as tuples, fields in wire order). A call
// journalled in this form compares directly with the peer's call texts.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/types/SmartPtr.h"

namespace qrn { namespace test {

template <class T>
std::string peerRepr(const T& value);

namespace repr {

inline std::string of(bool value)
{
    return value ? "True" : "False";
}

inline std::string of(float value)
{
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, static_cast<double>(value));
    std::string s(text, result.ptr);
    if (s.find_first_of(".en") == std::string::npos) {
        s += ".0";
    }
    return s;
}

inline std::string of(const std::string& value)
{
    std::string s = "'";
    for (char c : value) {
        if (c == '\\' || c == '\'') {
            s += '\\';
        }
        s += c;
    }
    return s + "'";
}

template <class T>
std::string of(const common::types::SmartPtr<T>& value)
{
    return value.isNull() ? "None" : peerRepr(*value);
}

template <class T>
std::string of(const std::vector<T>& values)
{
    std::string s = "[";
    for (const T& v : values) {
        s += (s.size() > 1 ? ", " : "") + peerRepr(v);
    }
    return s + "]";
}

template <class T, std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value, int> = 0>
std::string of(T value)
{
    return std::to_string(value);
}

// A record: its fields as a tuple.
template <class T, std::enable_if_t<std::is_class<T>::value, int> = 0>
std::string of(const T& record)
{
    std::string s = "(";
    const_cast<T&>(record).fields([&s](const auto& field) { s += (s.size() > 1 ? ", " : "") + peerRepr(field); });
    return s + ")";
}

}

template <class T>
std::string peerRepr(const T& value)
{
    return repr::of(value);
}

// "name(arg, arg, ...)".
template <class... Args>
std::string peerCall(const std::string& name, const Args&... args)
{
    std::string s;
    ((s += (s.empty() ? "" : ", ") + peerRepr(args)), ...);
    return name + "(" + s + ")";
}

}}
