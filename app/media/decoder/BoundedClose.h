// Closes a file descriptor without letting a vanished medium block the
// caller for ever: the close runs on a helper thread, and the caller waits
// for it at most the given time. A close that does not return in time is
// left to finish on its own (the helper keeps running until the system
// gives up) and the caller goes on. The decoder closes every job's file
// this way.
#pragma once

#include <cstdint>
#include <functional>

namespace qrn { namespace halden2 { namespace media { namespace decoder {

// The system's close by default; tests hand in a close that hangs.
typedef std::function<int(int)> CloseFunction;

// True when the close returned (successfully or not) within `timeoutMs`.
bool closeBounded(int fd, uint32_t timeoutMs, const CloseFunction& closeFunction = CloseFunction());

}}}}
