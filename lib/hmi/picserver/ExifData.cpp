/*
 * Keeps the decoded tags of one picture in two maps, one for the GPS directory and one for the
 * rest, and answers typed questions about them. A decoder calls clear, then one create method per
 * entry, and fills the tag it gets back. After that the getters look a tag up by id and format
 * through findIn. A failed lookup yields null, which the value getters turn into a log line and a
 * default. The object owns the tags, so the tag pointers it hands out end with clear or its
 * destruction.
 */
#include "lib/hmi/picserver/ExifData.h"

#include <sstream>

namespace qrn { namespace hmi { namespace picserver {

ExifData::ExifData() : m_Motorola(false), m_Log("qrn.hmi.picserver") {}

ExifData::~ExifData() {}

// Also drops the unkept tag, so no tag pointer returned by an earlier create or get call may be
// used afterwards.
void ExifData::clear()
{
    m_Motorola = false;
    m_Tags.clear();
    m_GpsTags.clear();
    m_Unkept.reset();
}

// Picks the map by the same test as create, so true means that the next create for this id and
// directory keeps its tag. All directories but GPS share m_Tags, so an id used in IFD0 is also
// taken for the Exif directory.
bool ExifData::isFree(uint32_t id, uint32_t directory) const
{
    const TagMap& map = directory == EXIFTAG_GPS_IFD_POINTER ? m_GpsTags : m_Tags;
    return map.find(id) == map.end();
}

// The caller gets a tag to fill in either case and does not own it. The result does not tell
// whether the tag was kept; isFree, asked beforehand, does.
template <class T>
T* ExifData::create(uint32_t id, uint32_t directory)
{
    TagMap& map = directory == EXIFTAG_GPS_IFD_POINTER ? m_GpsTags : m_Tags;
    T* tag = new T(id);
    if (map.find(id) == map.end()) {
        // map[id] inserts an empty pointer and reset puts the tag in it. Because this runs only
        // for a new id, no stored tag is replaced and pointers handed out earlier stay valid.
        map[id].reset(tag);
    } else {
        // One id holds one tag: the first stays, this one is only filled.
        m_Unkept.reset(tag);
    }
    return tag;
}

ExifTagByte* ExifData::createByteTag(uint32_t id, uint32_t dir) { return create<ExifTagByte>(id, dir); }
ExifTagASCII* ExifData::createASCIITag(uint32_t id, uint32_t dir) { return create<ExifTagASCII>(id, dir); }
ExifTagShort* ExifData::createShortTag(uint32_t id, uint32_t dir) { return create<ExifTagShort>(id, dir); }
ExifTagLong* ExifData::createLongTag(uint32_t id, uint32_t dir) { return create<ExifTagLong>(id, dir); }
ExifTagRational* ExifData::createRationalTag(uint32_t id, uint32_t dir) { return create<ExifTagRational>(id, dir); }
ExifTagSByte* ExifData::createSByteTag(uint32_t id, uint32_t dir) { return create<ExifTagSByte>(id, dir); }
ExifTagSShort* ExifData::createSShortTag(uint32_t id, uint32_t dir) { return create<ExifTagSShort>(id, dir); }
ExifTagSLong* ExifData::createSLongTag(uint32_t id, uint32_t dir) { return create<ExifTagSLong>(id, dir); }
ExifTagSRational* ExifData::createSRationalTag(uint32_t id, uint32_t dir)
{
    return create<ExifTagSRational>(id, dir);
}

// A tag counts as found only when its format matches too, so callers may convert the result to the
// class of that format. A missing id and a wrong format give the same null and the same message. A
// null method name keeps the lookup silent, which the has methods use because absence is a normal
// answer there.
ExifTag* ExifData::findIn(const TagMap& map, uint32_t id, uint16_t format, const char* method) const
{
    TagMap::const_iterator it = map.find(id);
    if (it != map.end() && it->second->getFormat() == format) {
        return it->second.get();
    }
    if (method != nullptr) {
        m_Log.at(4) << "ExifData::" << method << "() tagId '" << id << "' with type '" << format << "' not found";
    }
    return nullptr;
}

bool ExifData::hasTag(uint32_t id, uint16_t format) const { return findIn(m_Tags, id, format, nullptr) != nullptr; }
ExifTag* ExifData::getTag(uint32_t id, uint16_t format) const { return findIn(m_Tags, id, format, "getTag"); }
bool ExifData::hasGpsTag(uint32_t id, uint16_t format) const
{
    return findIn(m_GpsTags, id, format, nullptr) != nullptr;
}
ExifTag* ExifData::getGpsTag(uint32_t id, uint16_t format) const
{
    return findIn(m_GpsTags, id, format, "getGpsTag");
}

namespace {

// The conversion comes in as a pointer to member so that one function serves every format. The
// null test is needed because a failed lookup arrives here as null.
template <class T>
T* view(ExifTag* tag, T* (ExifTag::*as)())
{
    return tag != nullptr ? (tag->*as)() : nullptr;
}

}

// The typed tag access: the tag of that id and format, as its class.
#define QRN_EXIF_TYPED_ACCESS(Class, name, format, as)                                                      \
    Class* ExifData::name(uint32_t id) const { return view(getTag(id, ExifTag::format), &ExifTag::as); }

// Each line ties a format to a conversion. The two must agree, since getTag checks the format and
// the conversion is then applied without another check of it. Only m_Tags is searched, so these
// never return a tag of the GPS directory.
QRN_EXIF_TYPED_ACCESS(ExifTagByte, getTagAsByte, FORMAT_BYTE, getAsByte)
QRN_EXIF_TYPED_ACCESS(ExifTagASCII, getTagAsASCII, FORMAT_ASCII, getAsASCII)
QRN_EXIF_TYPED_ACCESS(ExifTagShort, getTagAsShort, FORMAT_SHORT, getAsShort)
QRN_EXIF_TYPED_ACCESS(ExifTagLong, getTagAsLong, FORMAT_LONG, getAsLong)
QRN_EXIF_TYPED_ACCESS(ExifTagRational, getTagAsRational, FORMAT_RATIONAL, getAsRational)
QRN_EXIF_TYPED_ACCESS(ExifTagSByte, getTagAsSByte, FORMAT_SBYTE, getAsSByte)
QRN_EXIF_TYPED_ACCESS(ExifTagSShort, getTagAsSShort, FORMAT_SSHORT, getAsSShort)
QRN_EXIF_TYPED_ACCESS(ExifTagSLong, getTagAsSLong, FORMAT_SLONG, getAsSLong)
QRN_EXIF_TYPED_ACCESS(ExifTagSRational, getTagAsSRational, FORMAT_SRATIONAL, getASsRational)

#undef QRN_EXIF_TYPED_ACCESS

bool ExifData::hasGPSData() const
{
    // Stops at the first tag that is missing or of another format, without logging. The version
    // tag is required too, although getLatitude and getLongitude do not read it.
    return hasGpsTag(EXIFTAG_GPS_VERSION_ID, ExifTag::FORMAT_BYTE) &&
           hasGpsTag(EXIFTAG_GPS_LATITUDE_REF, ExifTag::FORMAT_ASCII) &&
           hasGpsTag(EXIFTAG_GPS_LATITUDE, ExifTag::FORMAT_RATIONAL) &&
           hasGpsTag(EXIFTAG_GPS_LONGITUDE_REF, ExifTag::FORMAT_ASCII) &&
           hasGpsTag(EXIFTAG_GPS_LONGITUDE, ExifTag::FORMAT_RATIONAL);
}

// The getters: the tag's first value, or the default with the getter's own
// message when the tag is missing or of another format.
#define QRN_EXIF_GETTER(type, name, access, id, fallback, constant, expr)                                 \
    type ExifData::name() const                                                                            \
    {                                                                                                      \
        auto tag = access(id);                                                                             \
        if (tag == nullptr) {                                                                              \
            m_Log.at(5) << "ExifData::" << constant;                                                       \
            return fallback;                                                                               \
        }                                                                                                  \
        return tag->expr;                                                                                  \
    }

// The access method decides which format is accepted: an orientation stored as LONG instead of
// SHORT is treated as missing and reads as 0. A default can equal a stored number, so a caller
// that must tell them apart asks the matching has method first. The text getters return null on a
// miss. A miss writes two log lines, one from findIn and one from here.
QRN_EXIF_GETTER(uint32_t, getImageWidth, getTagAsLong, EXIFTAG_EXIF_PHOTO_PIXEL_X_DIMENSION, 0,
                "getImageWidth() tag EXIFTAG_EXIF_PHOTO_PIXEL_X_DIMENSION is null!", getValue())
QRN_EXIF_GETTER(uint32_t, getImageHeight, getTagAsLong, EXIFTAG_EXIF_PHOTO_PIXEL_Y_DIMENSION, 0,
                "hasImageHeight() tag EXIFTAG_EXIF_PHOTO_PIXEL_Y_DIMENSION is null!", getValue())
QRN_EXIF_GETTER(uint16_t, getMeteringMode, getTagAsShort, EXIFTAG_EXIF_IMAGE_METERING_MODE, 0,
                "getMeteringMode() tag EXIFTAG_EXIF_IMAGE_METERING_MODE is null!", getValue())
QRN_EXIF_GETTER(uint16_t, getFlashUsed, getTagAsShort, EXIFTAG_EXIF_PHOTO_FLASH, 0,
                "getFlashUsed() tag EXIFTAG_EXIF_PHOTO_FLASH is null!", getValue())
QRN_EXIF_GETTER(uint16_t, getOrientation, getTagAsShort, EXIFTAG_EXIF_IMAGE_ORIENTATION, 0,
                "getOrientation() tag EXIFTAG_EXIF_IMAGE_ORIENTATION is null!", getValue())
QRN_EXIF_GETTER(const char*, getExifVersion, getTagAsASCII, EXIFTAG_EXIF_PHOTO_EXIFVERSION, nullptr,
                "getExifVersion() tag EXIFTAG_EXIF_PHOTO_EXIFVERSION is null!", getValue())
QRN_EXIF_GETTER(const char*, getDateTime, getTagAsASCII, EXIFTAG_EXIF_PHOTO_DATE_TIME_ORIGINAL, nullptr,
                "getDateTime() tag EXIFTAG_EXIF_PHOTO_DATE_TIME_ORIGINAL is null!", getValue())
QRN_EXIF_GETTER(const char*, getCameraModel, getTagAsASCII, EXIFTAG_EXIF_IMAGE_MODEL, nullptr,
                "getCameraModel() tag EXIFTAG_EXIF_IMAGE_MODEL is null!", getValue())
QRN_EXIF_GETTER(const char*, getCameraMake, getTagAsASCII, EXIFTAG_EXIF_IMAGE_MAKE, nullptr,
                "getCameraMake() tag EXIFTAG_EXIF_IMAGE_MAKE is null!", getValue())
QRN_EXIF_GETTER(float, getBrightness, getTagAsSRational, EXIFTAG_EXIF_IMAGE_BRIGHTNESS_VALUE, 0.0f,
                "getBrightness() tag EXIFTAG_EXIF_IMAGE_BRIGHTNESS_VALUE is null!", getFloat())
QRN_EXIF_GETTER(float, getExposureBias, getTagAsSRational, EXIFTAG_EXIF_IMAGE_EXPOSURE_BIAS_VALUE, 0.0f,
                "getExposureBias() tag EXIFTAG_EXIF_IMAGE_EXPOSURE_BIAS_VALUE is null!", getFloat())
QRN_EXIF_GETTER(float, getAperureFNumber, getTagAsRational, EXIFTAG_EXIF_IMAGE_MAX_APERTURE_VALUE, 0.0f,
                "getAperureFNumber() tag EXIFTAG_EXIF_IMAGE_MAX_APERTURE_VALUE is null!", getFloat())
QRN_EXIF_GETTER(float, getFocalLength, getTagAsRational, EXIFTAG_EXIF_IMAGE_FOCAL_LENGTH, 0.0f,
                "getFocalLength() tag EXIFTAG_EXIF_IMAGE_FOCAL_LENGTH is null!", getFloat())
QRN_EXIF_GETTER(float, getXResolution, getTagAsRational, EXIFTAG_EXIF_PHOTO_FOCAL_PLANE_XRESOLUTION, 0.0f,
                "getXResolution() tag EXIFTAG_EXIF_PHOTO_FOCAL_PLANE_XRESOLUTION is null!", getFloat())
QRN_EXIF_GETTER(float, getYResolution, getTagAsRational, EXIFTAG_EXIF_PHOTO_FOCAL_PLANE_YRESOLUTION, 0.0f,
                "getYResolution() tag EXIFTAG_EXIF_PHOTO_FOCAL_PLANE_YRESOLUTION is null!", getFloat())

#undef QRN_EXIF_GETTER

std::string ExifData::getGPSVersion() const
{
    ExifTag* tag = getGpsTag(EXIFTAG_GPS_VERSION_ID, ExifTag::FORMAT_BYTE);
    if (tag == nullptr) {
        m_Log.at(5) << "ExifData::getGPSVersion() tag EXIFTAG_GPS_VERSION_ID is null!";
        return std::string();
    }
    ExifTagByte* bytes = tag->getAsByte();
    std::ostringstream out;
    for (uint32_t i = 0; i < 4; ++i) {
        out << (i > 0 ? "." : "") << static_cast<unsigned>(bytes->getValue(i));
    }
    return out.str();
}

// Shared by latitude and longitude, which differ only in tag ids, negative letter and log texts.
// If either tag is missing the result is 0, which is also a real coordinate on the equator or the
// prime meridian, so callers need hasGPSData to tell the two apart.
float ExifData::getCoordinate(uint32_t refId, uint32_t valueId, char negative, const char* method,
                              const char* refName, const char* valueName) const
{
    ExifTag* ref = getGpsTag(refId, ExifTag::FORMAT_ASCII);
    if (ref == nullptr) {
        m_Log.at(5) << "ExifData::" << method << "() tag " << refName << " is null!";
        return 0.0f;
    }
    ExifTag* value = getGpsTag(valueId, ExifTag::FORMAT_RATIONAL);
    if (value == nullptr) {
        m_Log.at(5) << "ExifData::" << method << "() tag " << valueName << " is null!";
        return 0.0f;
    }
    ExifTagRational* v = value->getAsRational();
    // The three rationals are degrees, minutes and seconds: 48, 30 and 36 add up to 48 + 0.5 +
    // 0.01 = 48.51.
    float result = v->getFloat(0);
    result += v->getFloat(1) / 60.0f;
    result += v->getFloat(2) / 3600.0f;
    // Only the first character of the reference counts. With 'S' as the negative letter, "S" turns
    // 48.51 into -48.51, and any other letter, not just 'N', leaves it positive.
    return ref->getAsASCII()->getValue(0u) == negative ? -result : result;
}

float ExifData::getLatitude() const
{
    return getCoordinate(EXIFTAG_GPS_LATITUDE_REF, EXIFTAG_GPS_LATITUDE, 'S', "getLatitude",
                         "EXIFTAG_GPS_LATITUDE_REF", "EXIFTAG_GPS_LATITUDE");
}

float ExifData::getLongitude() const
{
    return getCoordinate(EXIFTAG_GPS_LONGITUDE_REF, EXIFTAG_GPS_LONGITUDE, 'W', "getLongitude",
                         "EXIFTAG_GPS_LONGITUDE_REF", "EXIFTAG_GPS_LONGTIUDE");
}

}}}
