// netplay's tablet steps against real UPnP peers in a network namespace of
// the test's own: minidlna's folders through the tablet browser, object ids
// and first resource URLs equal to a plain SOAP client's Browse; the
// tablet player's commands seen in gmediarender's own answers to a plain
// SOAP client; the status of a renderer that a plain client set playing;
// and a renderer that stops answering, taken out after three faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/media/upnp/TextUtils.h"
#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Polling.h"
#include "tests/tools/netplay/OutputRows.h"
#include "tests/tools/upnpdiscover/NetnsPair.h"
#include "tests/tools/netplay/NetplayProgram.h"

using qrn::media::upnp::percentDecode;
using qrn::media::upnp::test::runCommand;
using qrn::media::upnp::test::writeWholeFile;
using qrn::test::ChildProcess;
using qrn::test::TempDir;
using qrn::tools::test::NetnsPair;
using qrn::tools::test::Rows;
using qrn::tools::test::rowsOf;

namespace {

using qrn::test::NETPLAY;
const std::string SCRIPTS = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/";
const std::string RC_TYPE = "urn:schemas-upnp-org:service:RenderingControl:1";
const std::string AVT_TYPE = "urn:schemas-upnp-org:service:AVTransport:1";
const std::string RENDERER_UDN = "11112222-3333-4444-5555-666677778888";
const char* const FOLDER = "/qrn-minidlna/Browse Folders/bars";

// "NAME<TAB>VALUE" lines into a map.
std::map<std::string, std::string> valuesOf(const std::string& text)
{
    std::map<std::string, std::string> values;
    for (const auto& row : rowsOf(text, ""))
        if (row.size() == 2)
            values[row[0]] = row[1];
    return values;
}

// The query parameter `name` of a URI, percent-decoded.
std::string parameter(const std::string& uri, const std::string& name)
{
    const size_t at = uri.find(name + "=");
    if (at == std::string::npos)
        return "<none>";
    const size_t from = at + name.size() + 1;
    return percentDecode(uri.substr(from, uri.find('&', from) - from));
}

class NetplayTabletTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (runCommand("command -v minidlnad").empty() || runCommand("command -v gmediarender").empty())
            GTEST_SKIP() << "minidlna or gmediarender is not installed";
        m_Pair.reset(new NetnsPair);
        if (!m_Pair->isUp())
            GTEST_SKIP() << "cannot create network namespaces (no rights?): " << m_Pair->error();
    }
    void TearDown() override
    {
        m_Peers.clear();
        m_Pair.reset();
    }

    // minidlna with the folder "bars" of three two-minute tones "bars 1" to
    // "bars 3"; returns once minidlna lists them.
    void startMiniDlna()
    {
        const std::string dir = m_Dir.path() + "/minidlna";
        runCommand("mkdir -p '" + dir + "/media/bars' '" + dir + "/db' '" + dir + "/log'");
        for (int n = 1; n <= 3; ++n)
            runCommand("ffmpeg -loglevel error -f lavfi -i sine=frequency=" + std::to_string(300 + 100 * n) +
                       ":duration=120 -b:a 32k -y '" + dir + "/media/bars/bars " + std::to_string(n) + ".mp3'");
        writeWholeFile(dir + "/minidlna.conf", "port=8200\nnetwork_interface=" + m_Pair->vethB() + "\nmedia_dir=A," +
                                                   dir + "/media\ndb_dir=" + dir + "/db\nlog_dir=" + dir +
                                                   "/log\nfriendly_name=qrn-minidlna\ninotify=no\n");
        m_Peers.emplace_back(new ChildProcess(
            m_Pair->inB({"minidlnad", "-f", dir + "/minidlna.conf", "-P", dir + "/minidlna.pid", "-d"}), {},
            dir + "/minidlna.out", dir + "/minidlna.out"));
        size_t listed = 0;
        for (int round = 0; round < 150 && listed != 3; ++round)
            listed = browse("'Browse Folders' bars 2>/dev/null; sleep 0.2").size();
        ASSERT_EQ(3u, listed) << "minidlna did not list the folder";
    }

    void startGmediarender()
    {
        m_Peers.emplace_back(new ChildProcess(
            m_Pair->inB({"gmediarender", "-I", m_Pair->vethB(), "-f", "qrn-renderer", "-u", RENDERER_UDN, "-p",
                         "49494", "--gstout-audiopipe", "fakesink sync=true"}),
            {}, m_Dir.path() + "/gmediarender.out", m_Dir.path() + "/gmediarender.out"));
        // It serves a while after its start, seconds on a loaded machine; an
        // action sent before that is cut off unanswered, and it then did not
        // answer searches either. Its transport is asked until it answers.
        ASSERT_TRUE(qrn::test::eventually([&] { return !renderer(AVT_TYPE, "GetTransportInfo").empty(); }, 60))
            << qrn::media::upnp::test::readWholeFile(m_Dir.path() + "/gmediarender.out");
    }

    // "ID TITLE URL" rows of a minidlna folder by a plain client.
    Rows browse(const std::string& titles)
    {
        const std::string out = runCommand(m_Pair->shellInA("python3 " + SCRIPTS + "browse_client.py --ids http://" +
                                                            m_Pair->addressB() + ":8200/ctl/ContentDir " + titles));
        return rowsOf(out, "");
    }

    // One action of gmediarender's AVTransport or RenderingControl by a
    // plain SOAP client.
    std::map<std::string, std::string> renderer(const std::string& service, const std::string& action,
                                                const std::string& arguments = "")
    {
        const bool avt = service == AVT_TYPE;
        return valuesOf(runCommand(m_Pair->shellInA(
            "python3 " + SCRIPTS + "soap_client.py http://" + m_Pair->addressB() + ":49494/upnp/control/" +
            (avt ? "rendertransport1 " : "rendercontrol1 ") + service + " " + action + " InstanceID=0 " + arguments)));
    }

    // Sets gmediarender playing minidlna's item with DIDL-Lite metadata
    // naming it, as a control point would.
    void playOnRenderer(const std::vector<std::string>& item)
    {
        const std::string metadata = m_Dir.path() + "/metadata.xml";
        writeWholeFile(metadata,
                       "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                       "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"" + item[0] +
                           "\" parentID=\"x\" restricted=\"1\"><dc:title>" + item[1] +
                           "</dc:title><upnp:artist>Sine Band</upnp:artist>"
                           "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
                           "<res protocolInfo=\"http-get:*:audio/mpeg:*\">" + item[2] + "</res></item></DIDL-Lite>");
        renderer(AVT_TYPE, "SetAVTransportURI", "CurrentURI=" + item[2] + " CurrentURIMetaData=@" + metadata);
        renderer(AVT_TYPE, "Play", "Speed=1");
    }

    // netplay's standard output; the exit status as the last line
    // "status N", standard error (routine lines included) in m_Log.
    std::string netplay(const std::string& steps, bool allApps = true)
    {
        const std::string log = m_Dir.path() + "/netplay.log";
        const std::string out = runCommand(
            "timeout 120 " +
            m_Pair->shellInA("env QRN_ROOT=" + m_Root.path() + " QRN_LOG=1 " + NETPLAY + (allApps ? " --allapps" : "") +
                             " --address " + m_Pair->addressA() + " " + steps) +
            " 2>" + log + "; echo status $?");
        m_Log = runCommand("cat " + log);
        return out;
    }

    TempDir m_Dir;
    TempDir m_Root;
    std::unique_ptr<NetnsPair> m_Pair;
    std::vector<std::unique_ptr<ChildProcess>> m_Peers;
    std::string m_Log;
};

}

