// The TCP transport against a python peer that knows only the frame format:
// frames cut at awkward places, a large frame, the bytes the client writes,
// an oversized frame and a peer that goes away. Address texts are checked
// without connecting.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/SystemException.h"
#include "common/logging/Logger.h"
#include "communication/client/TcpConnection.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/ChildProcess.h"
#include "tests/communication/event/WireBytes.h"

namespace qrn { namespace test {

using communication::client::TcpConnection;
using Bytes = std::vector<uint8_t>;

namespace {

// Bounds each blocking wait here, both on the recorder and on the peer's output. A wait on the
// recorder ends as soon as its condition holds, so only a failing test spends the full 20 seconds.
const int c_WaitMs = 20000;

// The callbacks may run on another thread than the test's, so both fields are touched only under
// m_Mutex and the test is handed copies.
class Recorder : public communication::client::IReceiveCallback {
public:
    void receive(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Copies the bytes, so nothing recorded depends on the caller's buffer after the return.
        m_Payloads.emplace_back(data, data + length);
        m_Changed.notify_all();
    }
    void connectionLost() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Counts instead of setting a flag, so that a second report of the same loss shows up in
        // expectOneLoss.
        ++m_Lost;
        m_Changed.notify_all();
    }
    bool waitForPayloads(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate is tested before the first sleep, so payloads that came in before the call
        // are not missed. A surplus also ends the wait; the exact number is for the caller to
        // check.
        return m_Changed.wait_for(lock, std::chrono::milliseconds(c_WaitMs), [&] { return m_Payloads.size() >= count; });
    }
    bool waitForLoss()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(c_WaitMs), [&] { return m_Lost > 0; });
    }
    std::vector<Bytes> payloads()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Payloads;
    }
    int losses()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lost;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Bytes> m_Payloads;
    int m_Lost = 0;
};

// The python peer in one of its modes, listening on a free port.
class Peer {
public:
    explicit Peer(const std::string& mode)
        : m_Process({"python3", QRN_SOURCE_DIR "/tests/communication/client/tcp_peer.py", mode})
    {
        // The peer's first line of output is taken as its port, so address() can be used once the
        // constructor returns, and later readLine calls start at the line after it.
        m_Process.readLine(m_Port, c_WaitMs);
    }
    std::string address() const { return "127.0.0.1:" + m_Port; }
    bool readLine(std::string& line) { return m_Process.readLine(line, c_WaitMs); }

private:
    ChildProcess m_Process;
    std::string m_Port;
};

// The size includes the four id bytes: pattern(0x1003, 204, 1, 256) is the id followed by 200
// bytes 0 to 199. A size of four or less gives the id alone.
Bytes pattern(uint32_t eventId, size_t size, unsigned step, unsigned modulo)
{
    Bytes payload = WireBytes().i32(eventId).bytes();
    for (size_t i = 0; payload.size() < size; ++i) {
        payload.push_back(static_cast<uint8_t>((i * step) % modulo));
    }
    return payload;
}

// Expects exactly one loss, also a little while after the first.
void expectOneLoss(Recorder& recorder)
{
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(recorder.waitForLoss());
    // The wait above returns at the first loss, so a duplicate needs this pause to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1, recorder.losses());
}

}

TEST(TcpConnection, FramesCutAnywhereArriveWholeAndInOrder)
{
    Peer peer("frames");
    Recorder recorder;
    common::logging::Logger logger("qrn.communication.comclient");
    // Declared last and so destroyed first, while the recorder and logger it was given by
    // reference still exist.
    TcpConnection connection(recorder, logger, peer.address());

    ASSERT_TRUE(recorder.waitForPayloads(4));
    std::vector<Bytes> payloads = recorder.payloads();
    // The wait is satisfied by four or more payloads; this rules out a fifth that had already
    // arrived.
    ASSERT_EQ(4u, payloads.size());
    EXPECT_EQ(WireBytes().i32(0x1001).ch('o').ch('n').ch('e').bytes(), payloads[0]);
    EXPECT_EQ(WireBytes().i32(0x1002).ch('t').ch('w').ch('o').bytes(), payloads[1]);
    EXPECT_EQ(pattern(0x1003, 204, 1, 256), payloads[2]);
    EXPECT_EQ(pattern(0x1004, 100000, 1, 251), payloads[3]);
    // 131072 is the smallest power of two that holds the 100000-byte frame; 65536 would be too
    // small.
    EXPECT_EQ(131072u, connection.getReceiveCapacity());

    Bytes hello = WireBytes().i32(0x2001).str("hello").bytes();
    EXPECT_TRUE(connection.send(hello.data(), static_cast<uint32_t>(hello.size())));
    for (uint32_t i = 0; i < 20; ++i) {
        Bytes numbered = WireBytes().i32(0x2002).i32(i).bytes();
        EXPECT_TRUE(connection.send(numbered.data(), static_cast<uint32_t>(numbered.size())));
    }
    Bytes large = pattern(0x2003, 70000, 7, 256);
    EXPECT_TRUE(connection.send(large.data(), static_cast<uint32_t>(large.size())));

    std::string verdict;
    ASSERT_TRUE(peer.readLine(verdict));
    EXPECT_EQ("OK", verdict);
    // The peer closes after its verdict.
    expectOneLoss(recorder);
    // Once the loss has been reported, send returns false instead of throwing.
    EXPECT_FALSE(connection.send(hello.data(), static_cast<uint32_t>(hello.size())));
}

