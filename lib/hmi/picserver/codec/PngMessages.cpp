/*
 * Logs libpng's messages through the Logger set as error pointer.
 */
#include "lib/hmi/picserver/codec/PngMessages.h"

#include "common/logging/Logger.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

void pngLogError(png_structp png, png_const_charp message)
{
    static_cast<common::logging::Logger*>(png_get_error_ptr(png))->at(5) << "libpng: " << message;
    // libpng requires that an error handler does not return, so a jump buffer must be set
    // beforehand.
    png_longjmp(png, 1);
}

void pngLogWarning(png_structp png, png_const_charp message)
{
    static_cast<common::logging::Logger*>(png_get_error_ptr(png))->at(4) << "libpng: " << message;
}

}}}}
