/*
 * Writes the tags of an ExifData as text lines, first the byte order, then the main tags, the GPS
 * tags and, when its parts are there, the combined position. For each tag printExif joins a name
 * from nameOf with a text from valueText. valueText picks the typed view that fits the tag's
 * format and leaves the list of values to joined, which formats each with the integer lambda or
 * with rational. GPS latitude and longitude go through degrees instead. Nothing is kept between
 * calls.
 */
#include "tools/picdecode/ExifPrinter.h"

#include <cstdio>
#include <string>

namespace qrn { namespace tools {

using namespace hmi::picserver;

namespace {

struct TagName {
    uint32_t id;
    const char* name;
};

// exiftool's names of the common tags of IFD0, IFD1, the Exif and the
// interoperability directory (one id space), and of the GPS directory.
const TagName MAIN_NAMES[] = {
    {0x0001, "InteropIndex"}, {0x0103, "Compression"}, {0x010E, "ImageDescription"}, {0x010F, "Make"},
    {0x0110, "Model"}, {0x0112, "Orientation"}, {0x011A, "XResolution"}, {0x011B, "YResolution"},
    {0x0128, "ResolutionUnit"}, {0x0131, "Software"}, {0x0132, "ModifyDate"}, {0x013B, "Artist"},
    {0x0201, "ThumbnailOffset"}, {0x0202, "ThumbnailLength"}, {0x0213, "YCbCrPositioning"},
    {0x8298, "Copyright"}, {0x829A, "ExposureTime"}, {0x829D, "FNumber"}, {0x8769, "ExifOffset"},
    {0x8822, "ExposureProgram"}, {0x8825, "GPSInfo"}, {0x8827, "ISO"}, {0x9003, "DateTimeOriginal"},
    {0x9004, "CreateDate"}, {0x9201, "ShutterSpeedValue"}, {0x9202, "ApertureValue"},
    {0x9203, "BrightnessValue"}, {0x9204, "ExposureCompensation"}, {0x9205, "MaxApertureValue"},
    {0x9207, "MeteringMode"}, {0x9209, "Flash"}, {0x920A, "FocalLength"}, {0xA001, "ColorSpace"},
    {0xA002, "ExifImageWidth"}, {0xA003, "ExifImageHeight"}, {0xA005, "InteropOffset"},
    {0xA20E, "FocalPlaneXResolution"}, {0xA20F, "FocalPlaneYResolution"}, {0xA402, "ExposureMode"},
    {0xA403, "WhiteBalance"}, {0xA405, "FocalLengthIn35mmFormat"}, {0xA406, "SceneCaptureType"},
};
// A table of its own, because GPS ids overlap the main ones: 0x0001 is InteropIndex there and
// GPSLatitudeRef here.
const TagName GPS_NAMES[] = {
    {0x0000, "GPSVersionID"}, {0x0001, "GPSLatitudeRef"}, {0x0002, "GPSLatitude"},
    {0x0003, "GPSLongitudeRef"}, {0x0004, "GPSLongitude"}, {0x0005, "GPSAltitudeRef"},
    {0x0006, "GPSAltitude"}, {0x0007, "GPSTimeStamp"}, {0x001D, "GPSDateStamp"},
};

// N is deduced from the array, so a table can grow without a count to keep in step. An id that is
// not listed still gets a name, such as "Tag0x9000" for 0x9000.
template <size_t N>
std::string nameOf(const TagName (&names)[N], uint32_t id)
{
    for (const TagName& n : names) {
        if (n.id == id) {
            return n.name;
        }
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "Tag0x%04X", id);
    return buf;
}

// Ten significant digits without trailing zeros: a half gives "0.5", a third "0.3333333333".
std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// A zero denominator is caught before the division: 0/0 gives "undef", any other numerator "inf",
// whatever its sign. 28/10 gives "2.8".
template <class R>
std::string rational(const R& r)
{
    if (r.second == 0) {
        return r.first == 0 ? "undef" : "inf";
    }
    return number(static_cast<double>(r.first) / static_cast<double>(r.second));
}

// Separates the values by single spaces, so four bytes 2, 3, 0, 0 become "2 3 0 0"; a count of
// zero gives an empty text. format must return a std::string, or the + would not join text.
template <class T, class F>
std::string joined(T* tag, F format)
{
    std::string out;
    for (uint32_t i = 0; i < tag->getCount(); ++i) {
        out += (i > 0 ? " " : "") + format(tag->getValue(i));
    }
    return out;
}

// Degrees, minutes and seconds as one decimal number, as exiftool's value
// conversion of GPSLatitude and GPSLongitude gives them.
std::string degrees(ExifTagRational* tag)
{
    double v = 0;
    double div = 1;
    // div runs through 1, 60 and 3600, so 48/1, 30/1, 36/1 add up to 48 + 0.5 + 0.01 = 48.51.
    // Values after the third are ignored.
    for (uint32_t i = 0; i < tag->getCount() && i < 3; ++i, div *= 60) {
        std::pair<uint32_t, uint32_t> r = tag->getValue(i);
        // A part with a zero denominator adds nothing, while the parts after it keep their own
        // divisor.
        if (r.second != 0) {
            v += static_cast<double>(r.first) / r.second / div;
        }
    }
    return number(v);
}

std::string valueText(ExifTag* tag, bool gps)
{
    // long long holds both the largest unsigned 32-bit value and the negative ones, so one lambda
    // serves the signed and unsigned formats.
    auto integer = [](auto v) { return std::to_string(static_cast<long long>(v)); };
    switch (tag->getFormat()) {
    case ExifTag::FORMAT_BYTE: return joined(tag->getAsByte(), integer);
    case ExifTag::FORMAT_ASCII: return tag->getAsASCII()->getValue();
    case ExifTag::FORMAT_SHORT: return joined(tag->getAsShort(), integer);
    case ExifTag::FORMAT_LONG: return joined(tag->getAsLong(), integer);
    case ExifTag::FORMAT_RATIONAL:
        // The gps flag is needed because the tag id alone does not tell which directory the tag
        // came from.
        if (gps && (tag->getTagId() == ExifData::EXIFTAG_GPS_LATITUDE ||
                    tag->getTagId() == ExifData::EXIFTAG_GPS_LONGITUDE)) {
            return degrees(tag->getAsRational());
        }
        return joined(tag->getAsRational(), rational<std::pair<uint32_t, uint32_t>>);
    case ExifTag::FORMAT_SBYTE: return joined(tag->getAsSByte(), integer);
    case ExifTag::FORMAT_SSHORT: return joined(tag->getAsSShort(), integer);
    case ExifTag::FORMAT_SLONG: return joined(tag->getAsSLong(), integer);
    case ExifTag::FORMAT_SRATIONAL: return joined(tag->getASsRational(), rational<std::pair<int32_t, int32_t>>);
    // Other formats give an empty text, so the tag's line still appears, with just its name.
    default: return std::string();
    }
}

}

void printExif(const ExifData& exif, std::ostream& out)
{
    out << "ExifByteOrder " << (exif.getByteOrder() ? "MM" : "II") << "\n";
    for (const auto& entry : exif.getTags()) {
        out << nameOf(MAIN_NAMES, entry.first) << " " << valueText(entry.second.get(), false) << "\n";
    }
    for (const auto& entry : exif.getGpsTags()) {
        out << nameOf(GPS_NAMES, entry.first) << " " << valueText(entry.second.get(), true) << "\n";
    }
    // The signed position, as exiftool's composite GPSPosition gives it.
    if (exif.hasGpsTag(ExifData::EXIFTAG_GPS_LATITUDE, ExifTag::FORMAT_RATIONAL) &&
        exif.hasGpsTag(ExifData::EXIFTAG_GPS_LATITUDE_REF, ExifTag::FORMAT_ASCII) &&
        exif.hasGpsTag(ExifData::EXIFTAG_GPS_LONGITUDE, ExifTag::FORMAT_RATIONAL) &&
        exif.hasGpsTag(ExifData::EXIFTAG_GPS_LONGITUDE_REF, ExifTag::FORMAT_ASCII)) {
        // Reached only when both coordinates and both references exist in the expected formats.
        // The degrees printed above carry no sign, so this line is where south and west show.
        out << "GPSPosition " << number(exif.getLatitude()) << " " << number(exif.getLongitude()) << "\n";
    }
}

}}