TEST(TcpConnection, AnOversizedFrameClosesTheConnection)
{
    // Installed before the connection exists, so that a record written right after connecting is
    // captured too.
    ScopedLogCapture capture;
    Peer peer("oversize");
    Recorder recorder;
    common::logging::Logger logger("qrn.communication.comclient");
    TcpConnection connection(recorder, logger, peer.address());
    expectOneLoss(recorder);
    std::string line;
    ASSERT_TRUE(peer.readLine(line));
    EXPECT_EQ("closed", line);
    EXPECT_TRUE(recorder.payloads().empty());
    auto records = capture.backEnd().recordsOf("qrn.communication.comclient");
    ASSERT_EQ(1u, records.size());
    // The length is 0xFFFFFFF0, which is -16 as a signed number; a signed comparison with the
    // limit would let it pass.
    EXPECT_EQ("TcpRecvThread: frame of 4294967280 bytes exceeds the limit of 2097152 bytes; closing", records[0].text);
}

TEST(TcpConnection, APeerGoingAwayWhileTheClientWritesIsOneLoss)
{
    Peer peer("drop");
    Recorder recorder;
    common::logging::Logger logger("qrn.communication.comclient");
    TcpConnection connection(recorder, logger, peer.address());
    Bytes payload = pattern(0x3000, 4096, 1, 256);
    // Writes at most 2000 * 4096 = 8192000 bytes and stops early once a loss is recorded. The
    // result of send is ignored, because success depends on when the peer goes.
    for (int i = 0; i < 2000 && recorder.losses() == 0; ++i) {
        connection.send(payload.data(), static_cast<uint32_t>(payload.size()));
    }
    expectOneLoss(recorder);
}

TEST(TcpConnection, AddressTexts)
{
    // An empty text stands for loopback and port 8911, and a host alone gets that same port.
    for (const char* text : {"", "127.0.0.1", "127.0.0.1:8911"}) {
        sockaddr_in address = TcpConnection::parseAddress(text);
        EXPECT_EQ(htonl(INADDR_LOOPBACK), address.sin_addr.s_addr) << text;
        EXPECT_EQ(htons(8911), address.sin_port) << text;
    }
    EXPECT_EQ(htons(9000), TcpConnection::parseAddress("10.0.0.2:9000").sin_port);

    struct Bad {
        const char* text;
        const char* message;
    };
    // An empty host before a colon is refused although a wholly empty text is accepted. Host names
    // are not resolved, the message quotes only the offending part, and 70000 is above the largest
    // port, 65535.
    for (const Bad& bad : {Bad{":9000", "Invalid host address: "}, Bad{"localhost", "Invalid host address: localhost"},
                           Bad{"localhost:8911", "Invalid host address: localhost"},
                           Bad{"127.0.0.1:70000", "Invalid port: 70000"}}) {
        try {
            TcpConnection::parseAddress(bad.text);
            ADD_FAILURE() << bad.text;
        } catch (const common::errors::SystemException& e) {
            EXPECT_EQ(std::string(bad.message), e.what());
        }
    }
}

TEST(TcpConnection, NobodyListeningFailsTheConnect)
{
    Recorder recorder;
    common::logging::Logger logger("qrn.communication.comclient");
    // Port 1 on loopback: privileged and not served in the test environment.
    try {
        // The constructor itself connects, so a refusal is thrown from here and no connection
        // object comes to exist.
        TcpConnection connection(recorder, logger, "127.0.0.1:1");
        ADD_FAILURE() << "connected";
    } catch (const common::errors::SystemException& e) {
        EXPECT_EQ(std::string("connect failed: Connection refused"), e.what());
    }
}

}}
