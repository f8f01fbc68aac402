// CD-Text as the drive manager answers it (UTF-8, where a byte that was not
// UTF-8 on the disc comes as U+ED00 + byte) turned back into the disc's
// bytes: trimmed, code points below 128 as themselves, U+ED80..U+EDFF as
// their low byte, others through the Windows-1252 table of bytes 0x80-0xFF
// (dropped when not there, as are code points above U+EDFF and byte 0).
// The CD task then decodes those bytes with its StringDecoderICU.
#pragma once

#include <string>

namespace qrn { namespace halden2 { namespace media { namespace cd {

std::string cdTextBytes(const std::string& answer);

}}}}
