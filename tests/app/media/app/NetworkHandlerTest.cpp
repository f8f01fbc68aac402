// The network handler with the network task's double and a recording
// communication client: the announcement and the port request, the port
// grant and its refusals, the address slots and the MAC address.
#include <gtest/gtest.h>

#include "app/media/app/NetworkHandler.h"
#include "app/media/app/NetworkRegistrationData.h"
#include "communication/event/QrnTemplateEvent.h"
#include "tests/app/media/app/AppFixture.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
using Strings = std::vector<std::string>;
using qrn::common::system::MutexGuard;
using qrn::halden2::networking::api::sNetworkRegistrationData;

namespace {

const std::string UPNP = "qrn.halden2.media.upnp";
const uint32_t ETHUPNP = 8;

class NetworkHandlerTest : public AppFixture {
protected:
    void start(uint32_t runtimeOpts = 0)
    {
        makeTasks();
        makeApp(true, runtimeOpts);
        m_Network = &m_App->getNetworkHandler();
        // The handlers' start events.
        m_Com.clear();
    }

    // The network task's commands once there are `count`.
    Strings netCommands(size_t count)
    {
        EXPECT_TRUE(task("net").waitForCommands(count, 10000)) << "waiting for " << count << " commands at the net task";
        return printed("net");
    }

    static std::string ints(std::initializer_list<int32_t> values)
    {
        ipc::RpcBuffer buffer(64);
        for (int32_t value : values) {
            buffer.storeInt(value);
        }
        return tools::CommandPrinter::print(buffer.getData(), buffer.getSize());
    }

    static std::string text(int32_t id, const std::string& value)
    {
        ipc::RpcBuffer buffer(128);
        buffer.storeInt(id);
        buffer.storeString(value);
        return tools::CommandPrinter::print(buffer.getData(), buffer.getSize());
    }

    // The state after a grant of `granted` in state 2.
    int32_t grant(const std::vector<uint16_t>& granted, bool success = true, const std::string& name = UPNP)
    {
        MutexGuard guard(m_App->getMutex());
        m_Network->updateNetworkPorts(name, 17, granted, {49102}, success, "busy");
        return m_Network->getRegistrationState();
    }

    NetworkHandler* m_Network = nullptr;
};

}

TEST_F(NetworkHandlerTest, TheFirstDeviceEventAnnouncesTheProcessAndAsksForThePorts)
{
    for (uint32_t opts : {0u, ETHUPNP}) {
        SCOPED_TRACE(opts);
        start(opts);
        {
            MutexGuard guard(m_App->getMutex());
            m_Network->updateNetworkDevice(3, true, "192.168.1.5");
            m_Network->updateNetworkDevice(2, false, "10.0.0.2");
        }
        EXPECT_EQ(NetworkHandler::rs_Requested, m_Network->getRegistrationState());
        const auto& events = m_Com.events();
        ASSERT_EQ(2u, events.size());
        EXPECT_EQ(0x09200064u, events[0]->getEventId());
        EXPECT_EQ(0x0920008Au, events[1]->getEventId());
        // On the wire: name, three (port, TCP, UDP), flags.
        ipc::RpcBuffer wire(256);
        events[1]->serialize(wire);
        EXPECT_EQ(UPNP, wire.getString());
        ASSERT_EQ(3, wire.getInt());
        for (int32_t expected : {1900, 0, 1, 49102, 0, 1, 49101, 1, 0}) {
            EXPECT_EQ(expected, wire.getInt());
        }
        EXPECT_EQ(opts ? 5 : 4, wire.getInt());
        EXPECT_EQ(0u, wire.getRemaining());
        // Nothing goes to the network task before the grant.
        EXPECT_TRUE(printed("net").empty());
        m_App.reset();
        m_Tasks.clear();
        m_Com.clear();
    }
}

TEST_F(NetworkHandlerTest, TheGrantedPortsGoSortedToTheNetworkTaskThenEveryAddress)
{
    start();
    {
        MutexGuard guard(m_App->getMutex());
        m_Network->updateNetworkDevice(3, true, "192.168.1.5");
        m_Network->updateNetworkDevice(2, true, "10.0.0.2");
    }
    EXPECT_EQ(NetworkHandler::rs_Granted, grant({49101, 49102}));
    EXPECT_EQ(17, m_Network->getAppId());
    EXPECT_EQ(Strings({ints({2004, 1900, 49101, 49102}), text(2001, "192.168.1.5"), text(2001, "10.0.0.2"),
                       text(2000, "192.168.1.5"), text(2000, "10.0.0.2")}),
              netCommands(5));
    EXPECT_EQ(1u, countLines("updateNetworkPorts: (ssdp public: 1900, http: 49101, ssdp private: 49102) "));
    EXPECT_EQ(1u, countLines("acquired all wlan ports with appId: 17 "));
    // A second grant is not taken.
    EXPECT_EQ(NetworkHandler::rs_Granted, grant({49103, 49104}));
    EXPECT_EQ(5u, printed("net").size());
}

