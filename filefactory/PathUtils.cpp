/*
 * Cuts a path at its last separator of either kind. The narrow and wide overloads share one pair
 * of templates, so both character types split alike.
 */
#include "filefactory/PathUtils.h"

namespace qrn { namespace common { namespace utils {

namespace {

template <class S>
typename S::size_type splitPoint(const S& path)
{
    typename S::size_type slash = path.rfind('/');
    typename S::size_type backslash = path.rfind('\\');
    // npos is the largest size_type value, so a missing separator must be sorted out before the
    // comparison, which would otherwise pick it.
    if (slash == S::npos) {
        return backslash;
    }
    if (backslash == S::npos) {
        return slash;
    }
    return slash > backslash ? slash : backslash;
}

template <class S>
S dirnameOf(typename S::value_type separator, const S& path, bool appendSeparator)
{
    typename S::size_type split = splitPoint(path);
    // For "/x" the split is 0 and the result is empty, so an appended '/' gives "/".
    S result = split == S::npos ? path : path.substr(0, split);
    if (appendSeparator) {
        result += separator;
    }
    return result;
}

} // namespace

std::string dirname(char separator, const std::string& path, bool appendSeparator)
{
    return dirnameOf(separator, path, appendSeparator);
}

std::wstring dirname(wchar_t separator, const std::wstring& path, bool appendSeparator)
{
    return dirnameOf(separator, path, appendSeparator);
}

std::wstring filename(wchar_t, const std::wstring& path)
{
    std::wstring::size_type split = splitPoint(path);
    return split == std::wstring::npos ? path : path.substr(split + 1);
}

}}}
