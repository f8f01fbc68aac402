/*
 * Converts text between a named character set and UTF-8 with UTF-16 as the intermediate form.
 * Single texts go through convertOne and lists through convertList; both open an ICU converter for
 * the call and use the same two helpers, one for each direction. The helpers share the object's
 * buffers, and lists also pass through m_Results, so calls on one object must not overlap.
 */
#include "app/hmi/i18n/converter/Converter.h"

#include <cstring>

#include <unicode/unistr.h>

#include "app/hmi/i18n/BufferCapacity.h"
#include "common/errors/FatalError.h"

namespace qrn { namespace hmi { namespace i18n { namespace converter {

namespace {

const char* const kNotFound = "ICU data file was not found!";

// Closes an ICU converter when the conversion ends, also by an exception.
class IcuConverterCloser {
public:
    explicit IcuConverterCloser(UConverter* cnv) : m_Cnv(cnv) {}
    ~IcuConverterCloser() { ucnv_close(m_Cnv); }
    IcuConverterCloser(const IcuConverterCloser&) = delete;
    IcuConverterCloser& operator=(const IcuConverterCloser&) = delete;
private:
    UConverter* m_Cnv;
};

}

Converter::Converter(const std::string& name)
    : m_Converter(nullptr),
      m_Status(U_ZERO_ERROR),
      m_Name(name),
      m_UnicodeBuffer(nullptr),
      m_UnicodeCapacity(0),
      m_ByteBuffer(nullptr),
      m_ByteCapacity(0) {}

Converter::~Converter()
{
    if (m_Converter != nullptr) {
        ucnv_close(m_Converter);
    }
    delete[] m_UnicodeBuffer;
    delete[] m_ByteBuffer;
}

// Keeps the converter that getName asks later, so getName needs a successful open first. The
// conversions do not use it.
void Converter::open()
{
    m_Converter = ucnv_open(m_Name.c_str(), &m_Status);
    if (m_Converter == nullptr) {
        throw qrn::common::errors::FatalError(kNotFound);
    }
}

std::string Converter::getName()
{
    // ICU functions return at once when they are entered with a failure code, so a status left by
    // an earlier call has to be cleared.
    m_Status = U_ZERO_ERROR;
    const char* name = ucnv_getName(m_Converter, &m_Status);
    return name ? name : "";
}

UConverter* Converter::openIcu() const
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(m_Name.c_str(), &status);
    if (cnv == nullptr) {
        throw qrn::common::errors::FatalError(kNotFound);
    }
    return cnv;
}

// Converts straight into the existing buffer and repeats only when ICU reports a greater length
// than fits. On a new object the capacity is 0, so a text of 10 units is measured first, gets a
// buffer of 64 and is converted in the second pass. A later text of 100 units doubles the buffer
// to 128.
std::string Converter::toUtf8With(UConverter* cnv, const char* text)
{
    int32_t length = static_cast<int32_t>(std::strlen(text));
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = ucnv_toUChars(cnv, m_UnicodeBuffer, m_UnicodeCapacity, text, length, &status);
    if (needed > m_UnicodeCapacity) {
        growBuffer(m_UnicodeBuffer, m_UnicodeCapacity, needed);
        // The pass that was too small left an overflow error, with which the second call would do
        // nothing.
        status = U_ZERO_ERROR;
        needed = ucnv_toUChars(cnv, m_UnicodeBuffer, m_UnicodeCapacity, text, length, &status);
    }
    std::string result;
    // The length is passed explicitly because a text that fills the buffer exactly, such as 64
    // units in 64, has no terminating zero.
    if (needed > 0) {
        icu::UnicodeString(m_UnicodeBuffer, needed).toUTF8String(result);
    }
    return result;
}

// Works like toUtf8With, but the capacity counts bytes of the target character set: ten characters
// of two bytes each need 20. Malformed UTF-8 becomes U+FFFD before the conversion.
std::string Converter::fromUtf8With(UConverter* cnv, const std::string& text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = ucnv_fromUChars(cnv, m_ByteBuffer, m_ByteCapacity, unicode.getBuffer(), unicode.length(), &status);
    if (needed > m_ByteCapacity) {
        growBuffer(m_ByteBuffer, m_ByteCapacity, needed);
        status = U_ZERO_ERROR;
        needed = ucnv_fromUChars(cnv, m_ByteBuffer, m_ByteCapacity, unicode.getBuffer(), unicode.length(), &status);
    }
    return needed > 0 ? std::string(m_ByteBuffer, needed) : std::string();
}

std::string Converter::convertOne(const std::string& text, bool toUnicode)
{
    UConverter* cnv = openIcu();
    IcuConverterCloser closer(cnv);
    // Only the direction to UTF-8 stops at an embedded zero byte; the other one converts the whole
    // string.
    return toUnicode ? toUtf8With(cnv, text.c_str()) : fromUtf8With(cnv, text);
}

void Converter::toUtf8(std::string& text)
{
    text = convertOne(text, true);
}

std::string Converter::toUtf8(const char* text)
{
    // A null pointer counts as an empty text.
    return convertOne(text ? text : "", true);
}

void Converter::fromUtf8(std::string& text)
{
    text = convertOne(text, false);
}

std::string Converter::fromUtf8(const char* text)
{
    return convertOne(text ? text : "", false);
}

// Fills m_Results with one result for each text, in the same order. The results stay there until
// the next list call.
void Converter::convertList(const std::vector<std::string>& texts, bool toUnicode)
{
    m_Results.clear();
    UConverter* cnv = openIcu();
    IcuConverterCloser closer(cnv);
    for (const std::string& text : texts) {
        // ucnv_toUChars and ucnv_fromUChars reset the converter, so no state
        // carries over from one text to the next.
        m_Results.push_back(toUnicode ? toUtf8With(cnv, text.c_str()) : fromUtf8With(cnv, text));
    }
}

void Converter::toUtf8List(std::vector<std::string>* texts)
{
    // The caller's list is replaced only after the whole conversion, so it keeps its old content
    // when the ICU converter cannot be opened.
    convertList(*texts, true);
    *texts = m_Results;
}

std::vector<std::string> Converter::toUtf8List(const std::vector<std::string>& texts)
{
    convertList(texts, true);
    return m_Results;
}

void Converter::fromUtf8List(std::vector<std::string>* texts)
{
    convertList(*texts, false);
    *texts = m_Results;
}

std::vector<std::string> Converter::fromUtf8List(const std::vector<std::string>& texts)
{
    convertList(texts, false);
    return m_Results;
}

}}}}
