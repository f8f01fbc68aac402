// libFuzzer target over the EXIF decoder: the input is an APP1 payload,
// decoded without a filter and with a filter for the GPS directory; the
// getters then read whatever was stored.
#include <cstdint>
#include <cstdlib>

#include "lib/hmi/picserver/ExifData.h"
#include "lib/hmi/picserver/ExifDecoder.h"

using namespace qrn::hmi::picserver;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("QRN_LOG", "6", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ExifData exif;
    ExifDecoder decoder;
    decoder.decode(data, static_cast<unsigned>(size), exif, nullptr);
    (void)exif.getLatitude();
    (void)exif.getLongitude();
    (void)exif.getGPSVersion();
    (void)exif.getCameraModel();
    (void)exif.getDateTime();
    (void)exif.getFocalLength();
    (void)exif.getExposureBias();
    ExifTagFilter gps;
    gps.directory = ExifData::EXIFTAG_GPS_IFD_POINTER;
    ExifDecoder().decode(data, static_cast<unsigned>(size), exif, &gps);
    (void)exif.hasGPSData();
    return 0;
}
