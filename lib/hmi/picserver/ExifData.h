// The EXIF block of a picture, decoded: the tags by id with their values and
// the block's byte order, and typed getters for what a picture browser
// shows (size, orientation, flash, exposure, camera, date, GPS position).
// The EXIF decoder fills it; the image handler's callers read it.
//
// Tags of the GPS directory are kept apart from the others: its ids 0 to 4
// collide with ids of the interoperability directory (its index, tag 1,
// would otherwise hide the latitude reference). The plain tag access reads
// the other directories; the GPS access and the GPS getters read the GPS
// tags.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"
#include "lib/hmi/picserver/ExifTag.h"

namespace qrn { namespace hmi { namespace picserver {

class ExifData : private common::props::Uncopyable {
public:
    // Ids of the tags the getters read, and of the directory links.
    enum TagId : uint32_t {
        EXIFTAG_EXIF_IMAGE_MAKE = 0x010F,
        EXIFTAG_EXIF_IMAGE_MODEL = 0x0110,
        EXIFTAG_EXIF_IMAGE_ORIENTATION = 0x0112,
        EXIFTAG_EXIF_PHOTO_EXIFVERSION = 0x9000,
        EXIFTAG_EXIF_PHOTO_DATE_TIME_ORIGINAL = 0x9003,
        EXIFTAG_EXIF_IMAGE_BRIGHTNESS_VALUE = 0x9203,
        EXIFTAG_EXIF_IMAGE_EXPOSURE_BIAS_VALUE = 0x9204,
        EXIFTAG_EXIF_IMAGE_MAX_APERTURE_VALUE = 0x9205,
        EXIFTAG_EXIF_IMAGE_METERING_MODE = 0x9207,
        EXIFTAG_EXIF_PHOTO_FLASH = 0x9209,
        EXIFTAG_EXIF_IMAGE_FOCAL_LENGTH = 0x920A,
        EXIFTAG_EXIF_PHOTO_PIXEL_X_DIMENSION = 0xA002,
        EXIFTAG_EXIF_PHOTO_PIXEL_Y_DIMENSION = 0xA003,
        EXIFTAG_EXIF_PHOTO_FOCAL_PLANE_XRESOLUTION = 0xA20E,
        EXIFTAG_EXIF_PHOTO_FOCAL_PLANE_YRESOLUTION = 0xA20F,
        EXIFTAG_GPS_VERSION_ID = 0,
        EXIFTAG_GPS_LATITUDE_REF = 1,
        EXIFTAG_GPS_LATITUDE = 2,
        EXIFTAG_GPS_LONGITUDE_REF = 3,
        EXIFTAG_GPS_LONGITUDE = 4,
        EXIFTAG_EXIF_IFD_POINTER = 0x8769,
        EXIFTAG_GPS_IFD_POINTER = 0x8825,
        EXIFTAG_INTEROPERABILITY_IFD_POINTER = 0xA005,
    };
    typedef std::map<uint32_t, std::unique_ptr<ExifTag>> TagMap;

    ExifData();
    virtual ~ExifData();

    // Byte order Intel, every tag deleted.
    void clear();
    // false: Intel ("II"), true: Motorola ("MM").
    void setByteOrder(bool motorola) { m_Motorola = motorola; }
    bool getByteOrder() const { return m_Motorola; }

    // Make an empty tag for id, keep it under id unless the id is taken, and
    // return it for filling. directory is the tag of the directory the entry
    // came from (0 for IFD0); EXIFTAG_GPS_IFD_POINTER files it with the GPS
    // tags. A tag that is not kept lives until the next create or clear.
    ExifTagByte* createByteTag(uint32_t id, uint32_t directory = 0);
    ExifTagASCII* createASCIITag(uint32_t id, uint32_t directory = 0);
    ExifTagShort* createShortTag(uint32_t id, uint32_t directory = 0);
    ExifTagLong* createLongTag(uint32_t id, uint32_t directory = 0);
    ExifTagRational* createRationalTag(uint32_t id, uint32_t directory = 0);
    ExifTagSByte* createSByteTag(uint32_t id, uint32_t directory = 0);
    ExifTagSShort* createSShortTag(uint32_t id, uint32_t directory = 0);
    ExifTagSLong* createSLongTag(uint32_t id, uint32_t directory = 0);
    ExifTagSRational* createSRationalTag(uint32_t id, uint32_t directory = 0);
    // True when a tag for id of that directory would be kept.
    bool isFree(uint32_t id, uint32_t directory = 0) const;

    bool hasTags() const { return !m_Tags.empty() || !m_GpsTags.empty(); }
    bool hasTag(uint32_t id, uint16_t format) const;
    ExifTag* getTag(uint32_t id, uint16_t format) const;
    bool hasGpsTag(uint32_t id, uint16_t format) const;
    ExifTag* getGpsTag(uint32_t id, uint16_t format) const;
    const TagMap& getTags() const { return m_Tags; }
    const TagMap& getGpsTags() const { return m_GpsTags; }

