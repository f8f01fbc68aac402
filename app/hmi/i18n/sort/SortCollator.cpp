/*
 * Pairs an ICU collator with one key buffer that grows on demand and is reused from call to call.
 * Construction only allocates the buffer; init has to run before the collator is used, and both
 * create functions see to that. ICU calls that take a status share m_Status.
 */
#include "app/hmi/i18n/sort/SortCollator.h"

#include "common/errors/FatalError.h"

namespace qrn { namespace hmi { namespace i18n { namespace sort {

namespace {
const int32_t kInitialKeyCapacity = 64;
}

SortCollator::Ref SortCollator::create(const icu::Locale& locale, bool numeric)
{
    Ref collator = create(locale);
    // init has already switched numeric collation on, so this matters when numeric is false.
    collator->setNumeric(numeric);
    return collator;
}

SortCollator::Ref SortCollator::create(const icu::Locale& locale)
{
    // Owned by the reference from here on, so a failing init releases it.
    Ref collator(new SortCollator(locale));
    collator->init();
    return collator;
}

SortCollator::SortCollator(const icu::Locale& locale)
    : m_Collator(nullptr),
      m_Status(U_ZERO_ERROR),
      m_Locale(locale),
      m_KeyCapacity(kInitialKeyCapacity),
      m_KeyBuffer(new uint8_t[kInitialKeyCapacity]) {}

SortCollator::~SortCollator()
{
    delete m_Collator;
    delete[] m_KeyBuffer;
}

void SortCollator::init()
{
    m_Collator = icu::Collator::createInstance(m_Locale, m_Status);
    if (m_Collator == nullptr) {
        throw qrn::common::errors::FatalError("ICU data file was not found!");
    }
    setNumeric(true);
}

void SortCollator::setNumeric(bool numeric)
{
    m_Collator->setAttribute(UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, m_Status);
}

std::string SortCollator::getSortKey(const icu::UnicodeString& text)
{
    int32_t length = m_Collator->getSortKey(text, m_KeyBuffer, m_KeyCapacity);
    // ICU returns the length of the whole key even when the buffer is too small, so the key is
    // then made again. For a key of 200 bytes the capacity doubles from 64 to 256.
    while (length > m_KeyCapacity) {
        delete[] m_KeyBuffer;
        // Should the allocation below throw, the destructor deletes null instead of the freed
        // buffer.
        m_KeyBuffer = nullptr;
        while (m_KeyCapacity < length) {
            m_KeyCapacity *= 2;
        }
        m_KeyBuffer = new uint8_t[m_KeyCapacity];
        length = m_Collator->getSortKey(text, m_KeyBuffer, m_KeyCapacity);
    }
    return std::string(reinterpret_cast<const char*>(m_KeyBuffer), length);
}

std::string SortCollator::getSortKeyUTF8(const std::string& text)
{
    // Names are UTF-8 throughout; never rely on the process's default code page.
    return getSortKey(icu::UnicodeString::fromUTF8(text));
}

std::string SortCollator::getLanguage() const
{
    const char* base = m_Locale.getBaseName();
    return base ? std::string(base) : std::string();
}

}}}}
