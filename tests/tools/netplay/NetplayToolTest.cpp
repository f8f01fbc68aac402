// netplay on the command line: the replies of the network task's commands,
// the usage and failure statuses, and streams through the real decoder
// thread: lame-made tones served by python's http.server in a peer network
// namespace, played into the audio-service stand-in's WAV, where the tones'
// frequencies show how long each stream played; a stream played to its end;
// and locations the decoder must not be sent to, none of which reaches the
// listener behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/netplay/ToneWindows.h"
#include "tests/tools/upnpdiscover/NetnsPair.h"
#include "tests/tools/netplay/NetplayProgram.h"

using qrn::test::ChildProcess;
using qrn::test::TempDir;
using qrn::media::upnp::test::runCommand;

namespace {

using qrn::test::NETPLAY;

// Standard output of a netplay run in a QRN_ROOT of its own (its names and
// audio service must not meet another run's); `status` its exit status.
std::string netplay(const std::string& arguments, int& status, const std::string& prefix = "")
{
    TempDir root;
    const std::string out = runCommand(prefix + "env QRN_ROOT=" + root.path() + " " + NETPLAY + " " + arguments +
                                       " 2>/dev/null; echo \"status $?\"");
    const size_t at = out.rfind("status ");
    status = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7);
    return at == std::string::npos ? out : out.substr(0, at);
}

// The lines of `text` that begin with one of `kinds`.
std::string linesOf(const std::string& text, const std::vector<std::string>& kinds)
{
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        for (const std::string& kind : kinds) {
            if (line.compare(0, kind.size(), kind) == 0) {
                kept += line;
                break;
            }
        }
        at = end;
    }
    return kept;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Per 100 ms: 'a' (about 440 Hz), 'b' (about 880 Hz) or '-'.
std::string toneWindows(const std::string& path)
{
    return qrn::tools::test::toneWindows(path, {{440, 'a'}, {880, 'b'}});
}

// Tones of `seconds` each in `d`, a.mp3 at 440 Hz and `bName` at 880 Hz,
// served by python's http.server in the peer namespace on `port`. The base
// URL once the server answers from netplay's namespace; empty if it never
// does.
std::string servePeerTones(qrn::tools::test::NetnsPair& pair, const std::string& d, int seconds,
                           const std::string& bName, const std::string& port, std::unique_ptr<ChildProcess>& server)
{
    const std::string length = std::to_string(seconds);
    if (!runCommand("cd " + d + " && sox -n -r 44100 -c 2 a.wav synth " + length + " sine 440 vol 0.5 && " +
                    "sox -n -r 44100 -c 2 b.wav synth " + length + " sine 880 vol 0.5 && lame --quiet a.wav a.mp3 && " +
                    "lame --quiet b.wav '" + bName + "' 2>&1")
             .empty())
        return std::string();
    server.reset(new ChildProcess(
        pair.inB({"python3", "-m", "http.server", port, "--bind", pair.addressB(), "--directory", d})));
    const std::string base = "http://" + pair.addressB() + ":" + port + "/";
    // Until the server answers from the other namespace.
    std::string probe;
    for (int i = 0; i < 100 && probe.find("200") == std::string::npos; ++i)
        probe = runCommand(pair.shellInA("curl -s -o /dev/null -w '%{http_code}' -m 1 " + base + "a.mp3"));
    return probe.find("200") == std::string::npos ? std::string() : base;
}
}

