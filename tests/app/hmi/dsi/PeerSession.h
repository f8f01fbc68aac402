// The pieces of the end-to-end tests that run real processes: the
// communication-manager stand-in with its local channel (the media side's)
// and a TCP port of its own (the HMI's), a probe event
// that shows when this process's subscriptions are in force, and a run of
// the HMI test peer against the manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "communication/ICommunicationClient.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

class ManagerStandIn {
public:
    // Starts qrn-commgr on 127.0.0.1 (any port) and on its local channel,
    // its files below `root`, which becomes this process's QRN_ROOT.
    explicit ManagerStandIn(const TempDir& root);
    // The TCP address it listens on, the HMI's; empty when it did not start.
    const std::string& address() const { return m_Address; }
    // The address of its local channel, the media side's.
    static std::string localAddress() { return "qnx://local/qrn.communication.commgr"; }
    // Ends it; its exit code.
    int stop();

private:
    std::unique_ptr<ChildProcess> m_Process;
    std::string m_Address;
};

// Sends an event to itself through the manager and waits for it: once it is
// back, the subscriptions this process announced before are in force.
bool probeRoundTrip(communication::ICommunicationClient& client, uint32_t probeId);

// One run of "qrn-hmipeer run ADDRESS --expect N --linger-ms 300 --hex CALLS".
struct PeerRun {
    bool ready = false;
    std::vector<std::string> received;   // "recv 0x... CALL"
    std::vector<std::string> hex;        // "hex PAYLOAD"
    std::string last;                    // "done N"
    int exitCode = -1;
};
PeerRun runPeer(const std::string& address, size_t expect, const std::vector<std::string>& calls);

}}
