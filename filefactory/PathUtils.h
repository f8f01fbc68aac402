// Splitting paths into folder and file name, for narrow and wide strings.
// The split point is the last slash or backslash, whichever comes later; the
// separator argument is only what dirname appends. The narrow filename lives
// with the platform's other path helpers (common/utils/FileName.h).
#pragma once

#include <string>

namespace qrn { namespace common { namespace utils {

// The part before the split point (the whole path without one), with
// `separator` appended when `appendSeparator` is set.
std::string dirname(char separator, const std::string& path, bool appendSeparator);
std::wstring dirname(wchar_t separator, const std::wstring& path, bool appendSeparator);
// The part after the split point (the whole path without one).
std::wstring filename(wchar_t separator, const std::wstring& path);

}}}
