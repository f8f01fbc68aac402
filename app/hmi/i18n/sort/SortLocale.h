// The one sort language of the process, as an ICU locale set from a language
// code through a short table of fallbacks ("zh_CN" sorts as "zh_Hans_CN").
// The file-name ordering sets it and takes its collators from here; the
// operations below also list a language's alphabetic index, sort lists of
// UTF-8 texts and map their case by a language's rules.
//
// Created on first use, and only once the ICU data is set up. setLanguage and
// the reads of the locale take no lock: whoever changes the language
// serialises the change (the file-name ordering holds one process-wide lock).
#pragma once

#include <string>
#include <vector>

#include <unicode/locid.h>

#include "app/hmi/i18n/sort/AlphabeticIndexEntry.h"
#include "app/hmi/i18n/sort/SortCollator.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace hmi { namespace i18n { namespace sort {

class SortLocale : private qrn::common::props::Uncopyable {
public:
    // Throws FatalError "I18n data was not found!" while the ICU data is not
    // set up.
    static SortLocale* getInstance();
    static void destroyInstance();

    // Throws Error "Locale couldn't be created for language '<code>'" when no
    // locale can be built; the language is then empty.
    void setLanguage(const std::string& language);
    const std::string& getLanguage() const { return m_Language; }
    const icu::Locale& getLocale() const { return m_Locale; }
    static std::string mapLanguage(const std::string& language);

    // Sets the sort language, then makes a collator for it.
    SortCollator::Ref createCollator(const std::string& language, bool numeric);
    SortCollator::Ref createCollator(const std::string& language);
    SortCollator::Ref createCollator(const char* language);

    // Alphabetic index lists. Each throws Error "Alphabetic index couldn't be
    // created" when ICU fails. One entry per bucket, in collation order of the
    // boundaries; a bucket that owns two separate ranges of the collation
    // (Latin and Han names under one Pinyin letter) has an entry per range.
    void createAlphabeticIndex(AlphabeticIndexList& out, const std::string& language) const;
    void createAlphabeticIndex(AlphabeticIndexList& out, const char* language) const
    {
        createAlphabeticIndex(out, std::string(language));
    }
    void createAlphabeticIndex(AlphabeticIndexList& out, const icu::Locale& locale) const;
    void createAlphabeticIndex(AlphabeticIndexList& out) const;
    // As above, each boundary replaced by its sort key, ordered bytewise.
    void createAlphabeticIndexKeys(AlphabeticIndexList& out, SortCollator& collator) const;
    // Only the buckets that received names, one entry each, with their count.
    void countAlphabeticIndex(AlphabeticIndexList& out, const std::vector<std::string>& names,
                              const std::string& language) const;
    void countAlphabeticIndex(AlphabeticIndexList& out, const std::vector<std::string>& names,
                              const char* language) const
    {
        countAlphabeticIndex(out, names, std::string(language));
    }
    void countAlphabeticIndex(AlphabeticIndexList& out, const std::vector<std::string>& names,
                              const icu::Locale& locale) const;
    void countAlphabeticIndex(AlphabeticIndexList& out, const std::vector<std::string>& names) const;

    // Sorting by the sort language (numeric collation on, ties in input order).
    std::vector<std::string> sorted(const std::vector<std::string>& texts) const;
    void sort(std::vector<std::string>& texts) const;

    // Case mapping of UTF-8 texts: in place, or returning the result; with
    // the sort language, with a language code that is mapped first, or with
    // an ICU locale name used unchanged.
    void toLower(std::string& text) const;
    std::string toLower(const char* text) const;
    void toLower(std::string& text, const std::string& language) const;
    std::string toLower(const char* text, const std::string& language) const;
    void toUpper(std::string& text) const;
    std::string toUpper(const char* text) const;
    void toUpper(std::string& text, const std::string& language) const;
    std::string toUpper(const char* text, const std::string& language) const;
    void toLowerInLocale(std::string& text, const std::string& locale) const;
    std::string toLowerInLocale(const char* text, const std::string& locale) const;
    void toUpperInLocale(std::string& text, const std::string& locale) const;
    std::string toUpperInLocale(const char* text, const std::string& locale) const;

private:
    enum ListKind { AllBuckets, CountedBuckets, KeyedBuckets };

    SortLocale();
    void buildIndex(AlphabeticIndexList& out, const icu::Locale& locale, const std::vector<std::string>* names,
                    SortCollator* keyCollator, ListKind kind) const;

    icu::Locale m_Locale;
    std::string m_Language;
};

}}}}
