// The network browser and network player services of the application
// against the fake network task (tools/hmihost NetTask) on device 8: what
// they send the HMI is decoded by the HMI test peer, what they send the
// task is printed by the command printer.
#include <gtest/gtest.h>

#include <regex>

#include "app/media/upnp/UpnpBrowserImpl.h"
#include "app/media/upnp/UpnpPlayerImpl.h"
#include "tests/app/media/app/BrowseFixture.h"
#include "tools/hmihost/NetTask.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

typedef hmi::dsi::upnp::ListEntry UpnpEntry;
typedef hmi::dsi::upnp::ListEntryList UpnpEntryList;
using qrn::common::ipc::RpcBuffer;
using qrn::common::types::SmartPtr;
using Strings = std::vector<std::string>;

namespace {

typedef hmi::dsi::upnp::Text Text;

Text text(const std::string& s) { return Text(new std::string(s)); }

// A server "S1" with F1 (12 tracks T0..T11), F2 (8 tracks U0..U7) and a
// video category folder; two renderers.
std::string description(bool renderers)
{
    std::string f1, f2;
    for (int i = 0; i < 12; ++i) {
        f1 += std::string(i ? "," : "") + "{\"id\": \"T" + std::to_string(i) + "\", \"title\": \"t" +
              std::to_string(i) + "\", \"class\": 257, \"uri\": \"http://h/" + std::to_string(i) + ".mp3\"}";
    }
    for (int i = 0; i < 8; ++i) {
        f2 += std::string(i ? "," : "") + "{\"id\": \"U" + std::to_string(i) + "\", \"title\": \"u" +
              std::to_string(i) + "\", \"class\": 1}";
    }
    return "{\"servers\": [{\"id\": \"S1\", \"name\": \"Home\", \"children\": ["
           "{\"id\": \"F1\", \"title\": \"Music\", \"class\": 4, \"children\": [" + f1 + "]},"
           "{\"id\": \"F2\", \"title\": \"More\", \"class\": 34, \"children\": [" + f2 + "]},"
           "{\"id\": \"V\", \"title\": \"filterCriteria.videos\", \"class\": 1028}]}],"
           "\"renderers\": [" + std::string(renderers ? "{\"id\": \"R1\", \"name\": \"Kitchen\"}, "
                                                        "{\"id\": \"R2\", \"name\": \"Bath\"}" : "") + "]}";
}

SmartPtr<UpnpEntry> step(const std::string& id, int32_t type = 4)
{
    SmartPtr<UpnpEntry> entry(new UpnpEntry);
    entry->id = text(id);
    entry->title = text(id);
    entry->type = type;
    return entry;
}

UpnpEntryList path(const Strings& ids)
{
    UpnpEntryList list(new std::vector<SmartPtr<UpnpEntry>>);
    for (const std::string& id : ids) {
        list->push_back(step(id));
    }
    return list;
}

// The entry ids of a decoded responseList, and its first index.
Strings idsOf(const std::string& call)
{
    Strings ids;
    static const std::regex entry("\\('([^']*)', ");
    for (auto it = std::sregex_iterator(call.begin(), call.end(), entry); it != std::sregex_iterator(); ++it) {
        ids.push_back((*it)[1]);
    }
    return ids;
}

class UpnpServicesTest : public AppFixture {
protected:
    void start(bool renderers = true)
    {
        keepingClient();
        makeTasks({"net"});
        m_Net.reset(new tools::NetTask(description(renderers), qrn::common::ipc::rn_LocalOnly));
        m_Net->start();
        makeApp(false);
    }
    void TearDown() override
    {
        m_App.reset();
        m_Net.reset();
        AppFixture::TearDown();
    }

    upnp::UpnpBrowserImpl& browser() { return m_App->getUpnpBrowser(); }
    upnp::UpnpPlayerImpl& player() { return m_App->getUpnpPlayer(); }

    // What the services sent since the last call, decoded; runs the dispatch
    // loop until `count` events came (the fake task's completions).
    Strings sent(size_t count = 0)
    {
        pumpUntil([&] {
            for (auto& bytes : keepingClient().take()) {
                m_Hex.push_back(qrn::test::toHex(bytes));
            }
            return m_Hex.size() >= count;
        });
        EXPECT_GE(m_Hex.size(), count) << "waiting for " << count << " events to the HMI";
        Strings hex;
        hex.swap(m_Hex);
        return hex.empty() ? hex : qrn::test::hmiPeer("decode", hex);
    }

    // The commands the fake task got since the last call, printed.
    Strings commands()
    {
        Strings out;
        for (const auto& command : m_Net->task().commands()) {
            out.push_back(tools::CommandPrinter::print(command.bytes.data(), command.bytes.size()));
        }
        m_Net->task().clearCommands();
        return out;
    }

