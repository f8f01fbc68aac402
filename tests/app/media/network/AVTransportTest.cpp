// The renderer's transport inside a running network task: actions invoked
// through the service's own action objects as the HTTP server thread calls
// them, their faults, the tasks they post reaching the player and the track
// changer, static playlists assembled from chunks, the state variables
// following the playback side, and the DIDL-Lite of a track read back by
// the source's own DIDL reader; LastChange events to a python3 subscriber.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/media/network/AVTransportImpl.h"
#include "app/media/network/DidlObject.h"
#include "app/media/network/DidlReader.h"
#include "app/media/network/NetworkTask.h"
#include "app/media/network/TrackRequest.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/soap/Uuid.h"
#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/Notifier.h"
#include "tests/app/media/network/TaskTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sanitizer.h"
#include "tools/netplay/NetworkTaskHarness.h"

using namespace qrn::halden2::media::network;
using qrn::media::upnp::soap::Fault;
using qrn::media::upnp::soap::Function;
using qrn::media::upnp::soap::Invocation;

namespace {

const uint32_t LIMIT_MS = 30000;
const std::string RECORDER = std::string(QRN_SOURCE_DIR) + "/tests/app/media/network/gena_recorder.py";
using Arguments = std::vector<std::pair<std::string, std::string>>;
using Values = std::map<std::string, std::string>;

struct Answer {
    int32_t fault = 0;
    Values out;
};

class AVTransportTest : public ::testing::Test {
protected:
    AVTransportTest() : m_Harness(nullptr, false) {}

    void SetUp() override
    {
        ASSERT_TRUE(m_Harness.runOnTask(
            [&](TaskContext& context, NetworkTask& task) { m_Avt = &task.getRenderer(context).getAVTransport(); }));
    }

    // The action as the SOAP server runs it; InstanceID "0" unless given.
    Answer invoke(const std::string& action, Arguments in = {})
    {
        Answer answer;
        Function* function = m_Avt->getService().findFunction(action);
        EXPECT_NE(nullptr, function) << action;
        if (function == nullptr)
            return answer;
        Invocation invocation(*function);
        invocation.setByName("InstanceID", "0");
        for (const auto& argument : in)
            EXPECT_TRUE(invocation.setByName(argument.first, argument.second)) << argument.first;
        try {
            function->invoke(invocation);
        } catch (const Fault& fault) {
            answer.fault = fault.getErrorCode();
            return answer;
        }
        for (uint32_t n = 0; n < function->getArgumentCount(); ++n) {
            const Function::Argument& argument = function->getArguments()[n];
            if (argument.direction != Function::In)
                answer.out[argument.name] = invocation.get(n);
        }
        return answer;
    }
    std::string value(const std::string& action, const std::string& name) { return invoke(action).out[name]; }
    bool waitFor(const std::string& action, const std::string& name, const std::string& expected)
    {
        return m_Harness.runUntil([&] { return value(action, name) == expected; }, LIMIT_MS);
    }
    // Runs on the task thread after every task posted before it.
    void onTask(const std::function<void(TaskContext&, NetworkTask&)>& work)
    {
        ASSERT_TRUE(m_Harness.runOnTask(work));
    }
    StreamTrackChanger::TrackState settledTrackState()
    {
        StreamTrackChanger::TrackState state = StreamTrackChanger::Transitioning;
        m_Harness.runUntil(
            [&] {
                m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
                    state = task.getTrackChanger(context).getTrackState();
                });
                return state != StreamTrackChanger::Transitioning;
            },
            LIMIT_MS);
        return state;
    }
    int32_t chunk(const std::string& data, uint32_t offset, uint32_t total, const char* seamless = "0",
                  size_t length = std::string::npos)
    {
        return invoke("SetStaticPlaylist", {{"PlaylistData", data},
                                            {"PlaylistDataLength", std::to_string(length == std::string::npos ? data.size() : length)},
                                            {"PlaylistOffset", std::to_string(offset)},
                                            {"PlaylistTotalLength", std::to_string(total)},
                                            {"PlaylistMIMEType", "application/x-mpegurl"},
                                            {"X_AVD_Seamless", seamless}})
            .fault;
    }
    std::vector<std::pair<std::string, std::string>> pushedPlaylist()
    {
        std::vector<std::pair<std::string, std::string>> entries;
        onTask([&](TaskContext& context, NetworkTask& task) {
            const Playlist& list = task.getPlaylist(context);
            for (size_t n = 0; n < list.size(); ++n)
                entries.emplace_back(list.entryAt(n)->getTitle(), list.entryAt(n)->getUri());
        });
        return entries;
    }
    // Pushes `count` entries http://192.0.2.1:9/N.mp3 and waits for the
    // first to become the track.
    void pushTracks(int count)
    {
        std::string text;
        for (int n = 1; n <= count; ++n)
            text += "http://192.0.2.1:9/" + std::to_string(n) + ".mp3\n";
        ASSERT_EQ(0, chunk(text, 0, text.size()));
        ASSERT_TRUE(waitFor("GetPositionInfo", "Track", "1"));
        ASSERT_EQ(StreamTrackChanger::HasTrack, settledTrackState());
    }

    NetworkTaskHarness m_Harness;
    AVTransportImpl* m_Avt = nullptr;
};