TEST_F(NetworkHandlerTest, RefusedOrIncompleteGrantsDisableNetworkMedia)
{
    struct Case {
        std::vector<uint16_t> granted;
        bool success;
        std::string name;
        int32_t state;
        const char* line;
    };
    const Case cases[] = {
        {{1900, 49101}, true, UPNP, 4, "Somebody nicked our ports, media network functionality will be disabled."},
        {{49101}, true, UPNP, 4, "Somebody nicked our ports, media network functionality will be disabled."},
        {{49101, 49102}, false, UPNP, 4, "Failed to acquire wlan ports, reason: busy, appId: 17 , "},
        {{49101, 49102}, true, "qrn.other", 2, nullptr},
    };
    for (const Case& c : cases) {
        start();
        {
            MutexGuard guard(m_App->getMutex());
            m_Network->updateNetworkDevice(3, true, "192.168.1.5");
        }
        EXPECT_EQ(c.state, grant(c.granted, c.success, c.name)) << c.name << " " << c.granted.size();
        if (c.line) {
            EXPECT_EQ(1u, countLines(c.line));
            EXPECT_EQ(1u, countLines("  denied port: 49102 "));
        }
        {
            // Disabled for good: a new address is kept, never added.
            MutexGuard guard(m_App->getMutex());
            m_Network->updateNetworkAddress(3, "192.168.1.6");
        }
        EXPECT_EQ(Strings{text(2001, "192.168.1.5")}, netCommands(1));
        m_App.reset();
        m_Tasks.clear();
        m_Capture.backEnd().clear();
    }
}

TEST_F(NetworkHandlerTest, AddressSlotsAndTheMacAddress)
{
    start();
    {
        MutexGuard guard(m_App->getMutex());
        m_Network->updateNetworkDevice(3, true, "192.168.1.5");
    }
    grant({49102, 1900, 49101});
    ASSERT_EQ(3u, netCommands(3).size());
    task("net").clearCommands();
    {
        MutexGuard guard(m_App->getMutex());
        m_Network->updateNetworkAddress(3, "192.168.1.5");
        // Ethernet only with -ethupnp; kinds other than 2, 3, 5 are no slots.
        m_Network->updateNetworkAddress(5, "172.16.0.1");
        m_Network->updateNetworkAddress(4, "172.16.0.2");
        m_Network->updateNetworkAddress(3, "192.168.1.7");
        m_Network->updateNetworkDevice(2, false, "10.0.0.9");
        m_Network->macResponse(0x0011223344556677ULL);
    }
    ipc::RpcBuffer mac(12);
    mac.storeInt(2003);
    mac.storeInt64(0x0011223344556677LL);
    EXPECT_EQ(Strings({text(2001, "192.168.1.5"), text(2000, "192.168.1.7"),
                       tools::CommandPrinter::print(mac.getData(), mac.getSize())}),
              netCommands(3));
    EXPECT_EQ(1u, countLines("macResponse: 4822678189205111 "));
}

TEST_F(NetworkHandlerTest, EthernetWithTheOptionAndItsKickstart)
{
    start(ETHUPNP);
    {
        MutexGuard guard(m_App->getMutex());
        m_Network->updateNetworkDevice(5, true, "172.16.0.1");
    }
    grant({49101, 49102});
    EXPECT_EQ(Strings({ints({2004, 1900, 49101, 49102}), text(2001, "172.16.0.1"), text(2000, "172.16.0.1")}),
              netCommands(3));
    {
        MutexGuard guard(m_App->getMutex());
        m_Network->kickstartEthernet();
    }
    EXPECT_EQ(5u, netCommands(5).size());
    EXPECT_EQ(1u, countLines("NetworkHandler::kickstartEthernet()"));
    {
        // Not while a wireless address is known.
        MutexGuard guard(m_App->getMutex());
        m_Network->updateNetworkAddress(3, "192.168.1.5");
        m_Network->kickstartEthernet();
    }
    EXPECT_EQ(6u, netCommands(6).size());
    EXPECT_EQ(1u, countLines("NetworkHandler::kickstartEthernet()"));
}

}}}}