    template <class F>
    int32_t refusal(F&& request)
    {
        try {
            request();
        } catch (const hmi::dsi::base::AsyncException& e) {
            return e.getCode();
        }
        return 0;
    }

    std::unique_ptr<tools::NetTask> m_Net;
    Strings m_Hex;
};

}

TEST_F(UpnpServicesTest, BrowsesFoldersThatOpenLater)
{
    start();
    // The root path goes out with the count 0 and is open at once.
    EXPECT_EQ(Strings({"2200 nc_SetBrowserPath 0", "2201 nc_GetBrowser"}), commands());
    const Strings initial = sent(2);
    ASSERT_GE(initial.size(), 2u);
    EXPECT_EQ(Strings({"updateBrowseFolder([('0', '/', 'root', 4, 0, 0)], 1)", "updateListSize(1, 0, 1)"}),
              Strings(initial.end() - 2, initial.end()));

    browser().changeFolder(path({"0", "S1", "F2"}));
    browser().updateListSize();
    browser().updateBrowseFolder();
    browser().requestList(text(""), 0, 0, 5);
    EXPECT_EQ(Strings{"asyncException(8303, \"we don't have a browser\", 1001)"}, sent(1));
    const Strings opened = sent(2);
    ASSERT_EQ(2u, opened.size());
    EXPECT_EQ(0u, opened[0].find("updateBrowseFolder([('0', None, '0', 4, 0, 0), ('S1'"));
    EXPECT_EQ("updateListSize(8, 0, 1)", opened[1]);
    EXPECT_EQ(Strings({"2200 nc_SetBrowserPath 2 \"S1\" 463200", "2200 nc_SetBrowserPath 2 \"S1\" 463200",
                       "2201 nc_GetBrowser"}),
              commands());

    // A window past the end is cut: indexes 5, 6, 7 after the window's fetch.
    browser().requestList(text(""), 0, 5, 10);
    const Strings window = sent(1);
    ASSERT_EQ(1u, window.size());
    EXPECT_EQ(Strings({"U5", "U6", "U7"}), idsOf(window[0]));
    EXPECT_NE(std::string::npos, window[0].find("], 5)"));
    browser().requestList(text(""), 0, 8, 3);
    EXPECT_EQ(Strings{"asyncException(8303, \"responseList couldn't be created\", 1001)"}, sent(1));

    // A content change of the open folder reports only its size.
    commands();
    m_Net->post({2202, 0, 0, 0});
    EXPECT_EQ(Strings{"updateListSize(8, 0, 1)"}, sent(1));
}

TEST_F(UpnpServicesTest, WindowsByIdAndEntryKinds)
{
    start();
    sent(2);
    browser().changeFolder(path({"0", "S1", "F1"}));
    sent(2);
    // T10 of 12 with half width 3: indexes 7 to 11, once the id is looked up
    // and the window fetched.
    browser().requestList(text("T10"), 0, 0, 3);
    const Strings byId = sent(1);
    ASSERT_EQ(1u, byId.size());
    EXPECT_EQ(Strings({"T7", "T8", "T9", "T10", "T11"}), idsOf(byId[0]));
    EXPECT_NE(std::string::npos, byId[0].find("('T7', 'http://h/7.mp3', 't7', 1, 0, 2)"));
    EXPECT_NE(std::string::npos, byId[0].find("], 7)"));
    // A half width near 2^31 takes the whole folder.
    browser().requestList(text("T10"), 0, 0, 0x7FFFFFFF);
    const Strings whole = sent(1);
    ASSERT_EQ(1u, whole.size());
    EXPECT_EQ(12u, idsOf(whole[0]).size());
    EXPECT_NE(std::string::npos, whole[0].find("], 0)"));
    browser().requestList(text("nothing"), 0, 0, 3);
    EXPECT_EQ(Strings{"asyncException(8303, \"responseList couldn't be created\", 1001)"}, sent(1));

    // Up at the server list: the server is a device, the category folder a
    // video folder with a text key; an unknown id there is not found.
    browser().changeFolder(path({"0", "S1"}));
    sent(2);
    browser().requestList(text(""), 0, 0, 5);
    const Strings top = sent(1);
    ASSERT_EQ(1u, top.size());
    EXPECT_NE(std::string::npos, top[0].find("('F2', '', 'More', 14, 0, 0)"));
    EXPECT_NE(std::string::npos, top[0].find("('V', '', 'filterCriteria.videos', 8, 0, 24)"));
    browser().changeFolder(path({"0"}));
    sent(2);
    browser().requestList(text("S1"), 0, 0, 3);
    EXPECT_NE(std::string::npos, sent(1).at(0).find("[('S1', '', 'Home', 22, 0, 0)], 0)"));
    browser().requestList(text("S9"), 0, 0, 3);
    EXPECT_EQ(Strings{"asyncException(8303, \"responseList couldn't be created\", 1001)"}, sent(1));
}