TEST_F(NetplayTabletTest, BrowsesMiniDlnaByObjectIds)
{
    ASSERT_NO_FATAL_FAILURE(startMiniDlna());
    const Rows items = browse("'Browse Folders' bars");
    const std::string out = netplay(std::string("servers 1 30000 tls / tls \"") + FOLDER + "\" cmd 2203 's:" +
                                    items[2][0] + "' await 2204 30000 cmd 2203 's:" + items[2][0] + "'");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << m_Log;
    const Rows entries = rowsOf(out, "tentry");
    ASSERT_EQ(1u + items.size(), entries.size()) << out;
    // The server, then the folder's items.
    const auto& server = entries[0];
    ASSERT_EQ(7u, server.size());
    EXPECT_EQ("0", server[1]);
    EXPECT_EQ("6", server[2]);
    EXPECT_EQ("0", server[3]);
    EXPECT_NE(std::string::npos, server[4].find('.')) << server[4];
    EXPECT_EQ("qrn-minidlna", server[5]);
    EXPECT_EQ("", server[6]);
    for (size_t n = 0; n < items.size(); ++n) {
        const auto& entry = entries[1 + n];
        EXPECT_EQ(std::to_string(n), entry[1]);
        EXPECT_EQ("1", entry[2]);
        EXPECT_EQ(items[n][0], entry[4]);
        EXPECT_EQ(items[n][1], entry[5]);
        EXPECT_EQ(items[n][2], entry[6]);
    }
    // 2203 for an object not looked up yet is pending, then answered.
    EXPECT_NE(std::string::npos, out.find("reply 2203 01000000\nmessage 2204 0 0 0\nreply 2203 0000000002000000"))
        << out;

    // Without --allapps minidlna is no tablet server.
    const std::string strict = netplay("servers 1 30000 tls /", false);
    EXPECT_NE(std::string::npos, strict.find("status 0")) << strict << m_Log;
    EXPECT_TRUE(rowsOf(strict, "tentry").empty()) << strict;
}

