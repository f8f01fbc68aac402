// The GENA subscriber against a python3 publisher on loopback whose SIDs are
// not the 36-character lower-case UUIDs the unit's own publisher writes: an
// opaque short SID, and SIDs in capitals. Its NOTIFYs are taken when they
// carry the SID of the SUBSCRIBE answer, and its renewals go out with it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/http/Server.h"
#include "lib/media/upnp/soap/Observer.h"
#include "tests/lib/media/upnp/http/FreePort.h"
#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

using qrn::test::ChildProcess;

struct Received {
    std::mutex mutex;
    std::vector<std::string> events;
};

class ReceivingListener : public Observer::Listener {
public:
    explicit ReceivingListener(Received& received) : m_Received(received) {}
    void eventReceived(uint32_t seq, const std::string& name, const std::string& value) override
    {
        std::lock_guard<std::mutex> lock(m_Received.mutex);
        m_Received.events.push_back(std::to_string(seq) + " " + name + "=" + value);
    }

private:
    Received& m_Received;
};

TEST(ObserverPublisherTest, NotifiesAreTakenWithThePublishersOwnSidInAnySpelling)
{
    if (test::runCommand("command -v python3").empty()) {
        GTEST_SKIP() << "python3 is missing";
    }
    const struct {
        std::string sid;
        std::string notifySid;
        bool taken;
    } cases[] = {
        {"uuid:abc-1", "uuid:abc-1", true},
        {"UUID:abc-1", "uuid:abc-1", true},
        {"UUID:6A1F0C2E-0000-4000-8000-00000000ABCD", "uuid:6a1f0c2e-0000-4000-8000-00000000abcd", true},
        {"uuid:6a1f0c2e-0000-4000-8000-00000000abcd", "UUID:6A1F0C2E-0000-4000-8000-00000000ABCD", true},
        // An opaque SID is compared exactly, past its prefix.
        {"uuid:abc-1", "uuid:ABC-1", false},
        {"uuid:abc-1", "uuid:abc-12", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sid + " / " + c.notifySid);
        uint16_t serverPort = test::freeLoopbackPort();
        uint16_t publisherPort = test::freeLoopbackPort();
        ChildProcess publisher({"python3", std::string(QRN_SOURCE_DIR) + "/tests/lib/media/upnp/soap/gena_publisher.py",
                                std::to_string(publisherPort), c.sid, c.notifySid});
        ASSERT_TRUE(publisher.waitForLine("ready", 10000));

        http::Client client;
        Observer observer(&client, "/callback/");
        observer.setRenewalPeriod(1000);
        http::Server server;
        server.addRequestHandler(observer.createHandler());
        server.addInterface(NetworkAddress("127.0.0.1:" + std::to_string(serverPort)));
        server.start();
        client.start();
        observer.start();
        ASSERT_TRUE(test::waitUntilListening(serverPort));

        Received received;
        observer.addNewListener(URL("http://127.0.0.1:" + std::to_string(publisherPort) + "/event"),
                                NetworkAddress("127.0.0.1:" + std::to_string(serverPort)),
                                new ReceivingListener(received));
        std::string line;
        EXPECT_TRUE(publisher.readLine(line, 5000) && line == "subscribe") << line;
        EXPECT_TRUE(publisher.readLine(line, 5000)) << "no NOTIFY";
        EXPECT_EQ(c.taken ? "notify 200" : "notify 412", line);
        // The renewal carries the SID as the publisher wrote it, and its
        // NOTIFY is taken as well.
        EXPECT_TRUE(publisher.readLine(line, 5000));
        EXPECT_EQ("renew " + c.sid, line);
        EXPECT_TRUE(publisher.readLine(line, 5000));
        EXPECT_EQ(c.taken ? "notify 200" : "notify 412", line);
        {
            std::lock_guard<std::mutex> lock(received.mutex);
            EXPECT_EQ(c.taken ? std::vector<std::string>({"0 Volume=0", "1 Volume=1"}) : std::vector<std::string>(),
                      received.events);
        }
        observer.stop();
        observer.join();
        server.stop();
        client.stop();
    }
}

}
}}}}
