// The netplay program of this build, which the tests of this folder run.
#pragma once

#include <string>

namespace qrn { namespace test {

inline const std::string NETPLAY = std::string(QRN_BINARY_DIR) + "/bin/netplay";

}}