// Holds the network task's runner until its future is released, so that
// what is posted meanwhile waits.
struct Blocker : SyncTask {
    explicit Blocker(std::shared_future<void> release) : m_Release(release) {}
    void run(TaskContext&) override { m_Release.wait(); }
    std::shared_future<void> m_Release;
};

}

TEST_F(AVTransportTest, QueriesAnswerTheInitialValues)
{
    const struct {
        const char* action;
        Values out;
    } queries[] = {
        {"GetTransportInfo",
         {{"CurrentTransportState", "NO_MEDIA_PRESENT"}, {"CurrentTransportStatus", "OK"}, {"CurrentSpeed", "1"}}},
        {"GetMediaInfo",
         {{"NrTracks", "0"}, {"MediaDuration", "NOT_IMPLEMENTED"}, {"CurrentURI", ""}, {"CurrentURIMetaData", ""},
          {"NextURI", "NOT_IMPLEMENTED"}, {"NextURIMetaData", "NOT_IMPLEMENTED"}, {"PlayMedium", "NONE"},
          {"RecordMedium", "NOT_IMPLEMENTED"}, {"WriteStatus", "NOT_IMPLEMENTED"}}},
        {"GetMediaInfo_Ext",
         {{"CurrentType", "TRACK_AWARE"}, {"NrTracks", "0"}, {"MediaDuration", "NOT_IMPLEMENTED"},
          {"CurrentURI", ""}, {"CurrentURIMetaData", ""}, {"NextURI", "NOT_IMPLEMENTED"},
          {"NextURIMetaData", "NOT_IMPLEMENTED"}, {"PlayMedium", "NONE"}, {"RecordMedium", "NOT_IMPLEMENTED"},
          {"WriteStatus", "NOT_IMPLEMENTED"}}},
        {"GetPositionInfo",
         {{"Track", "0"}, {"TrackDuration", "00:00:00"}, {"TrackMetaData", ""}, {"TrackURI", ""},
          {"RelTime", "00:00:00"}, {"AbsTime", "00:00:00"}, {"RelCount", "0"}, {"AbsCount", "0"}}},
        {"GetDeviceCapabilities",
         {{"PlayMedia", "NONE,NETWORK"}, {"RecMedia", "NOT_IMPLEMENTED"}, {"RecQualityModes", "NOT_IMPLEMENTED"}}},
        {"GetTransportSettings", {{"PlayMode", "NORMAL"}, {"RecQualityMode", "NOT_IMPLEMENTED"}}},
    };
    for (const auto& query : queries) {
        const Answer answer = invoke(query.action);
        EXPECT_EQ(0, answer.fault) << query.action;
        EXPECT_EQ(query.out, answer.out) << query.action;
    }
}