    ExifTagByte* getTagAsByte(uint32_t id) const;
    ExifTagASCII* getTagAsASCII(uint32_t id) const;
    ExifTagShort* getTagAsShort(uint32_t id) const;
    ExifTagLong* getTagAsLong(uint32_t id) const;
    ExifTagRational* getTagAsRational(uint32_t id) const;
    ExifTagSByte* getTagAsSByte(uint32_t id) const;
    ExifTagSShort* getTagAsSShort(uint32_t id) const;
    ExifTagSLong* getTagAsSLong(uint32_t id) const;
    ExifTagSRational* getTagAsSRational(uint32_t id) const;

    bool hasImageWidth() const { return hasTag(EXIFTAG_EXIF_PHOTO_PIXEL_X_DIMENSION, ExifTag::FORMAT_LONG); }
    bool hasImageHeight() const { return hasTag(EXIFTAG_EXIF_PHOTO_PIXEL_Y_DIMENSION, ExifTag::FORMAT_LONG); }
    bool hasMeteringMode() const { return hasTag(EXIFTAG_EXIF_IMAGE_METERING_MODE, ExifTag::FORMAT_SHORT); }
    bool hasFlashUsed() const { return hasTag(EXIFTAG_EXIF_PHOTO_FLASH, ExifTag::FORMAT_SHORT); }
    bool hasOrientation() const { return hasTag(EXIFTAG_EXIF_IMAGE_ORIENTATION, ExifTag::FORMAT_SHORT); }
    bool hasExifVersion() const { return hasTag(EXIFTAG_EXIF_PHOTO_EXIFVERSION, ExifTag::FORMAT_ASCII); }
    bool hasDateTime() const { return hasTag(EXIFTAG_EXIF_PHOTO_DATE_TIME_ORIGINAL, ExifTag::FORMAT_ASCII); }
    bool hasCameraModel() const { return hasTag(EXIFTAG_EXIF_IMAGE_MODEL, ExifTag::FORMAT_ASCII); }
    bool hasCameraMake() const { return hasTag(EXIFTAG_EXIF_IMAGE_MAKE, ExifTag::FORMAT_ASCII); }
    bool hasBrightness() const { return hasTag(EXIFTAG_EXIF_IMAGE_BRIGHTNESS_VALUE, ExifTag::FORMAT_SRATIONAL); }
    bool hasExposureBias() const { return hasTag(EXIFTAG_EXIF_IMAGE_EXPOSURE_BIAS_VALUE, ExifTag::FORMAT_SRATIONAL); }
    bool hasAperureFNumber() const { return hasTag(EXIFTAG_EXIF_IMAGE_MAX_APERTURE_VALUE, ExifTag::FORMAT_RATIONAL); }
    bool hasFocalLength() const { return hasTag(EXIFTAG_EXIF_IMAGE_FOCAL_LENGTH, ExifTag::FORMAT_RATIONAL); }
    bool hasXResolution() const { return hasTag(EXIFTAG_EXIF_PHOTO_FOCAL_PLANE_XRESOLUTION, ExifTag::FORMAT_RATIONAL); }
    bool hasYResolution() const { return hasTag(EXIFTAG_EXIF_PHOTO_FOCAL_PLANE_YRESOLUTION, ExifTag::FORMAT_RATIONAL); }
    // All five GPS tags with their formats.
    bool hasGPSData() const;

    uint32_t getImageWidth() const;
    uint32_t getImageHeight() const;
    uint16_t getMeteringMode() const;
    uint16_t getFlashUsed() const;
    uint16_t getOrientation() const;
    const char* getExifVersion() const;
    const char* getDateTime() const;
    const char* getCameraModel() const;
    const char* getCameraMake() const;
    float getBrightness() const;
    float getExposureBias() const;
    float getAperureFNumber() const;
    float getFocalLength() const;
    float getXResolution() const;
    float getYResolution() const;
    // "2.2.0.0"; empty without the version tag.
    std::string getGPSVersion() const;
    // Degrees, negative south and west.
    float getLatitude() const;
    float getLongitude() const;

private:
    template <class T>
    T* create(uint32_t id, uint32_t directory);
    float getCoordinate(uint32_t refId, uint32_t valueId, char negative, const char* method, const char* refName,
                        const char* valueName) const;
    ExifTag* findIn(const TagMap& map, uint32_t id, uint16_t format, const char* method) const;

    bool m_Motorola;
    TagMap m_Tags;
    TagMap m_GpsTags;
    std::unique_ptr<ExifTag> m_Unkept;
    common::logging::Logger m_Log;
};

}}}
