// The unit's renderer over HTTP: the network task serves nothing of it
// before command 2003, then the device description with the UDN of the
// hardware address and the AVTransport service, whose actions a plain
// python3 SOAP client calls; a second 2003 changes nothing. The task binds
// port 49101 on a loopback address of this process's own, so that tests
// running beside it do not meet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tools/netplay/NetworkTaskHarness.h"

using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::network::NetworkTaskHarness;
using qrn::media::upnp::test::runCommand;
using qrn::media::upnp::test::writeWholeFile;

namespace {

// Built from the source directory set at compile time, so the script is found whatever directory
// the test runs in.
const std::string SOAP_CLIENT = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/soap_client.py";
const char* const AVT = "urn:schemas-upnp-org:service:AVTransport:3";

// Compared with the reply as a whole string, so line breaks and spaces count too.
const char* const PLAYLIST_INFO =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<playlistInfo xmlns=\"urn:schemas-upnp-org:av:rendererInfo\">\n"
    "<staticPlaylistInfo>\n"
    "<playlistChunkLengthMax>20480</playlistChunkLengthMax>\n"
    "<playlistTotalLengthMax>102400</playlistTotalLengthMax>\n"
    "<playlistCurrentFormat><contentType MIMEType=\"application/x-mpegurl\" extendedType=\"*\" />"
    "</playlistCurrentFormat>\n"
    "<playlistAllowedFormats><contentType MIMEType=\"application/x-mpegurl\" extendedType=\"*\" />"
    "</playlistAllowedFormats>\n"
    "</staticPlaylistInfo>\n"
    "</playlistInfo>\n";

// Returns the first group of each match in text order, so the pattern needs one group in
// parentheses.
std::vector<std::string> allMatches(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> found;
    // The iterator refers to this object while it runs, so it has to be a named variable and not a
    // temporary.
    const std::regex re(pattern);
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        found.push_back((*it)[1]);
    return found;
}

class RendererDeviceTest : public ::testing::Test {
protected:
    RendererDeviceTest()
        : m_Harness(nullptr, false),
          m_Address("127." + std::to_string(100 + getpid() % 100) + "." + std::to_string(getpid() / 100 % 250 + 1) +
                    ".7"),
          m_Base("http://" + m_Address + ":49101")
    {
    }

    // The ASSERT leaves only this helper, so the test itself goes on after a missing reply. A
    // reply does not mean that the server is already up, which is why the test polls afterwards.
    void command(int32_t id, const RpcBuffer& arguments)
    {
        RpcBuffer reply;
        ASSERT_TRUE(m_Harness.call(id, arguments, reply)) << id;
    }
    void hardwareAddress(uint64_t address)
    {
        RpcBuffer arguments;
        arguments.storeInt64(static_cast<int64_t>(address));
        command(2003, arguments);
    }
    // Prints only the HTTP status. The limit of 5 seconds keeps one hanging request from blocking
    // the polling around it.
    std::string code(const std::string& path)
    {
        return runCommand("curl -s -m 5 -o /dev/null -w '%{http_code}' " + m_Base + path + " 2>/dev/null");
    }
    std::string get(const std::string& path) { return runCommand("curl -s -m 5 " + m_Base + path + " 2>/dev/null"); }
    // xmllint's complaints; empty for well-formed XML.
    std::string lint(const std::string& text)
    {
        const std::string file = m_Dir.path() + "/doc.xml";
        writeWholeFile(file, text);
        return runCommand("xmllint --noout " + file + " 2>&1");
    }
    // The arguments go to the shell unquoted, so spaces separate the name=value pairs and
    // "PlaylistData=" passes an empty value. Errors of the script land in the result and show up
    // in the failed comparison.
    std::string soap(const std::string& action, const std::string& arguments = "InstanceID=0")
    {
        return runCommand("python3 " + SOAP_CLIENT + " " + m_Base + "/avt/action " + AVT + " " + action + " " +
                          arguments + " 2>&1");
    }

    NetworkTaskHarness m_Harness;
    qrn::test::TempDir m_Dir;
    // Must stay declared before m_Base, whose initializer reads it; members are initialized in the
    // order of declaration.
    std::string m_Address;
    std::string m_Base;
};

}