TEST_F(NetplayTabletTest, RemoteCommandsReachGmediarender)
{
    ASSERT_NO_FATAL_FAILURE(startMiniDlna());
    ASSERT_NO_FATAL_FAILURE(startGmediarender());
    const Rows items = browse("'Browse Folders' bars");
    const Rows folders = browse("'Browse Folders'");
    ASSERT_EQ(1u, folders.size());

    std::string out = netplay("renderers 1 30000 remote 0 volume 500");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << m_Log;
    EXPECT_EQ("50", renderer(RC_TYPE, "GetVolume", "Channel=Master")["CurrentVolume"]);
    out = netplay("renderers 1 30000 remote 0 volume+ -200");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << m_Log;
    EXPECT_EQ("30", renderer(RC_TYPE, "GetVolume", "Channel=Master")["CurrentVolume"]);

    playOnRenderer(items[0]);
    out = netplay("renderers 1 30000 remote 0 pause");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << m_Log;
    EXPECT_EQ("PAUSED_PLAYBACK", renderer(AVT_TYPE, "GetTransportInfo")["CurrentTransportState"]);
    out = netplay("renderers 1 30000 remote 0 play");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << m_Log;
    EXPECT_EQ("PLAYING", renderer(AVT_TYPE, "GetTransportInfo")["CurrentTransportState"]);

    // Another item: the play-container URI, no Play.
    out = netplay(std::string("servers 1 30000 renderers 1 30000 remote 0 entry \"") + FOLDER + "/bars 2\" -1");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << m_Log;
    const std::string uri = renderer(AVT_TYPE, "GetMediaInfo")["CurrentURI"];
    ASSERT_EQ(0u, uri.find("dlna-playcontainer://")) << uri;
    const std::string description =
        runCommand(m_Pair->shellInA("curl -s http://" + m_Pair->addressB() + ":8200/rootDesc.xml"));
    const size_t udn = description.find("<UDN>") + 5;
    EXPECT_EQ(description.substr(udn, description.find("</UDN>") - udn),
              percentDecode(uri.substr(21, uri.find('?') - 21)));
    EXPECT_EQ("urn:upnp-org:serviceId:ContentDirectory", parameter(uri, "sid"));
    EXPECT_EQ(folders[0][0], parameter(uri, "cid"));
    EXPECT_EQ(items[1][0], parameter(uri, "fid"));
    EXPECT_EQ("1", parameter(uri, "fii"));

    // The item the renderer plays: a seek to 1:15 instead. Each poll of a
    // playing renderer brings a 2101; after three the stream runs (a seek
    // while it still starts can go unheeded).
    playOnRenderer(items[1]);
    out = netplay(std::string("servers 1 30000 renderers 1 30000 await 2101 30000 await 2101 30000 await 2101 30000 "
                              "remote 0 entry \"") + FOLDER + "/bars 2\" 75");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << m_Log;
    EXPECT_EQ(items[1][2], renderer(AVT_TYPE, "GetMediaInfo")["CurrentURI"]);
    // gmediarender takes the Seek, though its RelTime does not always
    // follow it while the stream has only just started.
    EXPECT_NE(std::string::npos, m_Log.find("::doSeek(0, REL_TIME, 75)")) << m_Log;
    EXPECT_EQ(std::string::npos, m_Log.find("doSetAVTransportURI")) << m_Log;
}