// The InstanceID is read first: a bad one faults before anything else is
// looked at; the one transport is instance 0, any other is refused (718).
// Seek targets that name no place in the track get 711: malformed or
// negative times and counts, a signed track number, a time past the known
// end of the track (here 1:00:00).
TEST_F(AVTransportTest, ArgumentsAreConvertedOrRefused)
{
    onTask([&](TaskContext& context, NetworkTask&) { m_Avt->setTrackDuration(context, 3600); });
    const struct {
        const char* action;
        Arguments in;
        int32_t fault;
    } cases[] = {
        {"GetTransportInfo", {{"InstanceID", "x"}}, 600},
        {"GetTransportInfo", {{"InstanceID", "4294967296"}}, 600},
        {"GetTransportInfo", {{"InstanceID", "7"}}, 718},
        {"GetMediaInfo_Ext", {{"InstanceID", "1"}}, 718},
        {"Stop", {{"InstanceID", "4294967295"}}, 718},
        {"SetAVTransportURI", {{"InstanceID", "2"}, {"CurrentURI", "http://192.0.2.1:9/a.mp3"}}, 718},
        {"GetPlaylistInfo", {{"InstanceID", "3"}, {"PlaylistType", "Static"}}, 718},
        {"Play", {{"InstanceID", ""}, {"Speed", "1/2"}}, 600},
        {"Seek", {{"InstanceID", "-"}, {"Unit", "X_DLNA_REL_BYTE"}, {"Target", "1"}}, 600},
        {"Seek", {{"InstanceID", "7"}, {"Unit", "REL_TIME"}, {"Target", "0:00:01"}}, 718},
        {"Seek", {{"Unit", "X_DLNA_REL_BYTE"}, {"Target", "1"}}, 710},
        {"Seek", {{"Unit", "abs_time"}, {"Target", "0:00:01"}}, 710},
        {"Seek", {{"Unit", "TRACK_NR"}, {"Target", "0"}}, 600},
        {"Seek", {{"Unit", "TRACK_NR"}, {"Target", "two"}}, 600},
        {"Seek", {{"Unit", "TRACK_NR"}, {"Target", "-1"}}, 711},
        {"Seek", {{"Unit", "ABS_COUNT"}, {"Target", "1.5"}}, 600},
        {"Seek", {{"Unit", "REL_COUNT"}, {"Target", "-5"}}, 711},
        {"Seek", {{"Unit", "ABS_COUNT"}, {"Target", "3601"}}, 711},
        {"Seek", {{"Unit", "REL_TIME"}, {"Target", "x:y"}}, 711},
        {"Seek", {{"Unit", "REL_TIME"}, {"Target", "zz:%%:"}}, 711},
        {"Seek", {{"Unit", "REL_TIME"}, {"Target", "-00:00:05"}}, 711},
        {"Seek", {{"Unit", "REL_TIME"}, {"Target", "99999:59:59"}}, 711},
        {"Seek", {{"Unit", "ABS_TIME"}, {"Target", "0:60:00"}}, 711},
        {"Seek", {{"Unit", "ABS_TIME"}, {"Target", "0:01:30."}}, 711},
        {"Seek", {{"Unit", "REL_TIME"}, {"Target", "1:00:01"}}, 711},
        {"Seek", {{"Unit", "REL_TIME"}, {"Target", "1:00:00"}}, 0},
        {"Seek", {{"Unit", "ABS_TIME"}, {"Target", "+0:01:30.250"}}, 0},
        {"Seek", {{"Unit", "REL_TIME"}, {"Target", "00:1:30.1/4"}}, 0},
        {"Seek", {{"Unit", "ABS_COUNT"}, {"Target", "90"}}, 0},
        {"Play", {{"Speed", ""}}, 600},
        {"Play", {{"Speed", "1 x"}}, 600},
        {"SetStaticPlaylist",
         {{"PlaylistData", ""}, {"PlaylistDataLength", "-"}, {"PlaylistOffset", "0"}, {"PlaylistTotalLength", "0"},
          {"X_AVD_Seamless", "0"}},
         600},
        {"SetStaticPlaylist",
         {{"PlaylistData", ""}, {"PlaylistDataLength", "0"}, {"PlaylistOffset", "0"}, {"PlaylistTotalLength", "0"},
          {"X_AVD_Seamless", "256"}},
         601},
        {"GetPlaylistInfo", {{"PlaylistType", "static"}}, 714},
        {"GetPlaylistInfo", {{"PlaylistType", "Dynamic"}}, 714},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fault, invoke(c.action, c.in).fault) << c.action << " " << c.in.back().second;
}

// Whole multiples of normal speed reach the player in 1/256, limited to
// 16 bits; TransportPlaySpeed follows the player's speed.
TEST_F(AVTransportTest, PlaySpeedsReachThePlayer)
{
    const struct {
        const char* speed;
        int16_t player;
        const char* shown;
    } speeds[] = {{"2", 512, "2"}, {"-1", -256, "-1"}, {"200", 32767, "127"}, {" 3\r\n", 768, "3"}, {"1", 256, "1"}};
    for (const auto& s : speeds) {
        ASSERT_EQ(0, invoke("Play", {{"Speed", s.speed}}).fault) << s.speed;
        int16_t speed = 0;
        onTask([&](TaskContext& context, NetworkTask& task) { speed = task.getPlayer(context).getSpeed(); });
        EXPECT_EQ(s.player, speed) << s.speed;
        EXPECT_TRUE(waitFor("GetTransportInfo", "CurrentSpeed", s.shown)) << s.speed;
    }
    ASSERT_EQ(0, invoke("Pause").fault);
    EXPECT_TRUE(waitFor("GetTransportInfo", "CurrentSpeed", "0"));
}

