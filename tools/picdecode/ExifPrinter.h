// Prints an ExifData one value per line as "Name value", with exiftool's tag
// names and numbers as `exiftool -n` prints them, so that the two can be
// compared line by line.
#pragma once

#include <ostream>

#include "lib/hmi/picserver/ExifData.h"

namespace qrn { namespace tools {

void printExif(const hmi::picserver::ExifData& exif, std::ostream& out);

}}
