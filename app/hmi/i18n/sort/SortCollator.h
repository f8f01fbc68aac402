// One ICU collator of a locale with numeric collation (runs of digits compare
// by value) on by default, and the byte-string sort keys it makes. Made by
// SortLocale::createCollator or SortCollator::create and shared through a
// SmartPtr; the file-name ordering compares and keys names with it. Not
// thread-safe: the key buffer and the status word are shared by every call.
#pragma once

#include <string>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/props/Uncopyable.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace hmi { namespace i18n { namespace sort {

class SortCollator : private qrn::common::props::Uncopyable {
public:
    typedef qrn::common::types::SmartPtr<SortCollator> Ref;

    // Throws FatalError "ICU data file was not found!" when ICU gives no
    // collator for the locale.
    static Ref create(const icu::Locale& locale, bool numeric);
    static Ref create(const icu::Locale& locale);

    explicit SortCollator(const icu::Locale& locale);
    ~SortCollator();

    void init();
    void setNumeric(bool numeric);

    // The complete sort key including ICU's terminating zero byte; keys order
    // bytewise like their texts.
    std::string getSortKey(const icu::UnicodeString& text);
    // The same for a UTF-8 text.
    std::string getSortKeyUTF8(const std::string& text);
    // ICU base name of the locale ("de_DE"), empty when ICU gives none.
    std::string getLanguage() const;
    const icu::Locale& getLocale() const { return m_Locale; }

    int32_t getKeyCapacity() const { return m_KeyCapacity; }

    // Users that compare UTF-8 texts directly call m_Collator->compareUTF8
    // with m_Status.
    icu::Collator* m_Collator;
    UErrorCode m_Status;

private:
    icu::Locale m_Locale;
    int32_t m_KeyCapacity;
    uint8_t* m_KeyBuffer;
};

}}}}