TEST_F(AVTransportTest, StaticPlaylistArrivesInChunks)
{
    const std::string text(300, '\n');
    std::string data = text;
    data.replace(0, 24, "http://192.0.2.1:9/a.mp3");
    data.replace(100, 25, "#EXTINF:3,Second\nhttp://192.0.2.1:9/b.mp3");
    data.replace(250, 24, "http://192.0.2.1:9/c.mp3");
    ASSERT_EQ(0, chunk(data.substr(0, 100), 0, 300));
    // Not the next offset; then the chunk beyond the total.
    EXPECT_EQ(734, chunk(data.substr(100, 150), 120, 300));
    EXPECT_EQ(734, chunk(std::string(20481, '\n'), 120, 300));
    ASSERT_EQ(0, chunk(data.substr(100, 150), 100, 300));
    EXPECT_EQ(735, chunk(std::string(100, '\n'), 250, 300));
    EXPECT_EQ(735, chunk(data.substr(250, 50), 250, 300, "0", 49));
    EXPECT_EQ(735, chunk(data.substr(250, 50), 250, 240));
    // Nothing arrived yet; the faults left the assembly as it was.
    EXPECT_TRUE(pushedPlaylist().empty());
    ASSERT_EQ(0, chunk(data.substr(250, 50), 250, 300));
    ASSERT_TRUE(m_Harness.runUntil([&] { return pushedPlaylist().size() == 3; }, LIMIT_MS));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a.mp3", "http://192.0.2.1:9/a.mp3"}, {"Second", "http://192.0.2.1:9/b.mp3"},
        {"c.mp3", "http://192.0.2.1:9/c.mp3"}};
    EXPECT_EQ(expected, pushedPlaylist());
}

// Pushes that come while the network task is busy do not pile up: the
// latest list replaces one still waiting, and only it is merged.
TEST_F(AVTransportTest, LatestPushReplacesAPlaylistStillWaiting)
{
    NetworkTask* task = nullptr;
    onTask([&](TaskContext&, NetworkTask& t) { task = &t; });
    std::promise<void> release;
    task->postNewTask(new Blocker(release.get_future().share()));
    const std::string first = "http://192.0.2.1:9/a.mp3\nhttp://192.0.2.1:9/b.mp3\n";
    const std::string second = "http://192.0.2.1:9/c.mp3\n";
    ASSERT_EQ(0, chunk(first, 0, first.size()));
    ASSERT_EQ(0, chunk(second, 0, second.size()));
    release.set_value();
    ASSERT_TRUE(m_Harness.runUntil([&] { return pushedPlaylist().size() == 1; }, LIMIT_MS));
    EXPECT_EQ("http://192.0.2.1:9/c.mp3", pushedPlaylist()[0].second);
    // Only the second list was merged: its entry has the first fresh id.
    onTask([&](TaskContext& context, NetworkTask& t) { EXPECT_EQ(1, t.getPlaylist(context).getLastId()); });
}

// While the network task is held, commands do not pile up: a command of
// the kind of the last one waiting replaces it (2000 URIs of 250 KB keep
// the memory flat and only the last is played), and past the bound of
// waiting commands the answer is fault 501.
TEST_F(AVTransportTest, WaitingCommandsAreReplacedOrRefused)
{
    NetworkTask* task = nullptr;
    onTask([&](TaskContext&, NetworkTask& t) { task = &t; });
    auto residentMb = [] {
        long pages = 0, resident = 0;
        std::ifstream("/proc/self/statm") >> pages >> resident;
        return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
    };
    std::promise<void> release;
    task->postNewTask(new Blocker(release.get_future().share()));
    const long before = residentMb();
    const std::string padding(250 * 1024, 'x');
    // A sanitizer's runtime keeps freed blocks in quarantine (AddressSanitizer
    // up to 256 MB) and slows each call: there the resident size says nothing
    // of what the task keeps, and fewer URIs still show the replacement.
    const bool measured = !qrn::test::sanitizerRuntime();
    const int count = measured ? 2000 : 200;
    for (int n = 0; n < count; ++n)
        ASSERT_EQ(0, invoke("SetAVTransportURI", {{"CurrentURI", "http://192.0.2.1:9/" + padding + std::to_string(n)},
                                                  {"CurrentURIMetaData", ""}})
                         .fault);
    if (measured)
        EXPECT_LT(residentMb() - before, 100);
    const std::string last = "http://192.0.2.1:9/last.mp3";
    EXPECT_EQ(0, invoke("SetAVTransportURI", {{"CurrentURI", last}, {"CurrentURIMetaData", ""}}).fault);
    // The URI waits; Stop and Play alternate up to the bound of 8; a Stop
    // after the refused Play still replaces the Stop waiting last.
    std::vector<int32_t> faults;
    for (int n = 0; n < 9; ++n)
        faults.push_back(n % 2 == 0 ? invoke("Stop").fault : invoke("Play", {{"Speed", "1"}}).fault);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 501, 0}), faults);
    release.set_value();
    ASSERT_TRUE(waitFor("GetPositionInfo", "TrackURI", last));
}

