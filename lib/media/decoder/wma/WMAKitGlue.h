// The functions the WMA decoder kit calls for its error reports and notes:
// at most one line per second of the wall clock reaches standard output,
// and the next line that does says how many were suppressed meanwhile.
// Installed into the kit's trace table by the WMA player.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace decoder { namespace wma {

// True when a message may be printed in this second.
bool wmaTraceAllowed();
// Prints the formatted message (cut to 512 bytes); returns the code.
int32_t wmaTrace(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void wmaInfo(const char* file, int32_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Points the kit's trace table at the functions above.
void installWmaKitGlue();

}}}}
