// Conversion between one character set and UTF-8, for single texts and for
// lists of texts, through ICU. Made by ConverterFactory::createConverter and
// shared through a SmartPtr. Each conversion opens its own ICU converter by
// name; the one opened at creation only proves the name. The UTF-16 and byte
// buffers persist and only grow, so similar texts allocate once. No lock: one
// converter serves one thread at a time.
#pragma once

#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "common/props/Uncopyable.h"

namespace qrn { namespace hmi { namespace i18n { namespace converter {

class Converter : private qrn::common::props::Uncopyable {
public:
    explicit Converter(const std::string& name);
    ~Converter();

    // Throws FatalError "ICU data file was not found!" when ICU cannot open
    // the name.
    void open();
    // ICU's canonical name of the character set.
    std::string getName();

    // Text in the character set (up to its first zero byte) to UTF-8.
    void toUtf8(std::string& text);
    std::string toUtf8(const char* text);
    // UTF-8 text into the character set. Characters the set lacks become
    // ICU's substitution character.
    void fromUtf8(std::string& text);
    std::string fromUtf8(const char* text);

    // The same for lists, with one ICU converter for the whole list.
    // The in-place forms take a pointer so that a call never converts in
    // place by accident.
    void toUtf8List(std::vector<std::string>* texts);
    std::vector<std::string> toUtf8List(const std::vector<std::string>& texts);
    void fromUtf8List(std::vector<std::string>* texts);
    std::vector<std::string> fromUtf8List(const std::vector<std::string>& texts);

    int32_t getUnicodeCapacity() const { return m_UnicodeCapacity; }
    int32_t getByteCapacity() const { return m_ByteCapacity; }

private:
    UConverter* openIcu() const;
    std::string toUtf8With(UConverter* cnv, const char* text);
    std::string fromUtf8With(UConverter* cnv, const std::string& text);
    std::string convertOne(const std::string& text, bool toUnicode);
    void convertList(const std::vector<std::string>& texts, bool toUnicode);

    UConverter* m_Converter;
    UErrorCode m_Status;
    std::string m_Name;
    std::vector<std::string> m_Results;
    UChar* m_UnicodeBuffer;
    int32_t m_UnicodeCapacity;
    char* m_ByteBuffer;
    int32_t m_ByteCapacity;
};

}}}}