// What GetPlaylistInfo announces is enforced; a first chunk refused for
// its size has already dropped the half-received playlist.
TEST_F(AVTransportTest, StaticPlaylistSizesAreEnforced)
{
    EXPECT_EQ(735, chunk(std::string(20481, '\n'), 0, 20481));
    EXPECT_EQ(735, chunk("http://192.0.2.1:9/a.mp3\n", 0, 102401));
    EXPECT_EQ(0, chunk(std::string(20480, '\n'), 0, 102400));
    ASSERT_EQ(0, chunk("http://192.0.2.1:9/a.mp3\n", 0, 50));
    EXPECT_EQ(735, chunk("http://192.0.2.1:9/b.mp3\n", 0, 102401));
    EXPECT_EQ(734, chunk("http://192.0.2.1:9/b.mp3\n", 25, 50));
    ASSERT_EQ(0, chunk("http://192.0.2.1:9/c.mp3\n", 0, 25));
    ASSERT_TRUE(m_Harness.runUntil([&] { return pushedPlaylist().size() == 1; }, LIMIT_MS));
    EXPECT_EQ("http://192.0.2.1:9/c.mp3", pushedPlaylist()[0].second);
}

TEST_F(AVTransportTest, M3uTextGivesEntriesWithTitles)
{
    const std::string text = "#EXTM3U\r\n#EXTINF:123,Artist - Song\r\nhttp://192.0.2.1:9/music/song1.mp3\r\n"
                             "http://192.0.2.1:9/music/My%20Song.mp3\r\n";
    ASSERT_EQ(0, chunk(text, 0, text.size()));
    ASSERT_TRUE(m_Harness.runUntil([&] { return pushedPlaylist().size() == 2; }, LIMIT_MS));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Artist - Song", "http://192.0.2.1:9/music/song1.mp3"},
        {"My Song.mp3", "http://192.0.2.1:9/music/My%20Song.mp3"}};
    EXPECT_EQ(expected, pushedPlaylist());
}

// Track numbers count from 1 in the pushed playlist; Next and Previous
// wrap at its ends; a number beyond it changes nothing.
TEST_F(AVTransportTest, TrackNumbersAndStepsMoveThroughThePushedPlaylist)
{
    pushTracks(4);
    EXPECT_EQ("4", value("GetMediaInfo", "NrTracks"));
    const struct {
        const char* action;
        Arguments in;
        const char* track;
    } steps[] = {
        {"Seek", {{"Unit", "TRACK_NR"}, {"Target", "3"}}, "3"},
        {"Next", {}, "4"},
        {"Next", {}, "1"},
        {"Previous", {}, "4"},
        {"Seek", {{"Unit", "TRACK_NR"}, {"Target", "1"}}, "1"},
        {"Previous", {}, "4"},
        {"Seek", {{"Unit", "TRACK_NR"}, {"Target", "9"}}, "4"},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(0, invoke(step.action, step.in).fault) << step.action;
        ASSERT_EQ(StreamTrackChanger::HasTrack, settledTrackState()) << step.action;
        const Answer position = invoke("GetPositionInfo");
        EXPECT_EQ(step.track, position.out.at("Track")) << step.action;
        EXPECT_EQ("http://192.0.2.1:9/" + std::string(step.track) + ".mp3", position.out.at("TrackURI"));
        EXPECT_EQ(position.out.at("TrackURI"), value("GetMediaInfo", "CurrentURI"));
    }
    EXPECT_EQ("STOPPED", value("GetTransportInfo", "CurrentTransportState"));
    EXPECT_EQ("NETWORK", value("GetMediaInfo", "PlayMedium"));
    EXPECT_EQ("REPEAT_ALL", value("GetTransportSettings", "PlayMode"));
}

// X_AVD_Seamless keeps the current track of a playlist pushed again with
// more entries; without it playback restarts at the first entry.
TEST_F(AVTransportTest, SeamlessPushKeepsTheCurrentTrack)
{
    pushTracks(2);
    ASSERT_EQ(0, invoke("Next").fault);
    ASSERT_TRUE(waitFor("GetPositionInfo", "Track", "2"));
    const std::string longer = "http://192.0.2.1:9/1.mp3\nhttp://192.0.2.1:9/2.mp3\nhttp://192.0.2.1:9/3.mp3\n";
    ASSERT_EQ(0, chunk(longer, 0, longer.size(), "1"));
    ASSERT_TRUE(waitFor("GetMediaInfo", "NrTracks", "3"));
    EXPECT_EQ("2", value("GetPositionInfo", "Track"));
    EXPECT_EQ("http://192.0.2.1:9/2.mp3", value("GetPositionInfo", "TrackURI"));
    ASSERT_EQ(0, chunk(longer, 0, longer.size(), "0"));
    EXPECT_TRUE(waitFor("GetPositionInfo", "Track", "1"));
}