TEST(Netplay, CommandsAreAnsweredAndTheTaskEnds)
{
    int status = 0;
    std::string out = netplay("cmd 106 cmd 102 cmd 103 cmd 9999 cmd 104 cmd 108 cmd 109 cmd 254 cmd 256 "
                              "cmd 2004 i:1900 i:80 i:1901 cmd 10 s:de_DE cmd 2002",
                              status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("reply 106 1f000400\nreply 102 6e65743a00\nreply 103 -\nreply 9999 -\nreply 104 -\nreply 108 -\n"
              "reply 109 -\nreply 254 -\nreply 256 -\nreply 2004 -\nreply 10 -\nsent 2002\n",
              linesOf(out, {"reply ", "sent "}));

    // A step after 2002 finds no task.
    out = netplay("cmd 2002 cmd 106", status);
    EXPECT_EQ(1, status);
    out = netplay("await 77 50", status);
    EXPECT_EQ(1, status);
    for (const char* bad : {"", "cmd", "cmd x", "cmd 1 z:3", "wait", "stream http://1.2.3.4:80/ 1", "--instance 9 wait 0",
                            "--mac zz wait 0", "--bogus wait 0", "jump 3"}) {
        netplay(bad, status);
        EXPECT_EQ(2, status) << bad;
    }
}

// serve: the device line once 2003 is answered (only with an address to
// announce it on), a limited serve that ends by itself, and an unlimited one
// that a stop signal ends as if its steps were done.
TEST(Netplay, ServeNamesTheDeviceAndEndsOnItsTimeOrASignal)
{
    int status = 0;
    std::string out = netplay("--address 10.1.2.3 --mac 0a1b2c3d4e5f serve 1 cmd 106", status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ("device http://10.1.2.3:49101/info\nreply 106 1f000400\n", linesOf(out, {"device ", "reply "}));
    out = netplay("--mac 0a1b2c3d4e5f serve 0 cmd 106", status, "timeout 2 ");
    EXPECT_EQ(124, status) << "serve 0 ended without a signal";
    EXPECT_EQ("", linesOf(out, {"device "}));
    for (const char* bad : {"serve", "serve -1", "serve x"}) {
        netplay(bad, status);
        EXPECT_EQ(2, status) << bad;
    }

    for (int signal : {SIGTERM, SIGINT}) {
        TempDir root;
        ChildProcess served({NETPLAY, "--address", "10.1.2.3", "--mac", "0a1b2c3d4e5f", "serve", "0", "cmd", "106"},
                            {"QRN_ROOT=" + root.path()});
        EXPECT_TRUE(served.waitForLine("device http://10.1.2.3:49101/info", 30000));
        served.signal(signal);
        EXPECT_TRUE(served.waitForLine("reply 106 1f000400", 30000)) << signal;
        EXPECT_EQ(0, served.wait(30000)) << signal;
    }
}

TEST(Netplay, LocationsTheDecoderMustNotOpenEndAsUnplayable)
{
    TempDir dir;
    const uint16_t port = qrn::media::upnp::test::freeLoopbackPort();
    const std::string log = dir.path() + "/server.log";
    ChildProcess listener({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                           dir.path()},
                          {}, log);
    // python3 may take seconds to start on a loaded machine.
    ASSERT_TRUE(qrn::media::upnp::test::waitUntilListening(port, 30000)) << "python3 http.server did not start within 30 s";
    runCommand("sox -n -r 44100 -c 2 " + dir.path() + "/a.wav synth 1 sine 440 && lame --quiet " + dir.path() +
               "/a.wav " + dir.path() + "/a.mp3");
    const std::string p = std::to_string(port);
    int status = 0;
    const std::string out = netplay("--address 10.1.2.3 stream " + dir.path() + "/a.mp3 1 0 stream file://" +
                                        dir.path() + "/a.mp3 1 0 stream https://127.0.0.1:" + p +
                                        "/a.mp3 1 0 stream http://localhost:" + p + "/a.mp3 1 0 stream http://127.0.0.1:" +
                                        p + "/a.mp3 1 0 stream http://10.1.2.3:" + p + "/a.mp3 1 0",
                                    status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(6u, count(out, "stream ended 2\n")) << out;
    EXPECT_EQ(0u, count(out, "message 60")) << out;
    listener.terminate();
    EXPECT_EQ(std::string::npos, qrn::test::readFile(log).find("GET")) << qrn::test::readFile(log);
}

TEST(Netplay, StreamsFromAPeerPlayForTheirTimeAndToTheirEnd)
{
    qrn::tools::test::NetnsPair pair;
    if (!pair.isUp())
        GTEST_SKIP() << "cannot create network namespaces (no rights?): " << pair.error();
    TempDir dir;
    const std::string d = dir.path();
    std::unique_ptr<ChildProcess> server;
    const std::string base = servePeerTones(pair, d, 5, "b.mp3", "8391", server);
    ASSERT_FALSE(base.empty()) << "the peer's http.server did not answer";

    int status = 0;
    const std::string in = "ip netns exec " + pair.inA({})[3] + " ";
    std::string out = netplay("--address " + pair.addressA() + " --out " + d + "/out.wav stream " + base +
                                  "a.mp3 1 3 stream " + base + "b.mp3 1 2",
                              status, in);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ(2u, count(out, "stream stopped\n")) << out;
    EXPECT_EQ(2u, count(out, "message 60 0 0 0\n")) << out;
    EXPECT_EQ(2u, count(out, "message 60 1 0 0\n")) << out;
    EXPECT_EQ(2u, count(out, "message 12 0 5 0\n")) << out;
    EXPECT_LT(out.find("message 60 0 0 0"), out.find("message 60 1 0 0")) << out;
    // About 3 s of a, then about 2 s of b.
    const std::string windows = toneWindows(d + "/out.wav");
    const size_t a = count(windows, "a");
    const size_t b = count(windows, "b");
    EXPECT_NEAR(30, static_cast<int>(a), 6) << windows;
    EXPECT_NEAR(20, static_cast<int>(b), 6) << windows;
    EXPECT_LT(windows.rfind('a'), windows.find('b')) << windows;

    out = netplay("stream " + base + "b.mp3 1 0", status, in);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, out.find("stream ended 0\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("message 60 1 0 0")) << out;
}

// A pushed M3U with CR LF lines lists every entry, refused ones too, by its
// display title, through the stream browser; a seamless re-push with a
// corrected title and one entry more keeps the ids; an empty push empties
// the queue.
TEST(Netplay, PushedPlaylistIsListedAndKeepsItsIdsOnARepush)
{
    TempDir dir;
    const std::string first = dir.path() + "/first.m3u";
    const std::string second = dir.path() + "/second.m3u";
    const std::string empty = dir.path() + "/empty.m3u";
    std::ofstream(first) << "#EXTM3U\r\n#EXTINF:2,Seven Hundred\r\nhttp://10.0.0.2:8000/700.mp3\r\n"
                            "http://10.0.0.2:8000/My%20Tone.mp3\r\n/local/path.mp3\r\nfile:///etc/passwd\r\n";
    std::ofstream(second) << "#EXTINF:2,Seven Hundred Hz\nhttp://10.0.0.2:8000/700.mp3\n"
                             "http://10.0.0.2:8000/My%20Tone.mp3\n/local/path.mp3\nfile:///etc/passwd\n"
                             "http://10.0.0.2:8000/800.mp3\n";
    std::ofstream(empty) << "#EXTM3U\n";
    int status = 0;
    const std::string queue = "ls \"/Shared Audio Queue\"";
    const std::string out = netplay("push " + first + " 0 " + queue + " push " + second + " 1 " + queue +
                                        " push " + empty + " 1 " + queue + " cmd 106",
                                    status);
    EXPECT_EQ(0, status) << out;
    const std::string listed1 = "entry\t0\t1\t10\tSeven Hundred\thttp://10.0.0.2:8000/700.mp3\n"
                                "entry\t1\t1\t18\tMy Tone.mp3\thttp://10.0.0.2:8000/My%20Tone.mp3\n"
                                "entry\t2\t1\t26\tpath.mp3\t/local/path.mp3\n"
                                "entry\t3\t1\t34\tpasswd\tfile:///etc/passwd\n";
    const std::string listed2 = "entry\t0\t1\t10\tSeven Hundred Hz\thttp://10.0.0.2:8000/700.mp3\n"
                                "entry\t1\t1\t18\tMy Tone.mp3\thttp://10.0.0.2:8000/My%20Tone.mp3\n"
                                "entry\t2\t1\t26\tpath.mp3\t/local/path.mp3\n"
                                "entry\t3\t1\t34\tpasswd\tfile:///etc/passwd\n"
                                "entry\t4\t1\t42\t800.mp3\thttp://10.0.0.2:8000/800.mp3\n";
    // The player's messages aside.
    const std::string listed = linesOf(out, {"entry\t", "message 22 ", "reply "});
    const size_t at = listed.find(listed1);
    ASSERT_NE(std::string::npos, at) << out;
    // The empty push only tells the browser inside the queue that its list
    // changed; the queue then lists nothing.
    const size_t again = listed.find(listed2, at);
    ASSERT_NE(std::string::npos, again) << out;
    EXPECT_NE(std::string::npos, listed.find("message 22 0 0 0\n", again + listed2.size())) << out;
    EXPECT_EQ(2u, count(out, "entry\t0\t")) << out;

    netplay("push " + first + " 2", status);
    EXPECT_EQ(2, status);
    netplay("push " + dir.path() + "/missing.m3u 0", status);
    EXPECT_EQ(1, status);
}

// A pushed playlist of refused entries and two tones from a peer's
// http.server: resume passes over the refused ones (nothing reaches the
// listener behind one of them) and plays the tones in order; next and prev
// step between them; current names the entry playing.
TEST(Netplay, PushedTonesPlayInOrderPastRefusedEntries)
{
    qrn::tools::test::NetnsPair pair;
    if (!pair.isUp())
        GTEST_SKIP() << "cannot create network namespaces (no rights?): " << pair.error();
    TempDir dir;
    const std::string d = dir.path();
    std::unique_ptr<ChildProcess> server;
    const std::string base = servePeerTones(pair, d, 2, "b tone.mp3", "8392", server);
    ASSERT_FALSE(base.empty()) << "the peer's http.server did not answer";
    // A listener in netplay's own namespace that no entry may reach.
    const std::string listenerLog = d + "/listener.log";
    ChildProcess listener(pair.inA({"python3", "-m", "http.server", "8393", "--bind", "127.0.0.1", "--directory", d}),
                          {}, listenerLog);
    std::ofstream(d + "/list.m3u") << "#EXTM3U\r\n/local/path.mp3\r\nfile:///etc/passwd\r\n"
                                      "http://127.0.0.1:8393/a.mp3\r\n#EXTINF:2,Low Tone\r\n" + base + "a.mp3\r\n" +
                                      base + "b%20tone.mp3\r\n";

    int status = 0;
    const std::string in = "ip netns exec " + pair.inA({})[3] + " ";
    const std::string out = netplay("--address " + pair.addressA() + " --out " + d + "/out.wav push " + d +
                                        "/list.m3u 0 resume wait 1000 current wait 3000 pause",
                                    status, in);
    EXPECT_EQ(0, status) << out;
    // The entries were tried in order (ids 1 to 5 as message 10).
    size_t at = 0;
    for (int id : {1, 2, 3, 4, 5}) {
        at = out.find("message 10 0 " + std::to_string(8 * id + 2) + " 0\n", at);
        ASSERT_NE(std::string::npos, at) << id << "\n" << out;
    }
    EXPECT_NE(std::string::npos, out.find("current\t34\tLow Tone\t")) << out;
    // About 2 s of a, then b (the list wraps to a after it).
    const std::string windows = toneWindows(d + "/out.wav");
    const size_t firstB = windows.find('b');
    ASSERT_NE(std::string::npos, firstB) << windows;
    EXPECT_NEAR(20, static_cast<int>(count(windows.substr(0, firstB), "a")), 6) << windows;
    EXPECT_GE(count(windows, "b"), 10u) << windows;

    // next and prev step between the tones; prev from the first passes back
    // over the refused entries to the last.
    const std::string keys = netplay("--address " + pair.addressA() + " push " + d +
                                         "/list.m3u 0 resume wait 1000 current next wait 1000 current prev wait 1000 "
                                         "current prev wait 1500 current pause",
                                     status, in);
    EXPECT_EQ(0, status) << keys;
    const size_t first = keys.find("current\t34\t");
    const size_t second = keys.find("current\t42\t", first);
    const size_t third = keys.find("current\t34\t", second);
    EXPECT_NE(std::string::npos, third) << keys;
    EXPECT_NE(std::string::npos, keys.find("current\t42\t", third)) << keys;

    // The queue picked as the range in the browser plays from its first
    // entry on: the two tones, each once.
    runCommand("rm -f " + d + "/out.wav");
    const std::string played = netplay("--address " + pair.addressA() + " --out " + d + "/out.wav push " + d +
                                           "/list.m3u 0 play \"/Shared Audio Queue\" 2",
                                       status, in);
    EXPECT_EQ(0, status) << played;
    EXPECT_EQ("ab", qrn::tools::test::toneRuns(toneWindows(d + "/out.wav"), 12, 20))
        << toneWindows(d + "/out.wav") << "\n" << played;
    listener.terminate();
    EXPECT_EQ(std::string::npos, qrn::test::readFile(listenerLog).find("GET")) << qrn::test::readFile(listenerLog);
}
