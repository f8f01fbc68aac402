// The picture store's request log: every line goes to standard output (in
// blue on a terminal), flushed at once, beside the logging manager's lines, so that the
// HMI's requests and the store's answers can be followed on the console.
#pragma once

namespace qrn { namespace halden2 { namespace picturestore {

void storeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}}}