TEST_F(UpnpServicesTest, LostBrowserPendingListAndOverlongCommands)
{
    start();
    sent(2);
    browser().changeFolder(path({"0", "S1", "F1"}));
    sent(2);
    // A folder change flushes the list request that waits for its window.
    browser().requestList(text(""), 0, 0, 3);
    browser().changeFolder(path({"0", "S1", "F2"}));
    const Strings flushed = sent(3);
    ASSERT_EQ(3u, flushed.size());
    EXPECT_EQ("responseList([], 0)", flushed[0]);

    // A lost browser fails what waits and refuses lists until a new path.
    browser().changeFolder(path({"0", "S1", "F1"}));
    m_Net->post({2203, 0, 0, 0});
    const Strings lost = sent(2);
    EXPECT_EQ(Strings({"asyncException(8304, 'browser lost', 1000)", "invalidBrowsePath()"}), lost);
    browser().requestList(text(""), 0, 0, 3);
    EXPECT_EQ(Strings{"asyncException(8303, \"we don't have a browser\", 1001)"}, sent(1));

    commands();
    UpnpEntryList longPath = path({"0", "S1"});
    longPath->push_back(step(std::string(4090, 'x')));
    EXPECT_EQ(8302, refusal([&] { browser().changeFolder(longPath); }));
    EXPECT_EQ(8302, refusal([&] { browser().changeFolder(UpnpEntryList()); }));
    browser().changeFolder(path({"0"}));
    sent(2);
    EXPECT_EQ(8302, refusal([&] { browser().requestList(text(std::string(4092, 'x')), 0, 0, 3); }));
    EXPECT_EQ(8302, refusal([&] { player().pause(text(std::string(4092, 'x'))); }));
    EXPECT_EQ(Strings({"2200 nc_SetBrowserPath 0", "2201 nc_GetBrowser"}), commands());
}

TEST_F(UpnpServicesTest, UnansweredFolderCommandsOpenNoFolder)
{
    start();
    sent(2);
    // No reply to the size: the folder is open, its size unknown.
    m_Net->task().refuse(2201);
    browser().changeFolder(path({"0", "S1"}));
    const Strings opened = sent(2);
    ASSERT_EQ(2u, opened.size());
    EXPECT_EQ(0u, opened[0].find("updateBrowseFolder([('0', None, '0', 4, 0, 0), ('S1'")) << opened[0];
    EXPECT_EQ("updateListSize(0, 0, 2)", opened[1]);

    // The connection stays failed: no reply to the path either, which is
    // no folder, not an open one of 0 entries; a content change sends the
    // path again.
    browser().changeFolder(path({"0", "S1", "F1"}));
    EXPECT_EQ(Strings({"updateBrowseFolder(None, 2)", "updateListSize(0, 0, 2)"}), sent(2));
    browser().requestList(text(""), 0, 0, 3);
    EXPECT_EQ(Strings{"asyncException(8303, \"we don't have a browser\", 1001)"}, sent(1));
    browser().updateBrowseFolder();
    m_Net->post({2202, 0, 0, 0});
    EXPECT_EQ(Strings({"updateBrowseFolder(None, 2)", "updateListSize(0, 0, 2)"}), sent(2));
}

