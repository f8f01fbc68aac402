/*
 * Sorts by storing each text in a multimap under its ICU sort key and reading the map back in
 * order: collate fills the map, takeSorted empties it. Case mapping converts UTF-8 to UTF-16, lets
 * ICU first measure and then write the result, and converts back. Both paths reset m_Status, so an
 * earlier error does not carry over.
 */
#include "app/hmi/i18n/sort/StringTools.h"

#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "app/hmi/i18n/BufferCapacity.h"
#include "app/hmi/i18n/sort/SortCollator.h"
#include "common/logging/LogLevel.h"
#include "common/logging/Logger.h"

namespace qrn { namespace hmi { namespace i18n { namespace sort {

namespace {

void logUnsupportedLanguage(const icu::Locale& requested, const icu::Locale& valid)
{
    qrn::common::logging::Logger logger("qrn.halden2.hmi.i18n [Sort.cpp]");
    logger.at(qrn::common::logging::LogLevel::ERROR)
        << "The requested sort language " << requested.getName()
        << " is not compatible with the valid sort language " << valid.getName()
        << " from ICU. This means the requested sort language is not supported and the list could be wrong sorted!";
}

}

StringTools::StringTools() : m_Status(U_ZERO_ERROR) {}

// Adds to what m_Keys already holds, so takeSorted has to run before the next list is collated, or
// the two lists come out merged.
void StringTools::collate(const std::string& language, const std::vector<std::string>& texts)
{
    std::vector<icu::UnicodeString> unicodeTexts;
    unicodeTexts.reserve(texts.size());
    for (const std::string& text : texts) {
        unicodeTexts.push_back(icu::UnicodeString::fromUTF8(text));
    }
    m_Status = U_ZERO_ERROR;
    icu::Locale requested(language.c_str());
    // Throws FatalError when ICU gives no collator; switches numeric
    // collation on. SortCollator also grows one key buffer by doubling.
    SortCollator::Ref collator = SortCollator::create(requested);
    m_Status = collator->m_Status;
    // ICU no longer keeps the requested locale in the collator; compare the
    // locale ICU found data for with the one asked for.
    UErrorCode localeStatus = U_ZERO_ERROR;
    icu::Locale valid = collator->m_Collator->getLocale(ULOC_VALID_LOCALE, localeStatus);
    // Only the language part counts, as ICU may answer "de" for "de_DE". The std::string makes
    // this a comparison of characters, not of pointers.
    if (std::string(valid.getLanguage()) != requested.getLanguage()) {
        logUnsupportedLanguage(requested, valid);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        // Equal keys keep their insertion order in a multimap.
        m_Keys.emplace(collator->getSortKey(unicodeTexts[i]), texts[i]);
    }
}

std::vector<std::string> StringTools::takeSorted()
{
    std::vector<std::string> result;
    result.reserve(m_Keys.size());
    for (const auto& entry : m_Keys) {
        result.push_back(entry.second);
    }
    m_Keys.clear();
    return result;
}

// texts is replaced only after collate has succeeded, so a throw from there leaves it as it was.
// Numeric collation turns "a10", "a2" into "a2", "a10".
void StringTools::sort(const std::string& language, std::vector<std::string>& texts)
{
    collate(language, texts);
    texts = takeSorted();
}

std::vector<std::string> StringTools::sorted(const std::string& language, const std::vector<std::string>& texts)
{
    collate(language, texts);
    return takeSorted();
}

std::string StringTools::changeCase(const UChar* text, int32_t length, bool upper, const char* locale)
{
    m_Status = U_ZERO_ERROR;
    auto map = upper ? u_strToUpper : u_strToLower;
    // This pass has no buffer and only measures, because the length can change: "straße" with 6
    // units becomes "STRASSE" with 7. A buffer overflow status is the expected outcome.
    int32_t needed = map(nullptr, 0, text, length, locale, &m_Status);
    // Empty text and a failed measurement both end here; m_Status tells them apart.
    if (needed == 0) {
        return std::string();
    }
    int32_t capacity = grownCapacity(0, needed);
    std::unique_ptr<UChar[]> buffer(new UChar[capacity]);
    // The measuring pass left an overflow error, and ICU does nothing when it is called with a
    // failure status.
    m_Status = U_ZERO_ERROR;
    int32_t written = map(buffer.get(), capacity, text, length, locale, &m_Status);
    std::string result;
    // ICU returns the full length even when the result did not fit, so the length is capped to
    // stay inside the buffer.
    icu::UnicodeString(buffer.get(), written < capacity ? written : capacity).toUTF8String(result);
    return result;
}

std::string StringTools::mapCase(const std::string& text, bool upper, const std::string& locale)
{
    // Has to outlive the call below, as getBuffer points into it.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    return changeCase(unicode.getBuffer(), unicode.length(), upper, locale.c_str());
}

void StringTools::toLower(std::string& text, const std::string& locale)
{
    text = mapCase(text, false, locale);
}

std::string StringTools::toLower(const char* text, const std::string& locale)
{
    return mapCase(text ? text : "", false, locale);
}

void StringTools::toUpper(std::string& text, const std::string& locale)
{
    text = mapCase(text, true, locale);
}

std::string StringTools::toUpper(const char* text, const std::string& locale)
{
    return mapCase(text ? text : "", true, locale);
}

}}}}