// A URI the unit will not fetch is refused where it is given (716): the
// transport's URI, state and track stay those of the earlier cast, and a
// Play right after it does not start that one. An http
// URL without a port means port 80. An accepted URI and its metadata are
// stored at once.
TEST_F(AVTransportTest, UriTheUnitWillNotFetchIsRefusedAndChangesNothing)
{
    const std::string earlier = "http://192.0.2.1:9/one.mp3";
    ASSERT_EQ(0, invoke("SetAVTransportURI", {{"CurrentURI", earlier}}).fault);
    ASSERT_EQ(StreamTrackChanger::HasTrack, settledTrackState());
    ASSERT_TRUE(waitFor("GetTransportInfo", "CurrentTransportState", "STOPPED"));
    for (const char* uri : {"http://nas.local:8000/x.mp3", "http://127.0.0.1:8000/x.mp3", "file:///etc/passwd",
                            "http://0.0.0.0:80/a.mp3", "HTTP://192.0.2.1:9/a.mp3", "ftp://192.0.2.1:21/a.mp3",
                            "http://192.0.2.1:/a.mp3"}) {
        EXPECT_EQ(716, invoke("SetAVTransportURI", {{"CurrentURI", uri}, {"CurrentURIMetaData", "<m/>"}}).fault)
            << uri;
        EXPECT_EQ(StreamTrackChanger::HasTrack, settledTrackState()) << uri;
        const Answer media = invoke("GetMediaInfo");
        EXPECT_EQ(earlier, media.out.at("CurrentURI")) << uri;
        EXPECT_EQ("", media.out.at("CurrentURIMetaData")) << uri;
        EXPECT_EQ(earlier, value("GetPositionInfo", "TrackURI")) << uri;
        EXPECT_EQ("STOPPED", value("GetTransportInfo", "CurrentTransportState")) << uri;
        onTask([&](TaskContext& context, NetworkTask& task) {
            EXPECT_EQ(earlier, task.getTrackChanger(context).getLocation().url) << uri;
        });
    }
    // Play right after a refused cast would start the earlier track, which
    // the control point no longer means: refused too, until another command.
    EXPECT_EQ(716, invoke("Play", {{"Speed", "1"}}).fault);
    EXPECT_EQ(716, invoke("Play", {{"Speed", "1"}}).fault);
    EXPECT_EQ(0, invoke("Stop").fault);
    EXPECT_EQ(0, invoke("Play", {{"Speed", "1"}}).fault);

    const std::string portless = "http://192.0.2.1/x.mp3";
    {
        // The worker held, the values are read before the track changes them.
        test::WorkerGate gate;
        ASSERT_TRUE(gate.hold(m_Harness));
        ASSERT_EQ(0, invoke("SetAVTransportURI", {{"CurrentURI", portless}, {"CurrentURIMetaData", "<m/>"}}).fault);
        const Answer media = invoke("GetMediaInfo");
        EXPECT_EQ(portless, media.out.at("CurrentURI"));
        EXPECT_EQ("<m/>", media.out.at("CurrentURIMetaData"));
        gate.open();
    }
    ASSERT_EQ(StreamTrackChanger::HasTrack, settledTrackState());
    ASSERT_TRUE(waitFor("GetPositionInfo", "TrackURI", portless));
    const Answer position = invoke("GetPositionInfo");
    EXPECT_EQ("1", position.out.at("Track"));
    EXPECT_EQ("1", value("GetMediaInfo", "NrTracks"));
    EXPECT_EQ(portless, value("GetMediaInfo", "CurrentURI"));
}

// A playlist of only entries the unit will not fetch, played: the player
// stops after one pass and the transport says so, STOPPED with
// ERROR_OCCURRED, never PLAYING. The next cast clears the error.
TEST_F(AVTransportTest, PlayThatFailsEndsStoppedWithAnError)
{
    std::vector<std::string> states;
    const std::string text = "http://127.0.0.1:9/x.mp3\nfile:///etc/passwd\n";
    ASSERT_EQ(0, chunk(text, 0, text.size()));
    ASSERT_TRUE(waitFor("GetPositionInfo", "Track", "1"));
    qrn::common::ipc::RpcBuffer none;
    qrn::common::ipc::RpcBuffer reply;
    ASSERT_TRUE(m_Harness.call(21, none, reply));
    ASSERT_EQ(0, invoke("Play", {{"Speed", "1"}}).fault);
    ASSERT_TRUE(m_Harness.runUntil(
        [&] {
            const Values transport = invoke("GetTransportInfo").out;
            states.push_back(transport.at("CurrentTransportState"));
            return transport.at("CurrentTransportStatus") == "ERROR_OCCURRED";
        },
        LIMIT_MS));
    EXPECT_EQ("STOPPED", value("GetTransportInfo", "CurrentTransportState"));
    EXPECT_EQ(states.end(), std::find(states.begin(), states.end(), "PLAYING"));
    onTask([&](TaskContext& context, NetworkTask& task) {
        EXPECT_EQ(StreamPlayer::ActiveStop, task.getPlayer(context).getState());
    });

    ASSERT_EQ(0, invoke("SetAVTransportURI", {{"CurrentURI", "http://192.0.2.1:9/one.mp3"}}).fault);
    EXPECT_TRUE(waitFor("GetTransportInfo", "CurrentTransportStatus", "OK"));
    EXPECT_EQ("STOPPED", value("GetTransportInfo", "CurrentTransportState"));
}

