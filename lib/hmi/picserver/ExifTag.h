// One decoded EXIF entry: its tag id, its TIFF field type (format) and its
// values. ExifTag is the common base; one typed class per stored format
// (ExifTagByte ... ExifTagSRational) keeps the values. ExifData owns the
// tags; the EXIF decoder creates and fills them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/logging/Logger.h"

namespace qrn { namespace hmi { namespace picserver {

class ExifTagByte;
class ExifTagASCII;
class ExifTagShort;
class ExifTagLong;
class ExifTagRational;
class ExifTagSByte;
class ExifTagSShort;
class ExifTagSLong;
class ExifTagSRational;

class ExifTag {
public:
    // The TIFF/EXIF field types.
    enum EEXIF_FORMAT : uint16_t {
        FORMAT_NONE = 0,
        FORMAT_BYTE = 1,
        FORMAT_ASCII = 2,
        FORMAT_SHORT = 3,
        FORMAT_LONG = 4,
        FORMAT_RATIONAL = 5,
        FORMAT_SBYTE = 6,
        FORMAT_UNDEFINED = 7,
        FORMAT_SSHORT = 8,
        FORMAT_SLONG = 9,
        FORMAT_SRATIONAL = 10,
        FORMAT_FLOAT = 11,
        FORMAT_DOUBLE = 12,
    };
    // Bytes one value of each format takes, indexed by format code.
    static const int32_t EXIF_BYTES_PER_FORMAT[13];

    ExifTag() : ExifTag(0, FORMAT_NONE) {}
    ExifTag(uint32_t tagId, uint16_t format) : m_TagId(tagId), m_Format(format), m_Count(0) {}
    virtual ~ExifTag() {}

    uint32_t getTagId() const { return m_TagId; }
    uint16_t getFormat() const { return m_Format; }
    uint32_t getCount() const { return m_Count; }

    // The tag as its typed class when its format matches, else null (logged).
    ExifTagByte* getAsByte();
    ExifTagASCII* getAsASCII();
    ExifTagShort* getAsShort();
    ExifTagLong* getAsLong();
    ExifTagRational* getAsRational();
    ExifTagSByte* getAsSByte();
    ExifTagSShort* getAsSShort();
    ExifTagSLong* getAsSLong();
    ExifTagSRational* getASsRational();

protected:
    static const common::logging::Logger& log();
    void setCount(uint32_t count) { m_Count = count; }

private:
    template <class T>
    T* viewAs(uint16_t format, const char* method, const char* typeName);

    uint32_t m_TagId;
    uint16_t m_Format;
    uint32_t m_Count;
};

// A tag whose values are numbers (or rational pairs) of one type.
template <class V, uint16_t FORMAT>
class ExifTagValues : public ExifTag {
public:
    typedef V value_type;
    explicit ExifTagValues(uint32_t tagId) : ExifTag(tagId, FORMAT) {}

    // 0 (or (0, 0)) past the last value.
    V getValue(uint32_t index = 0) const { return index < m_Values.size() ? m_Values[index] : V(); }
    std::vector<V> getValues() const { return m_Values; }
    void addValue(const V& value)
    {
        m_Values.push_back(value);
        setCount(static_cast<uint32_t>(m_Values.size()));
    }
    void setValue(const V& value)
    {
        m_Values.clear();
        addValue(value);
    }

private:
    std::vector<V> m_Values;
};

// A tag of numerator/denominator pairs.
template <class I, uint16_t FORMAT>
class ExifTagRationalValues : public ExifTagValues<std::pair<I, I>, FORMAT> {
public:
    explicit ExifTagRationalValues(uint32_t tagId) : ExifTagValues<std::pair<I, I>, FORMAT>(tagId) {}

    I getNumerator(uint32_t index = 0) const { return this->getValue(index).first; }
    I getDenominator(uint32_t index = 0) const { return this->getValue(index).second; }
    // numerator / denominator; 0.0 for a zero denominator.
    float getFloat(uint32_t index = 0) const
    {
        std::pair<I, I> v = this->getValue(index);
        return v.second == 0 ? 0.0f : static_cast<float>(v.first) / static_cast<float>(v.second);
    }
    std::vector<float> getFloats() const
    {
        std::vector<float> out;
        for (uint32_t i = 0; i < this->getCount(); ++i) {
            out.push_back(getFloat(i));
        }
        return out;
    }
};

class ExifTagByte : public ExifTagValues<uint8_t, ExifTag::FORMAT_BYTE> {
public:
    using ExifTagValues::ExifTagValues;
};
class ExifTagShort : public ExifTagValues<uint16_t, ExifTag::FORMAT_SHORT> {
public:
    using ExifTagValues::ExifTagValues;
};
class ExifTagLong : public ExifTagValues<uint32_t, ExifTag::FORMAT_LONG> {
public:
    using ExifTagValues::ExifTagValues;
};
class ExifTagSByte : public ExifTagValues<int8_t, ExifTag::FORMAT_SBYTE> {
public:
    using ExifTagValues::ExifTagValues;
};
class ExifTagSShort : public ExifTagValues<int16_t, ExifTag::FORMAT_SSHORT> {
public:
    using ExifTagValues::ExifTagValues;
};
class ExifTagSLong : public ExifTagValues<int32_t, ExifTag::FORMAT_SLONG> {
public:
    using ExifTagValues::ExifTagValues;
};
class ExifTagRational : public ExifTagRationalValues<uint32_t, ExifTag::FORMAT_RATIONAL> {
public:
    using ExifTagRationalValues::ExifTagRationalValues;
};
class ExifTagSRational : public ExifTagRationalValues<int32_t, ExifTag::FORMAT_SRATIONAL> {
public:
    using ExifTagRationalValues::ExifTagRationalValues;
};

// A text tag: count bytes, always stored with a terminating zero.
class ExifTagASCII : public ExifTag {
public:
    explicit ExifTagASCII(uint32_t tagId) : ExifTag(tagId, FORMAT_ASCII) {}

    // Stores count bytes of text; copying stops at a zero byte, the rest is
    // zero.
    void setValue(const char* text, uint32_t count);
    const char* getValue() const { return m_Text.c_str(); }
    // The byte at index, 0 past the count.
    char getValue(uint32_t index) const { return index < getCount() ? m_Text[index] : 0; }

private:
    std::string m_Text;
};

}}}
