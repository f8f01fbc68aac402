// Sorting of whole lists of UTF-8 texts by the collation of a language, and
// case mapping by the rules of a language. A short-lived value: SortLocale
// makes one per call. m_Status keeps ICU's status of the last operation for
// the caller to look at. No lock; one object serves one thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <unicode/utypes.h>

namespace qrn { namespace hmi { namespace i18n { namespace sort {

class StringTools {
public:
    StringTools();

    // Fills m_Keys with one entry per text, sort key to text. Logs when ICU
    // does not support the requested language (and sorts with its fallback).
    // Throws FatalError "ICU data file was not found!" when ICU gives no
    // collator.
    void collate(const std::string& language, const std::vector<std::string>& texts);
    void sort(const std::string& language, std::vector<std::string>& texts);
    std::vector<std::string> sorted(const std::string& language, const std::vector<std::string>& texts);

    // Maps UTF-16 text to lower or upper case in the given ICU locale and
    // returns the result in UTF-8.
    std::string changeCase(const UChar* text, int32_t length, bool upper, const char* locale);
    void toLower(std::string& text, const std::string& locale);
    std::string toLower(const char* text, const std::string& locale);
    void toUpper(std::string& text, const std::string& locale);
    std::string toUpper(const char* text, const std::string& locale);

    UErrorCode getStatus() const { return m_Status; }

private:
    std::string mapCase(const std::string& text, bool upper, const std::string& locale);
    std::vector<std::string> takeSorted();

    UErrorCode m_Status;
    std::multimap<std::string, std::string> m_Keys;
};

}}}}
