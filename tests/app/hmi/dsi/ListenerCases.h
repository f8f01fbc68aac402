// Checks a listener's events byte for byte: each case calls one listener
// operation, which must send exactly one event, equal to what the HMI test
// peer's own encoder makes of the same call and, where given, to bytes
// written by hand from the wire tables.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/InstalledClient.h"

namespace qrn { namespace test {

template <class Listener>
struct ListenerCase {
    std::string peerCall;   // the same event for the peer's encoder
    std::function<void(Listener&)> send;
    const char* bytes;      // hand-written, or null
};

// `interface` is the peer's name of the listener's interface.
template <class Listener>
void expectEventsMatchPeer(Listener& listener, const std::string& interface,
                           const std::vector<ListenerCase<Listener>>& cases)
{
    const uint32_t eventId = listener.getEventId();
    const std::string options = "_interface='" + interface + "', _instance=" + std::to_string(eventId & 0xFF) + ")";
    std::vector<std::string> calls;
    for (const ListenerCase<Listener>& c : cases) {
        const bool noArguments = c.peerCall[c.peerCall.size() - 2] == '(';
        calls.push_back(c.peerCall.substr(0, c.peerCall.size() - 1) + (noArguments ? "" : ", ") + options);
    }
    std::vector<std::string> expected = hmiPeer("event", calls);
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        size_t before = installedClient().fake->sentWithId(eventId).size();
        cases[i].send(listener);
        std::vector<Bytes> sent = sentSince(eventId, before);
        ASSERT_EQ(1u, sent.size()) << cases[i].peerCall;
        EXPECT_EQ(expected[i], toHex(sent[0])) << cases[i].peerCall;
        if (cases[i].bytes) {
            EXPECT_EQ(cases[i].bytes, toHex(sent[0])) << cases[i].peerCall;
        }
    }
}

}}
