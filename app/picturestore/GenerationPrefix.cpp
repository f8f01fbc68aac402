/*
 * Puts a generation in front of a text and takes it off again, so stripping a text that was just
 * prefixed gives back the original.
 */
#include "app/picturestore/GenerationPrefix.h"

namespace qrn {
namespace halden2 {
namespace picturestore {

namespace {
const char kPrefix[] = "SALT#";
const std::string::size_type kPrefixLength = sizeof(kPrefix) - 1;
}  // namespace

std::string addGenerationPrefix(const std::string& text, int generation)
{
    return kPrefix + std::to_string(generation) + "#" + text;
}

std::string stripGenerationPrefix(const std::string& text)
{
    if (text.size() <= kPrefixLength || text.compare(0, kPrefixLength, kPrefix) != 0)
        return text;
    // In "SALT#3#/a" the search starts at index 5, finds the "#" at 6 and leaves "/a".
    const std::string::size_type end = text.find('#', kPrefixLength);
    if (end == std::string::npos)
        return text;
    return text.substr(end + 1);
}

}  // namespace picturestore
}  // namespace halden2
}  // namespace qrn
