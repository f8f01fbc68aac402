/*
 * Parses SID, TIMEOUT and CALLBACK values and URL authorities for eventing. Input that does not
 * fit is answered by false, the fallback or an empty list, so callers need no exception handling
 * for the format checks made here. Prefix handling differs by use: parseSid takes only a
 * lower-case prefix, sameSidText one in any case.
 */
#include "lib/media/upnp/soap/GenaHeaders.h"

#include "lib/media/upnp/TextUtils.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

namespace {

std::string withoutPrefix(const std::string& value)
{
    return value.size() > 5 && value.compare(0, 5, "uuid:") == 0 ? value.substr(5) : value;
}

// A publisher may write the prefix in capitals ("UUID:"); UPnP fixes only
// its letters.
std::string withoutAnyCasePrefix(const std::string& value)
{
    return value.size() >= 5 && equalsIgnoreCase(value.substr(0, 5), "uuid:") ? value.substr(5) : value;
}

}

bool parseSid(const std::string& value, Uuid& sid)
{
    std::string text = withoutPrefix(value);
    // Exactly the 36 characters of the text form.
    return text.size() == 36 && sid.parse(text);
}

uint32_t parseTimeout(bool present, const std::string& value, uint32_t fallback)
{
    // "Second-" has 7 characters, so a longer value has at least one after it. "Second-1800" gives
    // 1800 and "Second-0" gives 0, not the fallback.
    if (!present || value.size() <= 7 || !equalsIgnoreCase(value.substr(0, 7), "second-")) {
        return fallback;
    }
    // Digits only: a sign ("Second--5") would wrap to a huge number.
    std::string digits = trimRight(value.substr(7));
    uint32_t seconds = 0;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !parseUnsigned(digits, seconds, 10)) {
        return fallback;
    }
    return seconds;
}

std::vector<std::string> splitCallbacks(const std::string& value)
{
    std::string text = trim(value);
    if (text.find('<') == std::string::npos && text.find('>') == std::string::npos) {
        return text.empty() ? std::vector<std::string>() : std::vector<std::string>{text};
    }
    std::vector<std::string> urls;
    size_t at = 0;
    while (at < text.size()) {
        size_t close = text.find('>', at);
        // Each round must start at a '<' with a later '>' and text between them. One bad entry
        // discards the whole list, including URLs already read.
        if (text[at] != '<' || close == std::string::npos || close == at + 1) {
            return std::vector<std::string>();
        }
        std::string url = text.substr(at + 1, close - at - 1);
        // Catches a second '<' before the '>', as in "<a<b>".
        if (url.find('<') != std::string::npos) {
            return std::vector<std::string>();
        }
        urls.push_back(url);
        at = close + 1;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
            ++at;
        }
    }
    return urls;
}

NetworkAddress authorityAddress(const URL& url)
{
    const std::string& authority = url.getAuthority();
    return NetworkAddress(authority.find(':') == std::string::npos ? authority + ":80" : authority);
}

std::string authorityHost(const std::string& authority)
{
    return authority.substr(0, authority.find(':'));
}

bool sameSidText(const std::string& a, const std::string& b)
{
    std::string first = withoutAnyCasePrefix(a);
    std::string second = withoutAnyCasePrefix(b);
    Uuid firstUuid;
    Uuid secondUuid;
    // Going through toString evens out the case of the digits. If only one side is a UUID, the
    // texts are compared as they stand.
    if (first.size() == 36 && second.size() == 36 && firstUuid.parse(first) && secondUuid.parse(second)) {
        return firstUuid.toString() == secondUuid.toString();
    }
    return first == second;
}

}}}}
