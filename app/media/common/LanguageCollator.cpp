#include "app/media/common/LanguageCollator.h"

#include <unicode/stringpiece.h>

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::common::system::Mutex;
using qrn::common::system::MutexGuard;
using qrn::hmi::i18n::sort::AlphabeticIndexList;
using qrn::hmi::i18n::sort::SortCollator;
using qrn::hmi::i18n::sort::SortLocale;

namespace {

Mutex& languageChangeMutex()
{
    static Mutex mutex;
    return mutex;
}

// ICU sort keys hold the primary weights first, then a 0x01 level separator.
const char kLevelSeparator = '\x01';

}

LanguageCollator::LanguageCollator() : m_SortLocale(nullptr) {}

LanguageCollator::~LanguageCollator() = default;

void LanguageCollator::setLanguage(const std::string& language)
{
    MutexGuard guard(languageChangeMutex());
    m_Language = language;
    m_SortLocale = SortLocale::getInstance();
    {
        MutexGuard reference(m_ReferenceMutex);
        m_SortCollator.reset();
    }
    m_SortLocale->setLanguage(language);
    // Digits sort as characters in file names (track10 before track2).
    CollatorRef collator = SortCollator::create(m_SortLocale->getLocale(), false);
    {
        MutexGuard reference(m_ReferenceMutex);
        m_SortCollator = collator;
    }
    m_AlphabeticIndex.clear();
}

LanguageCollator::CollatorRef LanguageCollator::getCollator() const
{
    MutexGuard reference(m_ReferenceMutex);
    return m_SortCollator;
}

int32_t LanguageCollator::compare(const std::string& a, const std::string& b, const CollatorRef& collator)
{
    if (!collator) {
        int result = a.compare(b);
        return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
    // A status of our own: the collator's word is shared by its other users.
    UErrorCode status = U_ZERO_ERROR;
    return collator->m_Collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
}

std::string LanguageCollator::getSortKey(const std::string& text)
{
    CollatorRef collator = getCollator();
    return collator ? collator->getSortKeyUTF8(text) : text;
}

std::string LanguageCollator::boundaryKey(const std::string& text)
{
    // Only the primary weights of a letter's first string: every name that
    // starts with the letter in any case or accent ("a", "A", "ä") then has a
    // key above it, as ICU's buckets (which compare on primary strength)
    // count them to the letter.
    std::string key = getSortKey(text);
    if (getCollator()) {
        std::string::size_type separator = key.find(kLevelSeparator);
        if (separator != std::string::npos) {
            key.erase(separator);
        }
    }
    return key;
}

const LanguageCollator::IndexList& LanguageCollator::getAlphabeticIndex()
{
    if (!m_AlphabeticIndex.empty() || m_Language.empty() || m_SortLocale == nullptr) {
        return m_AlphabeticIndex;
    }
    AlphabeticIndexList buckets;
    buckets.reserve(32);
    m_SortLocale->createAlphabeticIndex(buckets, m_Language);
    for (const auto& bucket : buckets) {
        addIndexEntry(bucket.m_Label, bucket.m_Boundary);
    }
    if (!m_AlphabeticIndex.empty()) {
        addIndexEntry("0", "0");
    }
    return m_AlphabeticIndex;
}

void LanguageCollator::addIndexEntry(const std::string& label, const std::string& text)
{
    IndexEntry entry{letterCode(label), boundaryKey(text)};
    auto position = m_AlphabeticIndex.begin();
    while (position != m_AlphabeticIndex.end() && !(entry.key < position->key)) {
        ++position;
    }
    m_AlphabeticIndex.insert(position, entry);
}

uint32_t LanguageCollator::letterCode(const std::string& text)
{
    // At most four bytes, ending on a whole UTF-8 character: a code that
    // splits a character names no letter.
    size_t length = text.size() < 4 ? text.size() : 4;
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    uint32_t code = 0;
    for (size_t i = 0; i < length; ++i) {
        code = (code << 8) | static_cast<unsigned char>(text[i]);
    }
    return code;
}

}}}}
