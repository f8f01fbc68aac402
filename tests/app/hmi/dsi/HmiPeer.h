// The HMI test peer (tools/hmipeer/qrn-hmipeer) from the tests: its own
// encoder and decoder of HMI interface events, and the peer process itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace test {

// The script's path.
std::string hmiPeerPath();
// Runs "qrn-hmipeer <command> <items...>" and returns its output lines.
std::vector<std::string> hmiPeer(const std::string& command, const std::vector<std::string>& items);
// The bytes of one request or one event to the HMI, encoded by the peer.
std::vector<uint8_t> peerRequest(const std::string& call);
std::vector<uint8_t> peerEvent(const std::string& call);
// An event to the HMI decoded by the peer.
std::string peerDecode(const std::vector<uint8_t>& payload);

std::string toHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> fromHex(const std::string& hex);

}}
