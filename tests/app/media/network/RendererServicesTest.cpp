// The renderer's ConnectionManager, RenderingControl and device-status
// services on a real HTTP server, called by a plain python SOAP client and
// their descriptions read by python's XML parser: the fixed answers, the
// faults, the device list's matching rules and what the descriptions show.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/media/network/ConnectionManagerImpl.h"
#include "app/media/network/DeviceStatusImpl.h"
#include "app/media/network/RenderingControlImpl.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/Server.h"
#include "lib/media/upnp/soap/ServiceHandler.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/lib/media/upnp/http/FreePort.h"
#include "tests/lib/media/upnp/http/LocalServers.h"

namespace qrn { namespace halden2 { namespace media { namespace network {
namespace {

using qrn::media::upnp::NetworkAddress;
using qrn::media::upnp::test::runCommand;
using qrn::media::upnp::test::writeWholeFile;
using Values = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// QRN_SOURCE_DIR must be a string literal set by the build. Both helper scripts are found below
// it, so the tests do not depend on the working directory.
const std::string SCRIPTS = std::string(QRN_SOURCE_DIR) + "/tests/";
const std::string CM = "urn:schemas-upnp-org:service:ConnectionManager:3";
const std::string RC = "urn:schemas-upnp-org:service:RenderingControl:3";
const std::string DS = "urn:autoveld-de:service:X_AVD_DeviceStatus:1";

// std::getline drops each newline and gives no extra line after a final one: "a\nb\n" becomes
// {"a", "b"}, and empty text gives no lines at all.
Lines linesOf(const std::string& text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Wraps an argument in single quotes so that the shell passes it on unchanged, with its blanks and
// even when empty. A quote inside closes the string, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class RendererServicesTest : public ::testing::Test {
protected:
    // Starts one server per test with the three services under their own path prefixes. The
    // handlers hold pointers to the fixture's services, so those must outlive the server's work.
    void SetUp() override
    {
        // The one port number goes into the URL for the clients, the address the server binds and
        // the wait below; the three must agree.
        const uint16_t port = qrn::media::upnp::test::freeLoopbackPort();
        m_Base = "http://127.0.0.1:" + std::to_string(port);
        m_Server.addRequestHandler(new qrn::media::upnp::soap::ServiceHandler(&m_Cm.getService(), "/cm"));
        m_Server.addRequestHandler(new qrn::media::upnp::soap::ServiceHandler(&m_Rc.getService(), "/rc"));
        m_Server.addRequestHandler(new qrn::media::upnp::soap::ServiceHandler(&m_Ds.getService(), "/ds"));
        m_Server.addInterface(NetworkAddress("127.0.0.1:" + std::to_string(port)));
        m_Server.start();
        // The clients are separate processes that connect at once, so no test may begin before the
        // port accepts connections. A failed assertion here makes gtest skip the test body, while
        // TearDown still runs.
        ASSERT_TRUE(qrn::media::upnp::test::waitUntilListening(port));
    }
    void TearDown() override { m_Server.stop(); }

    // The out arguments of one action, or {"fault": code}.
    Values call(const std::string& path, const std::string& type, const std::string& action,
                const std::vector<std::string>& arguments = {})
    {
        // Builds script, URL, service type and action in that order, for example .../cm/action for
        // the path "/cm". These parts are not quoted, so they must stay free of characters special
        // to the shell; only the arguments go through quoted().
        std::string command = "python3 " + SCRIPTS + "tools/netplay/soap_client.py " + m_Base + path + "/action " +
                              type + " " + action;
        for (const std::string& argument : arguments)
            command += " " + quoted(argument);
        Values values;
        // Error output is merged in, so a python traceback ends up in the map and shows in the
        // failed comparison instead of being lost.
        for (const std::string& line : linesOf(runCommand(command + " 2>&1"))) {
            // Splits at the first tab, so "Status\t1" becomes {"Status", "1"} and later tabs stay
            // in the value. Without a tab, npos makes the whole line the key. An empty value still
            // has its tab and so differs from "<no tab>".
            const size_t tab = line.find('\t');
            values[line.substr(0, tab)] = tab == std::string::npos ? "<no tab>" : line.substr(tab + 1);
        }
        return values;
    }

    // Gives the Status text, or a description of what came instead, so that a fault shows its code
    // in the failed comparison: {"fault", "600"} reads "no Status: fault 600".
    std::string query(const std::string& deviceId)
    {
        const Values answer = call("/ds", DS, "QueryDeviceStatus", {"DeviceID=" + deviceId});
        if (answer.count("Status"))
            return answer.at("Status");
        return answer.empty() ? "no answer" : "no Status: " + answer.begin()->first + " " + answer.begin()->second;
    }

    // The services are declared before the server because members are destroyed in reverse order:
    // the server, whose handlers point at the services, goes first.
    ConnectionManagerImpl m_Cm;
    RenderingControlImpl m_Rc;
    DeviceStatusImpl m_Ds;
    qrn::media::upnp::http::Server m_Server;
    std::string m_Base;
    qrn::test::TempDir m_Dir;
};

TEST_F(RendererServicesTest, ConnectionManagerGivesItsFixedAnswers)
{
    const Values protocols = call("/cm", CM, "GetProtocolInfo");
    // The whole map is compared, so a missing or additional out argument fails as surely as a
    // wrong value.
    EXPECT_EQ(Values({{"Source", ""},
                      {"Sink", "http-get:*:audio/aac:*,http-get:*:audio/L16:*,http-get:*:audio/mp3:*,"
                               "http-get:*:audio/mp4:*,http-get:*:audio/mpeg:*,http-get:*:audio/x-mpeg:*,"
                               "http-get:*:audio/mpeg3:*,http-get:*:audio/x-mpeg-3:*,http-get:*:audio/flac:*,"
                               "http-get:*:audio/x-flac:*,http-get:*:audio/vorbis:*,http-get:*:audio/ogg:*,"
                               "http-get:*:audio/x-ms-wma:*,http-get:*:audio/x-wav:*,http-get:*:audio/wav:*"}}),
              protocols);
    EXPECT_EQ(Values({{"ConnectionIDs", "0"}}), call("/cm", CM, "GetCurrentConnectionIDs"));

    const Values connection = {{"RcsID", "0"}, {"AVTransportID", "0"}, {"ProtocolInfo", ""},
                               {"PeerConnectionManager", ""}, {"PeerConnectionID", "-1"},
                               {"Direction", "Input"}, {"Status", "OK"}};
    // Any number that fits a signed 32-bit integer gets the same answer, even 5 and -1: the id is
    // checked for its form, not looked up. 2147483648 is one past the largest such value and
    // faults like text and the empty string.
    const struct { const char* id; Values answer; } cases[] = {
        {"0", connection}, {"5", connection}, {"-1", connection},
        {"abc", {{"fault", "600"}}}, {"", {{"fault", "600"}}}, {"2147483648", {{"fault", "600"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.answer, call("/cm", CM, "GetCurrentConnectionInfo", {std::string("ConnectionID=") + c.id})) << c.id;

    // The optional actions are not declared.
    EXPECT_EQ(Values({{"fault", "401"}}), call("/cm", CM, "PrepareForConnection"));
}

TEST_F(RendererServicesTest, FeatureListIsAnEmptyFeaturesElement)
{
    // If the call faults, operator[] yields an empty string, which the search for the end tag
    // below then reports.
    const std::string features = call("/cm", CM, "GetFeatureList")["FeatureList"];
    EXPECT_EQ(std::string::npos, features.find("<?xml"));
    EXPECT_EQ(std::string::npos, features.find('\n'));
    // Asks for a separate end tag right behind the start tag; the short form <Features/> would not
    // match, though a parser treats both alike.
    EXPECT_NE(std::string::npos, features.find("></Features>")) << features;
    writeWholeFile(m_Dir.path() + "/features.xml", features);
    // ElementTree writes names as {namespace}name, so this also proves that both namespace
    // declarations resolve. The last line, "0 None", means no child elements and no text.
    EXPECT_EQ("{urn:schemas-upnp-org:av:cm-featureList}Features\n"
              "urn:schemas-upnp-org:av:cm-featureList http://www.upnp.org/schemas/av/cm-featureList.xsd\n"
              "0 None\n",
              runCommand("python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
                         "print(r.tag); print(r.get('{http://www.w3.org/2001/XMLSchema-instance}schemaLocation')); "
                         "print(len(r), r.text)\" " + m_Dir.path() + "/features.xml"));
    // The action answers from the implementation; the variable stays empty.
    EXPECT_EQ("", m_Cm.getService().getFeatureList());
}

TEST_F(RendererServicesTest, RenderingControlOffersOnlyTheFactoryDefault)
{
    // An empty expected map is the success of SelectPreset, which has no out arguments. The row
    // with instance 1 and preset "Other" is wrong in both, and its 702 shows that the instance is
    // checked before the name. Names must match exactly, in case and trailing blanks too.
    const struct { const char* action; std::vector<std::string> arguments; Values answer; } cases[] = {
        {"ListPresets", {"InstanceID=0"}, {{"CurrentPresetNameList", "FactoryDefault"}}},
        {"ListPresets", {"InstanceID=1"}, {{"fault", "702"}}},
        {"ListPresets", {"InstanceID=zero"}, {{"fault", "600"}}},
        // The stack reads "-1" as 4294967295, a number but no instance.
        {"ListPresets", {"InstanceID=-1"}, {{"fault", "702"}}},
        {"SelectPreset", {"InstanceID=0", "PresetName=FactoryDefault"}, {}},
        {"SelectPreset", {"InstanceID=0", "PresetName=factorydefault"}, {{"fault", "701"}}},
        {"SelectPreset", {"InstanceID=0", "PresetName=FactoryDefault "}, {{"fault", "701"}}},
        {"SelectPreset", {"InstanceID=1", "PresetName=Other"}, {{"fault", "702"}}},
        {"SelectPreset", {"InstanceID=x", "PresetName=FactoryDefault"}, {{"fault", "600"}}},
        {"GetVolume", {"InstanceID=0", "Channel=Master"}, {{"fault", "401"}}},
    };
    // The failure text reads arguments[0], so each row needs at least one argument.
    for (const auto& c : cases)
        EXPECT_EQ(c.answer, call("/rc", RC, c.action, c.arguments)) << c.action << " " << c.arguments[0];
    EXPECT_EQ("FactoryDefault", m_Rc.getService().getPresetNameList());
    EXPECT_EQ("", m_Rc.getService().getLastChange());
}

TEST_F(RendererServicesTest, DeviceStatusMatchesTheRendererUdns)
{
    // The capture has to exist before the first query and list change, since their log lines are
    // examined further down.
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("1"));
    EXPECT_EQ("0", query("uuid:11112222-3333-4444-5555-666677778888"));
    EXPECT_EQ("0", query(""));

    std::set<std::string> devices = {"uuid:11112222-3333-4444-5555-666677778888", "uuid:b", "uuid:a"};
    // The call exchanges the lists: the set passed in comes back with the previous content, here
    // nothing, because no list was set before.
    m_Ds.setDeviceList(devices);
    EXPECT_TRUE(devices.empty());
    // An id matches if it equals an entry as it stands or after "uuid:" is put before it: "a"
    // finds "uuid:a". The empty id would become "uuid:", which is no entry. Case counts, and one
    // character too many at the end is no match.
    const struct { const char* id; const char* status; } cases[] = {
        {"uuid:11112222-3333-4444-5555-666677778888", "1"},
        {"11112222-3333-4444-5555-666677778888", "1"},
        {"UUID:11112222-3333-4444-5555-666677778888", "0"},
        {"uuid:11112222-3333-4444-5555-6666777788889", "0"},
        {"11112222-3333-4444-5555-6666777788889", "0"},
        {"11112222-3333-4444-5555-666677778888 ", "0"},
        {"a", "1"},
        {"", "0"},
        {"uuid:", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status, query(c.id)) << c.id;
    // The log shows the id as the caller sent it, without the prefix that made it match.
    EXPECT_TRUE(capture.backEnd().contains("QueryDeviceStatus('11112222-3333-4444-5555-666677778888') = 1"));
    EXPECT_TRUE(capture.backEnd().contains("QueryDeviceStatus('UUID:11112222-3333-4444-5555-666677778888') = 0"));

    // The entries are logged in ascending order.
    Lines entries;
    for (const auto& record : capture.backEnd().recordsOf("qrn.media.net.DeviceStatus"))
        if (qrn::test::plainLogText(record.text).find("device list entry") != std::string::npos)
            entries.push_back(qrn::test::plainLogText(record.text));
    // Fatal on purpose, because the lines below index the entries. The digit 1 sorts before the
    // letters, so the long id comes first, then a, then b.
    ASSERT_EQ(3u, entries.size());
    EXPECT_NE(std::string::npos, entries[0].find("device list entry: 'uuid:11112222-3333-4444-5555-666677778888'"));
    EXPECT_NE(std::string::npos, entries[1].find("device list entry: 'uuid:a'"));
    EXPECT_NE(std::string::npos, entries[2].find("device list entry: 'uuid:b'"));

    // The last renderer gone: the caller gets the old list back.
    std::set<std::string> none;
    // Passing an empty set clears the list and hands its three entries back through the same
    // variable.
    m_Ds.setDeviceList(none);
    EXPECT_EQ(3u, none.size());
    EXPECT_TRUE(capture.backEnd().contains("device list now empty"));
    EXPECT_EQ("0", query("uuid:a"));
    EXPECT_EQ("0", query("a"));
}

TEST_F(RendererServicesTest, DescriptionsListTheirVariablesAndActionsInOrder)
{
    // Lines are compared in order, so moving a declaration in a service fails here as well as
    // changing one. An action line lists its arguments as name:direction:variable, and the
    // variable is one of those listed above it.
    const struct { const char* path; Lines summary; } services[] = {
        {"/cm",
         {"variable\tSourceProtocolInfo\tstring\tyes\t-", "variable\tSinkProtocolInfo\tstring\tyes\t-",
          "variable\tCurrentConnectionIDs\tstring\tyes\t-", "variable\tFeatureList\tstring\tno\t-",
          "variable\tA_ARG_TYPE_ConnectionStatus\tstring\tno\t-",
          "variable\tA_ARG_TYPE_ConnectionManager\tstring\tno\t-", "variable\tA_ARG_TYPE_Direction\tstring\tno\t-",
          "variable\tA_ARG_TYPE_ProtocolInfo\tstring\tno\t-", "variable\tA_ARG_TYPE_ConnectionID\ti4\tno\t-",
          "variable\tA_ARG_TYPE_AVTransportID\ti4\tno\t-", "variable\tA_ARG_TYPE_RcsID\ti4\tno\t-",
          "action\tGetProtocolInfo\tSource:out:SourceProtocolInfo,Sink:out:SinkProtocolInfo",
          "action\tGetCurrentConnectionIDs\tConnectionIDs:out:CurrentConnectionIDs",
          "action\tGetCurrentConnectionInfo\tConnectionID:in:A_ARG_TYPE_ConnectionID,RcsID:out:A_ARG_TYPE_RcsID,"
          "AVTransportID:out:A_ARG_TYPE_AVTransportID,ProtocolInfo:out:A_ARG_TYPE_ProtocolInfo,"
          "PeerConnectionManager:out:A_ARG_TYPE_ConnectionManager,PeerConnectionID:out:A_ARG_TYPE_ConnectionID,"
          "Direction:out:A_ARG_TYPE_Direction,Status:out:A_ARG_TYPE_ConnectionStatus",
          "action\tGetFeatureList\tFeatureList:out:FeatureList"}},
        {"/rc",
         {"variable\tLastChange\tstring\tyes\t-", "variable\tPresetNameList\tstring\tno\t-",
          "variable\tA_ARG_TYPE_InstanceID\tui4\tno\t-", "variable\tA_ARG_TYPE_PresetName\tstring\tno\t-",
          "action\tListPresets\tInstanceID:in:A_ARG_TYPE_InstanceID,CurrentPresetNameList:out:PresetNameList",
          "action\tSelectPreset\tInstanceID:in:A_ARG_TYPE_InstanceID,PresetName:in:A_ARG_TYPE_PresetName"}},
        {"/ds",
         {"variable\tA_ARG_TYPE_DeviceID\tstring\tno\t-", "variable\tA_ARG_TYPE_Status\tui1\tno\t-",
          "action\tQueryDeviceStatus\tDeviceID:in:A_ARG_TYPE_DeviceID,Status:out:A_ARG_TYPE_Status:retval"}},
    };
    for (const auto& s : services) {
        const std::string url = m_Base + s.path + "/info";
        EXPECT_EQ(s.summary, linesOf(runCommand("python3 " + SCRIPTS + "app/media/network/scpd_summary.py " + url)))
            << s.path;
        // xmllint prints nothing for well-formed input, and the pipeline's exit status is its own,
        // so "valid" is echoed only when it succeeds; otherwise its error text appears in the
        // comparison.
        EXPECT_EQ("valid\n", runCommand("curl -s " + url + " | xmllint --noout - && echo valid")) << s.path;
    }
}

// A query on another thread sees either the whole old list or the whole new.
TEST(DeviceStatusImplTest, QueriesSeeWholeLists)
{
    // Shared by both threads without a lock in the test, so the exclusion must come from the class
    // itself.
    DeviceStatusImpl status;
    std::set<std::string> first = {"uuid:kept", "uuid:first"};
    status.setDeviceList(first);
    std::atomic<bool> stop(false);
    std::thread swapper([&] {
        for (int round = 0; round < 300; ++round) {
            // Even rounds install second and kept, odd ones first and kept, so "uuid:kept" is in
            // every list. The set is built anew each round because the call leaves the old list in
            // it.
            std::set<std::string> next = round % 2 ? std::set<std::string>{"uuid:kept", "uuid:first"}
                                                   : std::set<std::string>{"uuid:second", "uuid:kept"};
            status.setDeviceList(next);
        }
        stop = true;
    });
    int misses = 0;
    // A query that met a list half exchanged or briefly empty would miss "kept", which is found
    // through its prefixed form. The loop ends once the swapper sets the flag after its 300
    // rounds.
    while (!stop)
        misses += status.queryDeviceStatus("kept") ? 0 : 1;
    // The thread uses status and stop by reference, and destroying a std::thread that was not
    // joined ends the program.
    swapper.join();
    EXPECT_EQ(0, misses);
}

}
}}}}
