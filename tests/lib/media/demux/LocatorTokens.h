// Splits the token chain of an "F/" cover locator into its texts (tokens
// and numbers) for the tests that follow a locator back to the picture.
#pragma once

#include <string>
#include <vector>

namespace qrn { namespace media { namespace demux { namespace test {

inline std::vector<std::string> splitLocatorTokens(const std::string& locator)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : locator.substr(2)) {
        if (c == ':') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return parts;
}

// A locator number: upper-case hexadecimal, 0 written as no digits.
inline long long locatorNumber(const std::string& s) { return s.empty() ? 0 : std::stoll(s, nullptr, 16); }

}}}}