TEST_F(UpnpServicesTest, RendererCommandsAndReports)
{
    start();
    sent(2);
    commands();
    player().updateDeviceList();
    EXPECT_EQ(Strings{"updateDeviceList([('Kitchen', 'R1', True), ('Bath', 'R2', True)], 1)"}, sent(1));
    player().setVolume(text("R1"), 25);
    player().setVolume(text("R2"), 99);
    player().increaseVolume(text("R1"));
    player().decreaseVolume(text("R1"));
    player().seek(text("R1"), 1, 6);
    player().skip(text("R1"), 2, 5);
    player().skip(text("R1"), 0, 5);
    player().skip(text("R1"), 1, 5);
    player().setPlaybackMode(text("R1"), 44);
    player().setPlaybackMode(text("R1"), 23);
    player().pause(text("R1"));
    player().resume(text("R2"));
    m_Net->task().waitForCommands(15, 10000);
    const Strings all = commands();
    EXPECT_EQ(Strings({"2100 nc_QueryRendererCount", "2101 nc_QueryRenderer 0", "2101 nc_QueryRenderer 1",
                       "2104 nc_SetRendererVolume \"R1\" 0 500", "2104 nc_SetRendererVolume \"R2\" 0 1000",
                       "2104 nc_SetRendererVolume \"R1\" 1 50", "2104 nc_SetRendererVolume \"R1\" 1 -50",
                       "2105 nc_SetRendererPlaySpeed \"R1\" -16", "2108 nc_RendererSkip \"R1\" 0",
                       "2108 nc_RendererSkip \"R1\" 5", "2108 nc_RendererSkip \"R1\" -5",
                       "2107 nc_SetRendererMode \"R1\" 19", "2107 nc_SetRendererMode \"R1\" 0",
                       "2102 nc_RendererPause \"R1\"", "2103 nc_RendererResume \"R2\""}),
              all);
    // The task's status messages: only what is valid and changed, once.
    EXPECT_EQ(Strings({"updatePlaybackState('R1', 2, 1)", "updatePlaybackMode('R1', 23, 1)",
                       "updateVolume('R1', 25, 1)", "updatePlaybackState('R2', 1, 1)", "updateVolume('R2', 50, 1)"}),
              sent(5));
    player().updateVolume();
    EXPECT_EQ(Strings({"updateVolume('R1', 25, 1)", "updateVolume('R2', 50, 1)"}), sent(2));
    player().updatePlaybackModeList();
    const std::string modes = "[(23, 3, 1), (25, 6, 1), (26, 1, 1), (44, 6, 2)]";
    EXPECT_EQ(Strings({"updatePlaybackModeList('R1', " + modes + ", 1)", "updatePlaybackModeList('R2', " + modes + ", 1)"}),
              sent(2));

    // An entry on two renderers, with the browse root left off its path.
    commands();
    SmartPtr<std::vector<Text>> both(new std::vector<Text>{text("R1"), text("R2")});
    player().setEntry(both, text("T1"), path({"0", "S1", "F1"}), 999);
    m_Net->task().waitForCommands(2, 10000);
    EXPECT_EQ(Strings({"2109 nc_SetRendererEntry \"R1\" \"T1\" 0 2 \"S1\" 463100",
                       "2109 nc_SetRendererEntry \"R2\" \"T1\" 0 2 \"S1\" 463100"}),
              commands());
    const Strings playing = sent(4);
    ASSERT_EQ(4u, playing.size());
    EXPECT_EQ("updatePlaybackState('R1', 1, 1)", playing[0]);
    EXPECT_EQ("updateDetailInfo('R1', ('T1', 't1', 1, 't1', 1, 1, '', '', '', None, None, 128, 48000, 0, 0), (0, ''), 1)",
              playing[1]);
    commands();

    EXPECT_EQ(8305, refusal([&] { player().seek(text("R1"), 0, 3); }));
    EXPECT_EQ(8305, refusal([&] { player().seek(text("R1"), 2, 2); }));
    EXPECT_EQ(8302, refusal([&] { player().pause(text("")); }));
    EXPECT_EQ(8302, refusal([&] { player().setVolume(Text(), 3); }));
    EXPECT_EQ(8302, refusal([&] { player().setEntry(both, text(""), path({}), 0); }));
    EXPECT_EQ(Strings(), commands());
}

TEST_F(UpnpServicesTest, StatusRepliesAsTheTaskGivesThem)
{
    start();
    sent(2);
    // 505 per mille, transport states 3 and 7, device mode 18.
    m_Net->task().answerBy(2110, [](RpcBuffer& args, RpcBuffer& reply, std::vector<common::Message>&) {
        const int32_t index = args.getInt();
        if (index > 1) {
            return;
        }
        reply.storeString(index ? "R2" : "R1");
        for (int32_t value : {31, 0, index ? 7 : 3, 18, 505, 0, 0}) {
            reply.storeInt(value);
        }
        for (int i = 0; i < 6; ++i) {
            reply.storeString("");
        }
    });
    player().updateVolume();
    player().updatePlaybackState();
    player().updatePlaybackMode();
    EXPECT_EQ(Strings({"updateVolume('R1', 25, 1)", "updateVolume('R2', 25, 1)", "updatePlaybackState('R1', 2, 1)",
                       "updatePlaybackState('R2', 0, 1)", "updatePlaybackMode('R1', 44, 1)",
                       "updatePlaybackMode('R2', 44, 1)"}),
              sent(6));
}

TEST_F(UpnpServicesTest, NoRendererGivesAnEmptyListAndDetail)
{
    start(false);
    sent(2);
    player().updateDeviceList();
    player().updatePlaybackModeList();
    player().updateDetailInfo();
    EXPECT_EQ(Strings({"updateDeviceList([], 1)", "updateDetailInfo(None, None, None, 1)"}), sent(2));
}

}}}}
