/*
 * Keeps the sort language as an ICU locale plus its base name and builds alphabetic index lists.
 * The index overloads settle on a locale and end in buildIndex, which walks ICU's buckets, has
 * BucketBoundaries find their range starts and sorts the entries. Sorting and case mapping go to a
 * temporary StringTools. Overloads without a language argument use what the last setLanguage
 * stored, and createCollator changes that state too.
 */
#include "app/hmi/i18n/sort/SortLocale.h"

#include <algorithm>
#include <memory>

#include <unicode/alphaindex.h>
#include <unicode/tblcoll.h>

#include "app/hmi/i18n/I18nInstance.h"
#include "app/hmi/i18n/sort/BucketBoundaries.h"
#include "app/hmi/i18n/sort/StringTools.h"
#include "common/errors/Error.h"

namespace qrn { namespace hmi { namespace i18n { namespace sort {

namespace {

struct LanguageFallback {
    const char* requested;
    const char* used;
};

// Codes must match exactly to be replaced: "no_NO" becomes "nb_NO", while "no" passes through
// unchanged.
const LanguageFallback kFallbacks[] = {
    {"zh_CN", "zh_Hans_CN"},
    {"zh_HK", "zh_Hant_HK"},
    {"zh_TW", "zh_Hant_TW"},
    {"no_NO", "nb_NO"},
    {"en_JP", "ja_JP"},
    {"en_KR", "ko_KR"},
};

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

const char* const kIndexFailed = "Alphabetic index couldn't be created";

// Orders index entries by their boundaries: bytewise for sort keys, else by
// the index's collator.
void sortEntries(AlphabeticIndexList& entries, bool byKey, const icu::Collator& collator)
{
    if (byKey) {
        std::sort(entries.begin(), entries.end(), [](const AlphabeticIndexEntry& a, const AlphabeticIndexEntry& b) {
            // std::string compares its bytes as unsigned values, which is the order sort keys rely
            // on.
            return a.m_Boundary < b.m_Boundary;
        });
        return;
    }
    std::sort(entries.begin(), entries.end(), [&collator](const AlphabeticIndexEntry& a, const AlphabeticIndexEntry& b) {
        UErrorCode ignored = U_ZERO_ERROR;
        return collator.compare(icu::UnicodeString::fromUTF8(a.m_Boundary),
                                icu::UnicodeString::fromUTF8(b.m_Boundary), ignored) == UCOL_LESS;
    });
}

}

// Until setLanguage runs, m_Locale is ICU's default locale and m_Language is empty.
SortLocale::SortLocale() : m_Locale(), m_Language() {}

SortLocale* SortLocale::getInstance()
{
    return I18nInstance<SortLocale>::get([] { return new SortLocale(); });
}

void SortLocale::destroyInstance()
{
    I18nInstance<SortLocale>::destroy();
}

std::string SortLocale::mapLanguage(const std::string& language)
{
    for (const LanguageFallback& fallback : kFallbacks) {
        if (language == fallback.requested) {
            return fallback.used;
        }
    }
    return language;
}

void SortLocale::setLanguage(const std::string& language)
{
    m_Locale = icu::Locale(mapLanguage(language).c_str());
    // Cleared before the check so that the throw below leaves no former language behind; m_Locale
    // is already replaced by then.
    m_Language.clear();
    if (m_Locale.isBogus()) {
        throw qrn::common::errors::Error("Locale couldn't be created for language '" + language + "'");
    }
    // The base name leaves out keywords: "de_DE@collation=phonebook" gives "de_DE" here, while
    // m_Locale keeps the whole name.
    const char* base = m_Locale.getBaseName();
    m_Language = base ? base : "";
}

// Works on the shared instance, so later calls without a language argument follow this language as
// well. If setLanguage throws, no collator is made.
SortCollator::Ref SortLocale::createCollator(const std::string& language, bool numeric)
{
    SortLocale* instance = getInstance();
    instance->setLanguage(language);
    return SortCollator::create(instance->m_Locale, numeric);
}

SortCollator::Ref SortLocale::createCollator(const std::string& language)
{
    return createCollator(language, true);
}

SortCollator::Ref SortLocale::createCollator(const char* language)
{
    // Null is read as an empty code, since a std::string cannot be built from a null pointer.
    return createCollator(std::string(language ? language : ""), true);
}

// Collects the buckets first and turns them into entries afterwards; labels, counts and ranges
// share one index. CountedBuckets gives one entry per filled bucket, KeyedBuckets needs a non-null
// keyCollator and gives sort keys as boundaries, AllBuckets gives the range starts in UTF-8. With
// names null the index holds no records but still lists its buckets.
void SortLocale::buildIndex(AlphabeticIndexList& out, const icu::Locale& locale,
                            const std::vector<std::string>* names, SortCollator* keyCollator,
                            ListKind kind) const
{
    out.clear();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::AlphabeticIndex> index(new icu::AlphabeticIndex(locale, status));
    // Each ICU step runs only while status is good, so the first failure falls through to the
    // throw at the end.
    if (U_SUCCESS(status) && names != nullptr) {
        for (const std::string& name : *names) {
            index->addRecord(icu::UnicodeString::fromUTF8(name), nullptr, status);
        }
    }
    std::vector<icu::UnicodeString> labels;
    std::vector<int32_t> counts;
    if (U_SUCCESS(status)) {
        while (index->nextBucket(status)) {
            labels.push_back(index->getBucketLabel());
            counts.push_back(index->getBucketRecordCount());
        }
    }
    std::vector<std::vector<icu::UnicodeString>> ranges;
    if (U_SUCCESS(status)) {
        ranges = BucketBoundaries::derive(*index, labels, status);
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (kind == CountedBuckets) {
            // Records are counted per bucket, not per range: 3 Latin and 2 Han names under A give
            // one entry with count 5, placed at the lowest start. front() needs a non-empty list,
            // which derive provides by falling back to the label.
            if (counts[i] > 0) {
                out.push_back({toUtf8(labels[i]), toUtf8(ranges[i].front()), counts[i]});
            }
            continue;
        }
        for (const icu::UnicodeString& start : ranges[i]) {
            std::string boundary = kind == KeyedBuckets ? keyCollator->getSortKey(start) : toUtf8(start);
            out.push_back({toUtf8(labels[i]), boundary, 0});
        }
    }
    // A failed index has no collator to sort with.
    if (U_FAILURE(status)) {
        // The caller is left with an empty list, not with part of an index.
        out.clear();
        throw qrn::common::errors::Error(kIndexFailed);
    }
    sortEntries(out, kind == KeyedBuckets, index->getCollator());
}

void SortLocale::createAlphabeticIndex(AlphabeticIndexList& out, const std::string& language) const
{
    createAlphabeticIndex(out, icu::Locale(mapLanguage(language).c_str()));
}

void SortLocale::createAlphabeticIndex(AlphabeticIndexList& out, const icu::Locale& locale) const
{
    buildIndex(out, locale, nullptr, nullptr, AllBuckets);
}

void SortLocale::createAlphabeticIndex(AlphabeticIndexList& out) const
{
    createAlphabeticIndex(out, m_Locale);
}

// The locale comes from the collator, so the boundaries can be compared bytewise with the keys
// this collator makes for names.
void SortLocale::createAlphabeticIndexKeys(AlphabeticIndexList& out, SortCollator& collator) const
{
    buildIndex(out, collator.getLocale(), nullptr, &collator, KeyedBuckets);
}

void SortLocale::countAlphabeticIndex(AlphabeticIndexList& out, const std::vector<std::string>& names,
                                      const std::string& language) const
{
    countAlphabeticIndex(out, names, icu::Locale(mapLanguage(language).c_str()));
}

void SortLocale::countAlphabeticIndex(AlphabeticIndexList& out, const std::vector<std::string>& names,
                                      const icu::Locale& locale) const
{
    buildIndex(out, locale, &names, nullptr, CountedBuckets);
}

void SortLocale::countAlphabeticIndex(AlphabeticIndexList& out, const std::vector<std::string>& names) const
{
    countAlphabeticIndex(out, names, m_Locale);
}

std::vector<std::string> SortLocale::sorted(const std::vector<std::string>& texts) const
{
    return StringTools().sorted(m_Language, texts);
}

void SortLocale::sort(std::vector<std::string>& texts) const
{
    StringTools().sort(m_Language, texts);
}

void SortLocale::toLower(std::string& text) const { StringTools().toLower(text, m_Language); }
std::string SortLocale::toLower(const char* text) const { return StringTools().toLower(text, m_Language); }
void SortLocale::toLower(std::string& text, const std::string& language) const
{
    StringTools().toLower(text, mapLanguage(language));
}
std::string SortLocale::toLower(const char* text, const std::string& language) const
{
    return StringTools().toLower(text, mapLanguage(language));
}
void SortLocale::toUpper(std::string& text) const { StringTools().toUpper(text, m_Language); }
std::string SortLocale::toUpper(const char* text) const { return StringTools().toUpper(text, m_Language); }
void SortLocale::toUpper(std::string& text, const std::string& language) const
{
    StringTools().toUpper(text, mapLanguage(language));
}
std::string SortLocale::toUpper(const char* text, const std::string& language) const
{
    return StringTools().toUpper(text, mapLanguage(language));
}
// Bypasses the fallback table: "no_NO" is passed on as it stands, where toLower with a language
// would pass "nb_NO".
void SortLocale::toLowerInLocale(std::string& text, const std::string& locale) const
{
    StringTools().toLower(text, locale);
}
std::string SortLocale::toLowerInLocale(const char* text, const std::string& locale) const
{
    return StringTools().toLower(text, locale);
}
void SortLocale::toUpperInLocale(std::string& text, const std::string& locale) const
{
    StringTools().toUpper(text, locale);
}
std::string SortLocale::toUpperInLocale(const char* text, const std::string& locale) const
{
    return StringTools().toUpper(text, locale);
}

}}}}
