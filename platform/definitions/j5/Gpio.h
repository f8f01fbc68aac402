// Names of the unit's GPIO server.
#pragma once

namespace qrn { namespace halden2 { namespace definitions { namespace j5 {

// The GPIO server's IPC object.
constexpr const char* GPIO_SERVER = "qrn.halden2.main.gpio";
// Its one operation: read an input line (request: 0, line; reply: value).
constexpr int GPIO_OP_READ = 0;

}}}}
