/*
 * Converts command-line text to numbers and bytes, and bytes back to text. A lone "-" stands for
 * no bytes in both directions, so hexText output can be fed back to parseHex.
 */
#include "tools/peer/ArgText.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace qrn { namespace tools { namespace peer {

bool parseNumber(const std::string& text, uint32_t& value)
{
    // The digit test is needed because strtoull itself skips leading blanks and accepts a sign.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    value = static_cast<uint32_t>(number);
    return *end == 0 && number <= 0xFFFFFFFFull;
}

bool parseHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (text == "-") {
        return true;
    }
    if (text.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        // Both characters are checked first, since strtoul would accept a pair such as "+1". On
        // failure, bytes keeps the pairs already converted.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

std::string hexText(const uint8_t* data, uint32_t size)
{
    std::string out;
    char two[3];
    for (uint32_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out.empty() ? "-" : out;
}

}}}
