// The collator of one language for ordering file names: compares UTF-8 names,
// makes sort keys and keeps the language's alphabetic index as a table of
// {letter code, sort key}. Used by the file-system player's sort predicate
// and, with its own instance, by the file browser.
//
// Without a language, names order by their bytes. Language changes of every
// LanguageCollator run under one process-wide lock because the sort locale
// they set is one object for the whole process. A comparison works on its
// own counted copy of the collator reference, so a language change on
// another thread never frees the collator under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/hmi/i18n/sort/SortCollator.h"
#include "app/hmi/i18n/sort/SortLocale.h"
#include "common/props/Uncopyable.h"
#include "common/system/Mutex.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class LanguageCollator : private qrn::common::props::Uncopyable {
public:
    typedef qrn::hmi::i18n::sort::SortCollator::Ref CollatorRef;

    struct IndexEntry {
        uint32_t code;
        std::string key;
    };
    typedef std::vector<IndexEntry> IndexList;

    LanguageCollator();
    ~LanguageCollator();

    // Throws what the sort locale or the collator throws (Error, FatalError);
    // comparisons then fall back to byte order.
    void setLanguage(const std::string& language);
    const std::string& getLanguage() const { return m_Language; }

    // A counted copy of the current collator reference (empty without one).
    CollatorRef getCollator() const;

    // Negative, 0 or positive: bytewise without a collator, else the
    // collation of the two UTF-8 texts.
    static int32_t compare(const std::string& a, const std::string& b, const CollatorRef& collator);

    // Sort key of a UTF-8 text (the text itself without a collator); keys
    // compare bytewise like their texts.
    std::string getSortKey(const std::string& text);

    // The letter table, ascending by key; built on first request after a
    // language change. Throws Error when ICU cannot build the index.
    const IndexList& getAlphabeticIndex();
    void addIndexEntry(const std::string& label, const std::string& text);

    // First bytes of a text, at most four and only whole UTF-8 characters,
    // big-endian; 0 for an empty text.
    static uint32_t letterCode(const std::string& text);

private:
    std::string boundaryKey(const std::string& text);

    qrn::hmi::i18n::sort::SortLocale* m_SortLocale;
    CollatorRef m_SortCollator;
    std::string m_Language;
    IndexList m_AlphabeticIndex;
    // Guards only the copying and replacing of m_SortCollator.
    mutable qrn::common::system::Mutex m_ReferenceMutex;
};

}}}}
