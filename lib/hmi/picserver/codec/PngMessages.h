// libpng's error and warning handlers of the PNG decoder and encoder: the
// message goes to the logger that is the structure's error pointer; an error
// then long-jumps to the recovery point that is armed.
#pragma once

#include <png.h>

namespace qrn { namespace hmi { namespace picserver { namespace codec {

void pngLogError(png_structp png, png_const_charp message);
void pngLogWarning(png_structp png, png_const_charp message);

}}}}
