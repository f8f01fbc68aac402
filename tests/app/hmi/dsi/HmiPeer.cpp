/*
 * Runs the peer script as a python3 child process, with the command and the calls or payloads as
 * its arguments. hmiPeer() gathers the output lines and checks the exit code. The encoders expect
 * one line of hex and turn it into bytes, while peerDecode() sends hex and returns the first line
 * as text. Without any output the result is empty.
 */
#include "tests/app/hmi/dsi/HmiPeer.h"

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

std::string hmiPeerPath()
{
    return QRN_SOURCE_DIR "/tools/hmipeer/qrn-hmipeer";
}

std::vector<std::string> hmiPeer(const std::string& command, const std::vector<std::string>& items)
{
    std::vector<std::string> argv = {"python3", hmiPeerPath(), command};
    argv.insert(argv.end(), items.begin(), items.end());
    ChildProcess peer(argv);
    std::vector<std::string> lines;
    std::string line;
    while (peer.readLine(line, 20000)) {
        lines.push_back(line);
    }
    EXPECT_EQ(0, peer.wait(20000)) << command;
    return lines;
}

namespace {

std::vector<uint8_t> encodeOne(const std::string& command, const std::string& call)
{
    std::vector<std::string> lines = hmiPeer(command, {call});
    // EXPECT does not stop the test, so the empty case still has to be handled before lines[0] is
    // read.
    EXPECT_EQ(1u, lines.size()) << call;
    return lines.empty() ? std::vector<uint8_t>() : fromHex(lines[0]);
}

}

std::vector<uint8_t> peerRequest(const std::string& call)
{
    return encodeOne("request", call);
}

std::vector<uint8_t> peerEvent(const std::string& call)
{
    return encodeOne("event", call);
}

std::string peerDecode(const std::vector<uint8_t>& payload)
{
    std::vector<std::string> lines = hmiPeer("decode", {toHex(payload)});
    return lines.empty() ? std::string() : lines[0];
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    // Reads whole pairs only; a last odd digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}}