TEST_F(RendererDeviceTest, DeviceComesWithTheHardwareAddressAndAnswersSoap)
{
    for (const char* tool : {"curl", "xmllint", "python3"})
        if (runCommand(std::string("command -v ") + tool).empty())
            GTEST_SKIP() << tool << " is not installed";
    RpcBuffer up;
    up.storeString(m_Address);
    command(2000, up);
    std::string welcome;
    // Keeps the last status in welcome, so that a timeout shows what the server answered.
    ASSERT_TRUE(m_Harness.runUntil([&] { return (welcome = code("/")) == "200"; }, 20000)) << welcome;
    EXPECT_NE("200", code("/info"));
    EXPECT_NE("200", code("/avt/info"));

    // Bits above 47 do not count.
    hardwareAddress(0xffff0a1b2c3d4e5fULL);
    const std::string udn = "<UDN>uuid:00000000-0000-1000-8000-0A1B2C3D4E5F</UDN>";
    std::string description;
    // The description is fetched until it holds the UDN, since the device may appear some time
    // after the command's reply.
    ASSERT_TRUE(m_Harness.runUntil([&] { return (description = get("/info")).find(udn) != std::string::npos; },
                                   20000))
        << description;
    EXPECT_EQ("", lint(description));
    for (const char* element :
         {"<deviceType>urn:schemas-upnp-org:device:MediaRenderer:3</deviceType>",
          "<friendlyName>Autoveld Infotainment</friendlyName>", "<modelName>HALDEN_2/SOP3</modelName>",
          "<manufacturer>Quarnel</manufacturer>", "<presentationURL>/</presentationURL>",
          "<serviceType>urn:schemas-upnp-org:service:AVTransport:3</serviceType>",
          "<serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>"})
        EXPECT_NE(std::string::npos, description.find(element)) << element << "\n" << description;

    const std::string scpd = get("/avt/info");
    EXPECT_EQ("", lint(scpd));
    const std::vector<std::string> actions = {
        "SetAVTransportURI", "GetMediaInfo",  "GetMediaInfo_Ext", "GetTransportInfo", "GetPositionInfo",
        "GetDeviceCapabilities", "GetTransportSettings", "Stop", "Play", "Pause", "Seek", "Next", "Previous",
        "SetStaticPlaylist", "GetPlaylistInfo"};
    // Compares names and order at once. Only a name directly after an action tag matches, so
    // argument names are left out.
    EXPECT_EQ(actions, allMatches(scpd, "<action>\\s*<name>([^<]*)</name>"));
    EXPECT_EQ(41u, allMatches(scpd, "<stateVariable sendEvents=\"(yes|no)\"").size()) << scpd;
    // LastChange is the only variable sent as an event; the other 40 must say "no".
    EXPECT_EQ(std::vector<std::string>{"LastChange"},
              allMatches(scpd, "<stateVariable sendEvents=\"yes\">\\s*<name>([^<]*)</name>"));

    EXPECT_EQ("CurrentTransportState\tNO_MEDIA_PRESENT\nCurrentTransportStatus\tOK\nCurrentSpeed\t1\n",
              soap("GetTransportInfo"));
    EXPECT_EQ("fault\t600\n", soap("GetTransportInfo", "InstanceID=x"));
    // The playlist type is case-sensitive: "static" is a fault, while "Static" below is answered.
    EXPECT_EQ("fault\t714\n", soap("GetPlaylistInfo", "InstanceID=0 PlaylistType=static"));
    EXPECT_EQ("fault\t601\n", soap("SetStaticPlaylist", "InstanceID=0 PlaylistData= PlaylistDataLength=0 "
                                                       "PlaylistOffset=0 PlaylistTotalLength=0 X_AVD_Seamless=256"));
    const std::string info = soap("GetPlaylistInfo", "InstanceID=0 PlaylistType=Static");
    EXPECT_EQ(std::string("PlaylistInfo\t") + PLAYLIST_INFO + "\n", info);
    // The reply equals this constant by the check above, so this shows that the document inside
    // the SOAP value is well-formed by itself.
    EXPECT_EQ("", lint(PLAYLIST_INFO));

    // A second address changes nothing.
    hardwareAddress(0x112233445566ULL);
    // Control points know a device by its UDN, so a new one would look like a different renderer.
    EXPECT_NE(std::string::npos, get("/info").find(udn));
}