TEST_F(AVTransportTest, PositionAndDurationFollowThePlaybackSide)
{
    onTask([&](TaskContext& context, NetworkTask&) {
        m_Avt->setPosition(context, 75);
        m_Avt->setTrackDuration(context, 3725);
    });
    const Answer position = invoke("GetPositionInfo");
    EXPECT_EQ("00:01:15", position.out.at("RelTime"));
    EXPECT_EQ("00:01:15", position.out.at("AbsTime"));
    EXPECT_EQ("75", position.out.at("RelCount"));
    EXPECT_EQ("75", position.out.at("AbsCount"));
    EXPECT_EQ("01:02:05", position.out.at("TrackDuration"));
    // A new track starts at zero.
    pushTracks(1);
    const Answer fresh = invoke("GetPositionInfo");
    EXPECT_EQ("00:00:00", fresh.out.at("RelTime"));
    EXPECT_EQ("0", fresh.out.at("AbsCount"));
    EXPECT_EQ("00:00:00", fresh.out.at("TrackDuration"));
}

// While the track changer looks for a track the transport is
// TRANSITIONING and a track change leaves the track values alone; the
// found track makes it STOPPED (the player is not active).
TEST_F(AVTransportTest, TransportStateFollowsTheTrackChanger)
{
    using Var = services::AVTransportService;
    const auto state = [&] {
        return m_Avt->getService().get(Var::TransportState) + " " +
               m_Avt->getService().get(Var::PlaybackStorageMedium);
    };
    onTask([&](TaskContext& context, NetworkTask&) { m_Avt->updateTransportState(context, 0); });
    EXPECT_EQ("NO_MEDIA_PRESENT NONE", state());
    pushTracks(2);
    onTask([&](TaskContext& context, NetworkTask&) { m_Avt->updateTransportState(context, 0); });
    EXPECT_EQ("STOPPED NETWORK", state());

    // The changer's search runs on the worker after this task.
    std::string looking;
    std::string track;
    onTask([&](TaskContext& context, NetworkTask& task) {
        task.getTrackChanger(context).advance(context, TrackRequest::Relative, 1);
        m_Avt->updateTransportState(context, 0);
        m_Avt->onNewTrack(context, true);
        looking = state();
        track = m_Avt->getService().get(Var::CurrentTrack);
    });
    EXPECT_EQ("TRANSITIONING NETWORK", looking);
    EXPECT_EQ("1", track);
    EXPECT_TRUE(waitFor("GetPositionInfo", "Track", "2"));
    EXPECT_TRUE(waitFor("GetTransportInfo", "CurrentTransportState", "STOPPED"));
}

// Emptying the pushed playlist takes the track away: the track values go
// back to those of no media.
TEST_F(AVTransportTest, LosingTheTrackClearsTheTrackValues)
{
    pushTracks(2);
    onTask([&](TaskContext& context, NetworkTask&) { m_Avt->setPosition(context, 12); });
    ASSERT_EQ(0, chunk("", 0, 0));
    ASSERT_TRUE(waitFor("GetTransportInfo", "CurrentTransportState", "NO_MEDIA_PRESENT"));
    const Answer position = invoke("GetPositionInfo");
    EXPECT_EQ("0", position.out.at("Track"));
    EXPECT_EQ("", position.out.at("TrackURI"));
    EXPECT_EQ("00:00:00", position.out.at("RelTime"));
    EXPECT_EQ("0", position.out.at("RelCount"));
    EXPECT_EQ("0", value("GetMediaInfo", "NrTracks"));
    EXPECT_EQ("NONE", value("GetMediaInfo", "PlayMedium"));
    EXPECT_EQ("NORMAL", value("GetTransportSettings", "PlayMode"));
}

