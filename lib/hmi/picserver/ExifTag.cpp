/*
 * Implements the checked downcasts of EXIF tags and the setter of text tags. The getAs methods
 * pass their expected format code to viewAs, which compares it with m_Format and either casts the
 * tag or logs the mismatch and returns null, so callers must test the result.
 */
#include "lib/hmi/picserver/ExifTag.h"

#include <cstring>

namespace qrn { namespace hmi { namespace picserver {

const int32_t ExifTag::EXIF_BYTES_PER_FORMAT[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

const common::logging::Logger& ExifTag::log()
{
    static const common::logging::Logger logger("qrn.hmi.picserver");
    return logger;
}

template <class T>
T* ExifTag::viewAs(uint16_t format, const char* method, const char* typeName)
{
    // The format code is the sole evidence for the unchecked static_cast below. A tag with one of
    // these formats must therefore be built as its typed class, not as a plain ExifTag.
    if (m_Format != format) {
        log().at(5) << "ExifTag::" << method << "() tagId '" << m_TagId << "' is not a " << typeName
                    << " exif format type. It has ExifTag::EEXIF_FORMAT '" << m_Format << "'";
        return nullptr;
    }
    return static_cast<T*>(this);
}

// The method names in the messages are the ones the unit has always logged.
ExifTagByte* ExifTag::getAsByte() { return viewAs<ExifTagByte>(FORMAT_BYTE, "getAsShort", "BYTE"); }
ExifTagASCII* ExifTag::getAsASCII() { return viewAs<ExifTagASCII>(FORMAT_ASCII, "getAsSASCII", "ASCII"); }
ExifTagShort* ExifTag::getAsShort() { return viewAs<ExifTagShort>(FORMAT_SHORT, "getAsShort", "SHORT"); }
ExifTagLong* ExifTag::getAsLong() { return viewAs<ExifTagLong>(FORMAT_LONG, "getAsLong", "LONG"); }
ExifTagRational* ExifTag::getAsRational()
{
    return viewAs<ExifTagRational>(FORMAT_RATIONAL, "getAsRational", "RATIONAL");
}
ExifTagSByte* ExifTag::getAsSByte() { return viewAs<ExifTagSByte>(FORMAT_SBYTE, "getAsSShort", "SIGNED BYTE"); }
ExifTagSShort* ExifTag::getAsSShort()
{
    return viewAs<ExifTagSShort>(FORMAT_SSHORT, "getAsSShort", "SIGNED SHORT");
}
ExifTagSLong* ExifTag::getAsSLong() { return viewAs<ExifTagSLong>(FORMAT_SLONG, "getAsSLong", "SIGNED LONG"); }
ExifTagSRational* ExifTag::getASsRational()
{
    return viewAs<ExifTagSRational>(FORMAT_SRATIONAL, "getASsRational", "SIGNED RATIONAL");
}

void ExifTagASCII::setValue(const char* text, uint32_t count)
{
    m_Text.assign(count, '\0');
    if (text != nullptr) {
        // The text may lack a terminating zero, so the scan is bounded by count. With count 5 and
        // the bytes a, b, 0, c, d, n is 2 and the stored text is a, b and three zeros.
        size_t n = strnlen(text, count);
        m_Text.replace(0, n, text, n);
    }
    setCount(count);
}

}}}