TEST_F(NetplayTabletTest, StatusOfAPlayingRenderer)
{
    ASSERT_NO_FATAL_FAILURE(startMiniDlna());
    ASSERT_NO_FATAL_FAILURE(startGmediarender());
    const Rows items = browse("'Browse Folders' bars");
    playOnRenderer(items[2]);
    std::string out = netplay("renderers 1 30000 remote 0 volume 500 await 2101 30000 status 0 await 2101 30000 "
                              "status 0");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << m_Log;
    // A status line follows each poll's message.
    EXPECT_NE(std::string::npos, out.find("message 2101 0 0 0\nstatus\t")) << out;
    Rows status = rowsOf(out, "status");
    ASSERT_EQ(2u, status.size()) << out;
    // The volume event may come after the first poll.
    EXPECT_EQ("500", status[1][6]) << out;
    for (const auto& row : status) {
        ASSERT_EQ(15u, row.size()) << out;
        EXPECT_EQ("2", row[4]);
        EXPECT_EQ("120000", row[7]);
        EXPECT_EQ(items[2][0], row[9]);
        EXPECT_EQ("bars 3", row[10]);
        EXPECT_EQ("Sine Band", row[11]);
    }
    EXPECT_GT(std::atoi(status[1][8].c_str()), std::atoi(status[0][8].c_str())) << out;

    renderer(AVT_TYPE, "Pause");
    out = netplay("renderers 1 30000 await 2101 30000 wait 1500 status 0");
    status = rowsOf(out, "status");
    ASSERT_EQ(1u, status.size()) << out << m_Log;
    EXPECT_EQ("3", status[0][4]);
    EXPECT_EQ(items[2][0], status[0][9]);
}

TEST_F(NetplayTabletTest, RendererThatStopsAnsweringIsTakenOut)
{
    ChildProcess fake(m_Pair->inB({"python3", SCRIPTS + "fake_dropping_renderer.py", m_Pair->addressB(), "49600",
                                   "dropper"}));
    ASSERT_TRUE(fake.waitForLine("ready", 10000));
    const std::string out = netplay("renderers 1 30000 renderers 0 30000");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << m_Log;
    EXPECT_EQ(1u, rowsOf(out, "renderer").size()) << out;
    size_t faults = 0;
    for (size_t at = m_Log.find("fault(9000"); at != std::string::npos; at = m_Log.find("fault(9000", at + 1))
        ++faults;
    EXPECT_EQ(3u, faults) << m_Log;
}
