/*
 * Starts the manager and peer processes of the end-to-end tests and follows them through the lines
 * they print. A test constructs ManagerStandIn first, which sets this process's environment and
 * learns the TCP address. It then announces its subscriptions, confirms them with probeRoundTrip
 * and passes the address to runPeer.
 */
#include "tests/app/hmi/dsi/PeerSession.h"

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

#include "communication/QrnEventSerializer.h"
#include "communication/event/QrnTemplateEvent.h"
#include "tests/app/hmi/dsi/HmiPeer.h"

namespace qrn { namespace test {

using communication::event::QrnEventPtr;

namespace {

// Limit for a single wait, not for a whole run: the reading loops grant it anew for each line.
const int c_WaitMs = 20000;
typedef communication::event::QrnTemplateEvent1<int32_t> ProbeEvent;

class Probe : public communication::IComReceive, public communication::IEventSerializer {
public:
    // The serializer singleton was given this object's address, so the entry has to go before the
    // object does.
    ~Probe() override { communication::QrnEventSerializer::getInstance()->unregisterSerializer(this); }
    QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override
    {
        return communication::event::readEvent<ProbeEvent>(buffer);
    }
    void receiveEvent(QrnEventPtr&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Arrived = true;
        m_Changed.notify_all();
    }
    bool roundTrip(communication::ICommunicationClient& client, uint32_t probeId)
    {
        // Serializer and observer are both in place before the send, so that the returning event
        // can be decoded and delivered.
        communication::QrnEventSerializer::getInstance()->registerSerializer(this, {probeId});
        client.registerObserver(this, {probeId});
        client.send(QrnEventPtr(new ProbeEvent(probeId, 1)));
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate also catches an event that arrived before the wait began, and it ignores
        // spurious wake-ups.
        bool arrived = m_Changed.wait_for(lock, std::chrono::milliseconds(c_WaitMs), [this] { return m_Arrived; });
        // receiveEvent takes the same mutex; a delivery still running could not finish while it is
        // held here.
        lock.unlock();
        client.unregisterObserver(this);
        return arrived;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Arrived = false;
};

}

ManagerStandIn::ManagerStandIn(const TempDir& root)
{
    // This process reaches the manager's channel below the same root.
    ::unsetenv("QRN_IPC_DIR");
    ::setenv("QRN_ROOT", root.path().c_str(), 1);
    m_Process.reset(new ChildProcess({QRN_BINARY_DIR "/bin/qrn-commgr", "--tcp", "127.0.0.1:0"},
                                     {"QRN_ROOT=" + root.path(), "QRN_LOG=3"}, root.path() + "/commgr.log"));
    std::string line;
    while (m_Process->readLine(line, c_WaitMs) && line != "qrn-commgr: ready") {
        if (line.rfind("qrn-commgr: tcp ", 0) == 0) {
            m_Address = line.substr(16);
        }
    }
}

int ManagerStandIn::stop()
{
    m_Process->terminate();
    return m_Process->wait(c_WaitMs);
}

bool probeRoundTrip(communication::ICommunicationClient& client, uint32_t probeId)
{
    Probe probe;
    return probe.roundTrip(client, probeId);
}

PeerRun runPeer(const std::string& address, size_t expect, const std::vector<std::string>& calls)
{
    std::vector<std::string> argv = {"python3", hmiPeerPath(), "run", address, "--expect", std::to_string(expect),
                                     "--linger-ms", "300", "--hex"};
    argv.insert(argv.end(), calls.begin(), calls.end());
    ChildProcess peer(argv);
    PeerRun run;
    std::string line;
    // The first line is consumed even when it is not "ready"; it then appears in neither list.
    run.ready = peer.readLine(line, c_WaitMs) && line == "ready";
    // Lines keep their prefix. The order within each list is the peer's, but the order between hex
    // and received lines is lost.
    while (peer.readLine(line, c_WaitMs) && line.rfind("done", 0) != 0) {
        (line.rfind("hex ", 0) == 0 ? run.hex : run.received).push_back(line);
    }
    run.last = line;
    run.exitCode = peer.wait(c_WaitMs);
    return run;
}

}}