// Each event carries the 19 transport variables with their current values
// (the first one too); the positions are never among them.
TEST_F(AVTransportTest, LastChangeTellsSubscribersTheCurrentState)
{
    qrn::test::ChildProcess recorder({"python3", RECORDER});
    std::string line;
    ASSERT_TRUE(recorder.readLine(line, 20000));
    ASSERT_EQ(0u, line.find("ready ")) << line;
    qrn::media::upnp::http::Client client;
    std::unique_ptr<qrn::media::upnp::soap::Notifier> notifier(new qrn::media::upnp::soap::Notifier(&client));
    client.start();
    notifier->start();
    onTask([&](TaskContext&, NetworkTask&) { m_Avt->attachLastChange(notifier.get()); });
    std::string accepted;
    qrn::media::upnp::Uuid sid;
    ASSERT_TRUE(notifier->subscribe(qrn::media::upnp::URL("http://127.0.0.1:" + line.substr(6) + "/event"), 300, "",
                                    &m_Avt->getService(), accepted, sid));
    notifier->activate(sid);
    ASSERT_TRUE(recorder.readLine(line, 20000));
    EXPECT_EQ("event <Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
              "<TransportState val=\"NO_MEDIA_PRESENT\" /><TransportStatus val=\"OK\" />"
              "<CurrentMediaCategory val=\"TRACK_AWARE\" /><PlaybackStorageMedium val=\"NONE\" />"
              "<RecordStorageMedium val=\"NOT_IMPLEMENTED\" /><PossiblePlaybackStorageMedia val=\"NONE,NETWORK\" />"
              "<PossibleRecordStorageMedia val=\"NOT_IMPLEMENTED\" /><CurrentPlayMode val=\"NORMAL\" />"
              "<TransportPlaySpeed val=\"1\" /><RecordMediumWriteStatus val=\"NOT_IMPLEMENTED\" />"
              "<CurrentRecordQualityMode val=\"NOT_IMPLEMENTED\" /><PossibleRecordQualityModes val=\"NOT_IMPLEMENTED\" />"
              "<NumberOfTracks val=\"0\" /><CurrentTrack val=\"0\" /><CurrentTrackDuration val=\"00:00:00\" />"
              "<CurrentMediaDuration val=\"NOT_IMPLEMENTED\" /><CurrentTrackMetaData val=\"\" />"
              "<CurrentTrackURI val=\"\" /><AVTransportURI val=\"\" /></InstanceID></Event>",
              line);

    // Reads events until one holds every text; all must leave out positions.
    const auto awaitEvent = [&](const std::vector<std::string>& texts) {
        for (;;) {
            if (!recorder.readLine(line, 20000))
                return false;
            EXPECT_EQ(std::string::npos, line.find("Position")) << line;
            bool all = true;
            for (const std::string& text : texts)
                all = all && line.find(text) != std::string::npos;
            if (all)
                return true;
        }
    };
    onTask([&](TaskContext& context, NetworkTask&) { m_Avt->setPosition(context, 42); });
    pushTracks(2);
    EXPECT_TRUE(awaitEvent({"<TransportState val=\"STOPPED\" />", "<NumberOfTracks val=\"2\" />",
                            "<CurrentTrack val=\"1\" />", "<PlaybackStorageMedium val=\"NETWORK\" />",
                            "<CurrentPlayMode val=\"REPEAT_ALL\" />",
                            "<CurrentTrackURI val=\"http://192.0.2.1:9/1.mp3\" />",
                            "<AVTransportURI val=\"http://192.0.2.1:9/1.mp3\" />"}));
    onTask([&](TaskContext& context, NetworkTask&) { m_Avt->setPosition(context, 43); });
    ASSERT_EQ(0, invoke("Play", {{"Speed", "2"}}).fault);
    EXPECT_TRUE(awaitEvent({"<TransportPlaySpeed val=\"2\" />", "<CurrentTrack val=\"1\" />"}));
    notifier->stop();
    // The notifier's LastChange observer goes with it and leaves the task's
    // variables: on the task's thread, which sets them (the play may still
    // be changing the transport state), as in the unit.
    onTask([&](TaskContext&, NetworkTask&) { notifier.reset(); });
}

TEST(AVTransportMetaDataTest, TrackItemReadsBackWithTheDidlReader)
{
    qrn::media::demux::TrackMetadata tags;
    tags.setTitle("Rock & \"Roll\"");
    tags.setAlbum("<Live>");
    tags.setArtist("O'Brien");
    tags.setGenre("Blues");
    tags.setTrackNumber(7);
    const std::string didl = AVTransportImpl::trackMetaData("item&1", "folder<2>", tags);
    EXPECT_NE(std::string::npos, didl.find("<item id=\"item&amp;1\" parentID=\"folder&lt;2&gt;\" restricted=\"1\">"))
        << didl;
    DidlObject object;
    std::string parent;
    parseDidlObject(didl, object, &parent);
    EXPECT_EQ("item&1", object.id);
    EXPECT_EQ("folder<2>", parent);
    EXPECT_EQ("object.item.audioItem", object.upnpClass);
    EXPECT_EQ("Rock & \"Roll\"", object.metadata.getTitle());
    EXPECT_EQ("<Live>", object.metadata.getAlbum());
    EXPECT_EQ("O'Brien", object.metadata.getArtist());
    EXPECT_EQ("Blues", object.metadata.getGenre());
    EXPECT_EQ(7, object.metadata.getTrackNumber());

    // Pushed content: no ids; no number, no empty tags.
    qrn::media::demux::TrackMetadata bare;
    bare.setTitle("Only");
    const std::string plain = AVTransportImpl::trackMetaData("", "", bare);
    EXPECT_EQ("<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item restricted=\"1\">"
              "<upnp:class>object.item.audioItem</upnp:class><dc:title>Only</dc:title></item></DIDL-Lite>",
              plain);
}
