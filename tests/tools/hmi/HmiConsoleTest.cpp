// The unit as a person runs it: scripts/run.sh --no-console starts the media
// process among the stand-ins (programs from this build) and inserts the demo
// medium or a given folder as USB stick 1; qrn-hmi browses, plays and reports
// over the manager's TCP transport, its full-screen view in a pseudo-terminal
// read by a terminal emulator (ptyscreen.py, pyte), and fetches covers
// through the picture channel. Names are checked against python3-icu's
// collator, the audio by the tone of each demo track in the WAV and against
// ffmpeg's decode, the covers against the pictures ffmpeg extracts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/media/decoder/mp3/PlaybackSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaCache.h"
#include "tests/support/Polling.h"
#include "tests/support/RootProcesses.h"

namespace qrn { namespace test {

namespace {

using Strings = std::vector<std::string>;

const int WAIT_MS = 120000;
const std::string BIN = QRN_BINARY_DIR "/bin";
const std::string RUN = QRN_SOURCE_DIR "/scripts/run.sh";
const std::string UNIT = QRN_SOURCE_DIR "/scripts/unit.sh";
const std::string HMI = QRN_SOURCE_DIR "/tools/hmi/qrn-hmi";
const std::string PEER = QRN_SOURCE_DIR "/tools/hmipeer/qrn-hmipeer";
const std::string SCREEN = QRN_SOURCE_DIR "/tests/tools/hmi/ptyscreen.py";
const std::string DEMO_SCRIPT = QRN_SOURCE_DIR "/scripts/demo-medium.sh";
const std::string DEMO_SERVER = QRN_SOURCE_DIR "/scripts/demo-server.sh";
const std::string CONTROL_POINT = QRN_SOURCE_DIR "/tests/tools/netplay/gupnp_control_point.py";
const std::string BROWSE_CLIENT = QRN_SOURCE_DIR "/tests/tools/netplay/browse_client.py";
const std::string FAKE_MEDIA_SERVER = QRN_SOURCE_DIR "/tests/tools/netplay/fake_media_server.py";
// The UDN of the renderer, from the MAC address run.sh gives the unit.
const std::string UNIT_UDN = "uuid:00000000-0000-1000-8000-0251524E0001";
const std::string CARELESS = QRN_SOURCE_DIR "/tests/tools/hmi/carelesspeer.py";
const std::string DRIPPING = QRN_SOURCE_DIR "/tests/tools/hmi/drippingserver.py";
const std::string ABRUPT = QRN_SOURCE_DIR "/tests/tools/hmi/abruptmanager.py";

// The demo medium, made by run.sh for the first test that needs it and shared
// by the others: the unit only reads it. A test that adds a file to the
// medium plays a copy of its own (usePrivateDemo). Its folder is named after
// the script's text, so that a changed script makes it anew; the medium
// itself is still called "demo".
std::string sharedDemo()
{
    return mediaCacheFolder() + "/demo-" + cacheKey(readFile(DEMO_SCRIPT)) + "/demo";
}

// Standard output of a shell command, line by line.
Strings shell(const std::string& command)
{
    return runToEnd({"/bin/sh", "-c", command}, {}, WAIT_MS).lines;
}

// The names sorted as the media database sorts them in en_US: ICU's
// collator, numeric collation off.
Strings icuSorted(const Strings& names)
{
    std::string list;
    for (const std::string& name : names) {
        list += "'" + name + "',";
    }
    return shell("/usr/bin/python3 -c \"import icu\n"
                 "c = icu.Collator.createInstance(icu.Locale('en_US'))\n"
                 "c.setAttribute(icu.UCollAttribute.NUMERIC_COLLATION, icu.UCollAttributeValue.OFF)\n"
                 "print('\\n'.join(sorted([" + list + "], key=c.getSortKey)))\"");
}

// The tone (Hz) of each block of BLOCK frames of a channel, by its zero
// crossings; silence gives 0.
const size_t BLOCK = 2400;
std::vector<double> blockTones(const std::vector<double>& channel)
{
    std::vector<double> tones;
    for (size_t start = 0; start + BLOCK <= channel.size(); start += BLOCK) {
        int crossings = 0;
        for (size_t i = start + 1; i < start + BLOCK; ++i) {
            crossings += (channel[i - 1] < 0) != (channel[i] < 0) ? 1 : 0;
        }
        tones.push_back(crossings / 2.0 / (BLOCK / 48000.0));
    }
    return tones;
}

// A tone that lasts: at least a second of blocks whose tone stays within
// 30 Hz of the first one's, as its tone and its first and last blocks.
struct SteadyTone {
    double hz;
    size_t first;
    size_t last;
};

// The steady tones of a block list in order (a block of a decoder's
// transient splits a tone in two; silence and noise make none).
std::vector<SteadyTone> steadyTones(const std::vector<double>& tones)
{
    const size_t second = 48000 / BLOCK;
    std::vector<SteadyTone> steady;
    for (size_t first = 0; first < tones.size();) {
        size_t end = first + 1;
        while (end < tones.size() && std::fabs(tones[end] - tones[first]) < 30) {
            ++end;
        }
        if (tones[first] > 100 && end - first >= second) {
            steady.push_back(SteadyTone{tones[first], first, end - 1});
        }
        first = end;
    }
    return steady;
}

class HmiConsoleTest : public ::testing::Test {
protected:
    // Whatever happened in the test, the units end with it: stopped when
    // they still run, and none of their processes left (any that is, is
    // killed).
    void TearDown() override
    {
        if (m_Started) {
            runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), UNIT, "stop"}, {}, WAIT_MS);
        }
        if (!m_RunRoot.empty() && !unitStopped(m_RunRoot)) {
            runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_RunRoot, UNIT, "stop"}, {}, WAIT_MS);
        }
        for (const std::string& root : {m_Root.path(), m_RunRoot}) {
            for (const std::string& process : root.empty() ? Strings{} : endProcessesOfRoot(root)) {
                ADD_FAILURE() << process << " still ran after the unit's stop (killed)";
            }
        }
    }

    // run.sh --no-console [ARGS...]: the unit runs with its medium inserted.
    void start(const Strings& args)
    {
        Strings argv = {"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), "QRN_BIN=" + BIN,
                        "QRN_DEMO_MEDIUM=" + m_Demo, RUN, "--no-console"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramOutput run = runToEnd(argv, {}, 2 * WAIT_MS, m_Root.path() + "/run.err");
        m_Started = true;
        ASSERT_EQ(0, run.exitCode) << joinedLines(run.lines) << readFile(m_Root.path() + "/run.err")
                                   << readFile(unit("media.log"));
        ASSERT_EQ(2u, run.lines.size()) << joinedLines(run.lines);
        EXPECT_EQ("QRN_ROOT=" + m_Root.path(), run.lines[0]);
        ASSERT_EQ(0u, run.lines[1].rfind("hmi 127.0.0.1:", 0)) << run.lines[1];
        m_Address = run.lines[1].substr(4);
    }

    // qrn-hmi COMMAND...: its output lines, exit code and error line.
    ProgramOutput hmi(const Strings& args, std::string* error = nullptr)
    {
        Strings argv = {"/usr/bin/python3", HMI, "--commgr", m_Address};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string errors = m_Root.path() + "/hmi.err";
        std::remove(errors.c_str());
        const ProgramOutput out = runToEnd(argv, {"QRN_ROOT=" + m_Root.path()}, WAIT_MS, errors);
        if (error) {
            *error = readFile(errors);
        }
        return out;
    }

    // Polls `qrn-hmi ARGS` until it succeeds with output lines (a list of a
    // medium being imported may not be there yet).
    Strings listed(const Strings& args, size_t atLeast = 1)
    {
        ProgramOutput out;
        std::string error;
        EXPECT_TRUE(eventuallyByTool([&] {
            out = hmi(args, &error);
            return out.exitCode == 0 && out.lines.size() >= atLeast;
        }, 90)) << "waiting for qrn-hmi " << joinedLines(args) << "to list " << atLeast << " entries: " << error
                << joinedLines(out.lines);
        return out.lines;
    }

    // Waits until `qrn-hmi status` prints every line of `wanted`.
    bool statusShows(const Strings& wanted, Strings& last)
    {
        return eventuallyByTool([&] {
            last = hmi({"status"}).lines;
            for (const std::string& line : wanted) {
                if (std::find(last.begin(), last.end(), line) == last.end()) {
                    return false;
                }
            }
            return true;
        }, 60);
    }

    // The tone (Hz) of the WAV's last quarter second, by zero crossings of
    // the left channel.
    double lastTone()
    {
        const Strings out = shell("/usr/bin/python3 -c \"import struct\n"
                                  "d=open('" + unit("audio.wav") + "','rb').read()[44:]\n"
                                  "d=d[:len(d)//4*4]\n"
                                  "n=12000\n"
                                  "s=[struct.unpack_from('<h',d,i)[0] for i in range(max(0,len(d)-4*n),len(d),4)]\n"
                                  "c=sum(1 for a,b in zip(s,s[1:]) if (a<0)!=(b<0))\n"
                                  "print(c/2/(len(s)/48000.0) if s else 0)\"");
        return out.empty() ? 0 : std::atof(out[0].c_str());
    }

    // ptyscreen.py STEPS -- COMMAND: works through the steps against the
    // screen of COMMAND run in a pseudo-terminal; its report on failure.
    ProgramOutput onScreen(const Strings& steps, const Strings& command, const std::string& log = "/dev/null")
    {
        Strings argv = {"/usr/bin/python3", SCREEN, "--timeout", "240", "--log", log};
        argv.insert(argv.end(), steps.begin(), steps.end());
        argv.push_back("--");
        argv.insert(argv.end(), command.begin(), command.end());
        return runToEnd(argv, {}, 8 * WAIT_MS, m_Root.path() + "/screen.err");
    }

    // run.sh with its view in a pseudo-terminal (the unit in ROOT/run, its
    // raw output in ROOT/run.tty), through `steps`.
    ProgramOutput runWithView(const Strings& steps, const Strings& args = {})
    {
        m_RunRoot = m_Root.path() + "/run";
        Strings command = {"/usr/bin/env", "QRN_ROOT=" + m_RunRoot, "QRN_BIN=" + BIN,
                           "QRN_DEMO_MEDIUM=" + m_Demo, RUN};
        command.insert(command.end(), args.begin(), args.end());
        return onScreen(steps, command, m_Root.path() + "/run.tty");
    }

    // Whether `unit.sh status` of ROOT says that no program of the unit runs.
    bool unitStopped(const std::string& root)
    {
        const Strings status = runToEnd({"/usr/bin/env", "QRN_ROOT=" + root, UNIT, "status"}, {}, WAIT_MS).lines;
        return !status.empty() && std::none_of(status.begin(), status.end(), [](const std::string& line) {
            return line.find(" running pid ") != std::string::npos;
        });
    }

    // Waits until the WAV's last quarter second holds a tone of about HZ: for
    // a track played alone (a cast), whose tone stays at the WAV's end once
    // it is over.
    void expectTone(double hz, int seconds)
    {
        double tone = 0;
        EXPECT_TRUE(eventually([&] {
            tone = lastTone();
            return tone > hz - 30 && tone < hz + 30;
        }, seconds)) << "waiting for " << hz << " Hz at the end of the WAV, last " << tone;
    }

    // Waits until the WAV, from frame `since` on, holds a steady tone, and
    // checks that the first to begin there is of about HZ (one under way at
    // `since` may end before it). The WAV keeps what played: on a busy
    // machine a 12 s track may be over, and its list on to the next ones,
    // before the test first looks at the WAV's end.
    void expectPlayedSince(double hz, size_t since, int seconds)
    {
        std::vector<SteadyTone> steady;
        size_t first = 0;
        const bool played = eventually([&] {
            steady = steadyTones(blockTones(qrn::test::left(qrn::test::readPcm(unit("audio.wav"), 44 + 4 * since))));
            first = !steady.empty() && steady[0].first == 0 && std::fabs(steady[0].hz - hz) >= 30 ? 1 : 0;
            return steady.size() > first;
        }, seconds, 500);
        std::string heard;
        for (const SteadyTone& tone : steady) {
            char text[64];
            std::snprintf(text, sizeof text, " %.0f Hz from %.1f s to %.1f s,", tone.hz, tone.first * BLOCK / 48000.0,
                          (tone.last + 1) * BLOCK / 48000.0);
            heard += text;
        }
        ASSERT_TRUE(played) << "waiting for a tone in the WAV from frame " << since << ":" << heard;
        EXPECT_NEAR(hz, steady[first].hz, 30) << "the first tone in the WAV from frame " << since << ";" << heard;
    }

    // Frames (16-bit stereo) the audio service has written so far.
    size_t audioFrames()
    {
        struct stat info;
        if (::stat(unit("audio.wav").c_str(), &info) != 0 || info.st_size < 44) {
            return 0;
        }
        return static_cast<size_t>(info.st_size - 44) / 4;
    }

    std::string unit(const std::string& file) const { return m_Root.path() + "/unit/" + file; }

    // Whether the UPnP control point can run: python3-gi with GUPnP 1.6
    // and GUPnP-AV 1.0.
    bool haveGupnp()
    {
        return shell("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\"); "
                     "gi.require_version(\"GUPnPAV\", \"1.0\")' 2>&1 && echo ok") == Strings{"ok"};
    }

    // run.sh --upnp; the address at which peers serve on the demo network
    // (the unit's side is NET.1, the peers' NET.2). Empty when the unit did
    // not start (a failure) or when run.sh found no media server (`skip`
    // says why).
    std::string startOnDemoNetwork(std::string& skip)
    {
        start({"--upnp"});
        if (HasFatalFailure()) {
            return "";
        }
        const std::string errors = readFile(m_Root.path() + "/run.err");
        if (errors.find("--upnp: no media server") != std::string::npos) {
            skip = errors;
            return "";
        }
        const size_t at = errors.find("to the unit's interface ");
        if (at == std::string::npos) {
            ADD_FAILURE() << errors;
            return "";
        }
        const std::string host = errors.substr(at + 24, errors.find('\n', at) - at - 24);
        return host.substr(0, host.rfind('.')) + ".2";
    }

    // The command run as a peer on the demo network.
    Strings onDemoNetwork(const Strings& command) const
    {
        Strings argv = {"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), DEMO_SERVER, "exec"};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    // The control point's output for STEPS, run on the demo network; it
    // must succeed.
    Strings castSteps(const std::string& steps)
    {
        const ProgramOutput out = runToEnd(
            onDemoNetwork({"/bin/sh", "-c",
                           "exec /usr/bin/python3 '" + CONTROL_POINT + "' --interface \"$QRN_DEMO_INTERFACE\" --udn " +
                               UNIT_UDN + " --find-seconds 30 " + steps}),
            {}, WAIT_MS, m_Root.path() + "/cast.err");
        EXPECT_EQ(0, out.exitCode) << joinedLines(out.lines) << readFile(m_Root.path() + "/cast.err");
        return out.lines;
    }

    // qrn-hmipeer run CALLS... on INTERFACE: the call that answered last
    // (the line before "done", without its "recv 0x........ ").
    std::string peerAnswer(const std::string& interface, const Strings& calls)
    {
        Strings argv = {"/usr/bin/python3", PEER, "run", m_Address, "--interface", interface, "--timeout", "30"};
        argv.insert(argv.end(), calls.begin(), calls.end());
        const Strings lines = runToEnd(argv, {}, WAIT_MS).lines;
        return lines.size() >= 2 && lines[lines.size() - 2].size() > 16 ? lines[lines.size() - 2].substr(16)
                                                                         : joinedLines(lines);
    }

    // CPU time (user and system, in clock ticks) the media process used so far.
    long mediaTicks()
    {
        const std::string stat = readFile("/proc/" + readFile(unit("media.pid")).substr(0, 10) + "/stat");
        const size_t end = stat.rfind(')');
        long utime = 0, stime = 0;
        if (end == std::string::npos ||
            std::sscanf(stat.c_str() + end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                        &stime) != 2) {
            return -1;
        }
        return utime + stime;
    }

    // How often the media log holds TEXT.
    size_t logged(const std::string& text)
    {
        const std::string log = readFile(unit("media.log"));
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    std::string demo(const std::string& file) const { return m_Demo + "/" + file; }

    // The unit plays a copy of the demo medium below the test's root.
    void usePrivateDemo()
    {
        const std::string shared = sharedDemo();
        m_Demo = m_Root.path() + "/demo";
        ASSERT_EQ(0, std::system(("[ -d '" + shared + "' ] || '" + DEMO_SCRIPT + "' '" + shared + "' && cp -a '" +
                                  shared + "' '" + m_Demo + "'")
                                     .c_str()));
    }

    TempDir m_Root;
    std::string m_RunRoot;
    std::string m_Address;
    std::string m_Demo = sharedDemo();
    bool m_Started = false;
};

}

// The texts the unit sends as keys for the HMI to translate: an entry whose
// flag 0x10 says so shows its key's English label, a key without a label
// itself, and a text of the medium that only looks like a key stays as it
// is; a track's details carry their placeholders without the flag.
TEST(HmiConsoleLabels, TextKeysShowInEnglishAndUnknownKeysAsThemselves)
{
    const std::string script =
        "import sys\nsys.path.insert(0, '" QRN_SOURCE_DIR "/tools/hmi')\nimport qrnhmi as q\n"
        "entries = [(1, 'filterCriteria.artists', 'filterCriteria.artists', 13, 0, 0x10, None),\n"
        "           (2, '', 'filterCriteria.unknownAlbum', 14, 0, 0x12, None),\n"
        "           (3, 'filterCriteria.someday', 'filterCriteria.someday', 14, 0, 0x10, None),\n"
        "           (4, 'filterCriteria.variousArtists', 'filterCriteria.variousArtists', 1, 0, 0, None)]\n"
        "for e in entries: print(q.entry_name(e))\n"
        "print(q.label('filterCriteria.variousArtists'), '|', q.label('Ezra Quinn'), '|', q.label(None))\n"
        "print(q.named(entries, 'Unknown album'), q.named(entries, 'filterCriteria.unknownAlbum'),"
        " q.named(entries, 'unknownAlbum'))\n";
    const ProgramOutput out = runToEnd({"/usr/bin/python3", "-c", script}, {"PYTHONDONTWRITEBYTECODE=1"}, WAIT_MS);
    EXPECT_EQ((Strings{"Artists/", "Unknown album/", "filterCriteria.someday/", "filterCriteria.variousArtists",
                       "Various artists | Ezra Quinn | ", "1 1 None"}),
              out.lines);
}

// ARGV run with its standard output a pipe whose reader has gone (as after
// `| head` ended): its exit code, and its standard error in *error.
int intoClosedPipe(const Strings& argv, const std::string& errors, std::string* error)
{
    Strings wrapped = {"/usr/bin/python3", "-c",
                       "import os, sys\nr, w = os.pipe()\nos.close(r)\nos.dup2(w, 1)\n"
                       "os.execv(sys.argv[1], sys.argv[1:])\n"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    const int code = runToEnd(wrapped, {"PYTHONDONTWRITEBYTECODE=1"}, WAIT_MS, errors).exitCode;
    *error = readFile(errors);
    return code;
}

// qrn-hmi ends as command-line tools end when their reader has gone: by
// SIGPIPE (141 in the shell), without a word on standard error.
TEST(HmiConsoleOutput, AReaderGoneEndsItQuietlyBySigpipe)
{
    TempDir dir;
    std::string error;
    EXPECT_EQ(141, intoClosedPipe({"/usr/bin/python3", HMI, "--help"}, dir.path() + "/err", &error));
    EXPECT_EQ("", error);
}

// Everything a pipe carries until its last writer has gone, or what came
// within `timeoutMs`.
std::string drained(int fd, int timeoutMs)
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return text;
        }
        char chunk[65536];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return text;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
}

// ls into a pipe that nobody reads for a while, as `| less` is while nobody
// pages: the list is many times what the pipe holds, so the console waits
// on its output for longer than its --timeout and several of the manager's
// ping periods; once the pipe is read it prints the whole list and ends 0,
// and the manager logs that it left. It answered the pings meanwhile, and
// the wait for its reader did not count against its time. On hmihost's file-system services (a folder of
// empty files is enough to list), the manager pinging every 250 ms.
TEST(HmiConsoleOutput, AReaderThatWaitsGetsTheWholeList)
{
    TempDir dir;
    const std::string stick = dir.path() + "/stick";
    const int count = 400;
    ASSERT_EQ(0, ::mkdir(stick.c_str(), 0755));
    for (int i = 0; i < count; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "/A title long enough to fill a small pipe soon, number %03d.mp3", i);
        std::ofstream(stick + name).close();
    }
    const std::string log = dir.path() + "/commgr.log";
    ChildProcess manager({BIN + "/qrn-commgr", "--tcp", "127.0.0.1:0", "--ping-ms", "250"},
                         {"QRN_ROOT=" + dir.path(), "QRN_LOG=2"}, log);
    std::string line, address;
    while (manager.readLine(line, WAIT_MS) && line != "qrn-commgr: ready") {
        if (line.rfind("qrn-commgr: tcp ", 0) == 0) {
            address = line.substr(16);
        }
    }
    ASSERT_FALSE(address.empty()) << readFile(log);
    ChildProcess host({BIN + "/hmihost", "--commgr", "qnx://local/qrn.communication.commgr", "--usb1", stick},
                      {"QRN_ROOT=" + dir.path()}, dir.path() + "/hmihost.log");
    ASSERT_TRUE(host.waitForLine("hmihost: ready", WAIT_MS)) << readFile(dir.path() + "/hmihost.log");
    // hmihost lists no medium present: the stick is made the active medium,
    // the one ls browses.
    ASSERT_EQ(0, runToEnd({"/usr/bin/python3", PEER, "run", address, "--interface", "player",
                           "setActiveMedia(6, 0x600, 0)", "wait:updateActiveMedia"},
                          {"PYTHONDONTWRITEBYTECODE=1"}, WAIT_MS)
                     .exitCode);

    int output[2];
    ASSERT_EQ(0, ::pipe2(output, O_CLOEXEC));
    // As small as a pipe gets: the list is many times longer.
    ::fcntl(output[1], F_SETPIPE_SZ, 4096);
    const int timeoutS = 8;
    const std::string errors = dir.path() + "/hmi.err";
    ChildProcess hmi({"/usr/bin/python3", HMI, "--commgr", address, "--timeout", std::to_string(timeoutS), "ls",
                      "folders"},
                     {"PYTHONDONTWRITEBYTECODE=1"}, errors, "/proc/self/fd/" + std::to_string(output[1]));
    ::close(output[1]);
    // Where the console's main thread waits, as the kernel names it.
    const std::string waitsIn = "/proc/" + std::to_string(hmi.pid()) + "/wchan";
    eventually([&] { return readFile(waitsIn).find("pipe_write") != std::string::npos || !hmi.isRunning(); },
               WAIT_MS / 1000, 20);
    if (readFile(waitsIn) == "0") {
        GTEST_SKIP() << "the kernel does not tell where a process waits";
    }
    ASSERT_NE(std::string::npos, readFile(waitsIn).find("pipe_write"))
        << "waiting for the console to wait on its full output: " << readFile(errors);
    const auto blocked = std::chrono::steady_clock::now();
    auto answers = [&log] {
        static const std::regex answer("ping answer from client \\d+ 'qrn-hmi'");
        const std::string text = readFile(log);
        return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), answer),
                                                 std::sregex_iterator()));
    };
    const size_t answersBefore = answers();
    EXPECT_TRUE(eventually(
        [&] {
            return readFile(log).find("dropping client") != std::string::npos ||
                   (answers() >= answersBefore + 3 && std::chrono::steady_clock::now() - blocked >
                                                          std::chrono::seconds(timeoutS + 1));
        },
        WAIT_MS / 1000))
        << "waiting for three ping answers of the console while its output waits";

    const std::string text = drained(output[0], WAIT_MS);
    ::close(output[0]);
    EXPECT_EQ(0, hmi.wait(WAIT_MS));
    EXPECT_EQ("", readFile(errors));
    std::istringstream lines(text);
    int listed = 0;
    for (std::string entry; std::getline(lines, entry); ++listed) {
        char wanted[96];
        std::snprintf(wanted, sizeof wanted, "%d A title long enough to fill a small pipe soon, number %03d.mp3",
                      listed, listed);
        ASSERT_EQ(wanted, entry);
    }
    EXPECT_EQ(count, listed);
    EXPECT_EQ(std::string::npos, readFile(log).find("dropping client")) << readFile(log).substr(0, 4000);
    // It ended its connection in order.
    const std::regex left("client \\d+ 'qrn-hmi' \\(tcp [0-9.:]+\\) left");
    EXPECT_TRUE(eventually([&] { return std::regex_search(readFile(log), left); }, WAIT_MS / 1000))
        << readFile(log).substr(0, 4000);
}

// The address of a port of this machine where nobody listens: bound for as
// long as it lives, so that no other program takes it.
class DeafPort {
public:
    DeafPort() : m_Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_Address = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        }
    }
    ~DeafPort() { ::close(m_Socket); }
    const std::string& address() const { return m_Address; }

private:
    int m_Socket;
    std::string m_Address;
};

// Whether `error` is one line "qrn-hmi: COMMAND: REASON" whose REASON
// begins with one of `reasons`.
::testing::AssertionResult endsWithReason(const std::string& error, const std::string& command,
                                          const Strings& reasons)
{
    const std::string head = "qrn-hmi: " + command + ": ";
    if (error.rfind(head, 0) == 0 && error.find('\n') == error.size() - 1) {
        for (const std::string& reason : reasons) {
            if (error.compare(head.size(), reason.size(), reason) == 0) {
                return ::testing::AssertionSuccess();
            }
        }
    }
    return ::testing::AssertionFailure() << "standard error: " << error;
}

// A manager that turns qrn-hmi away or drops it amid a command: the command
// ends with one line "qrn-hmi: COMMAND: REASON" and status 1, never a
// traceback. The manager at its client limit (it closes a connection past
// it at once), a stand-in that resets the connection at once, or resets or
// closes it at the first request once the subscriptions hold, and a port
// where nobody listens.
TEST(HmiConsoleConnection, ALostManagerEndsTheCommandWithOneLine)
{
    TempDir dir;
    ChildProcess manager({BIN + "/qrn-commgr", "--tcp", "127.0.0.1:0", "--channel", "off", "--ping-ms", "0",
                          "--max-clients", "1"},
                         {"QRN_ROOT=" + dir.path()}, dir.path() + "/commgr.log");
    std::string line, full;
    while (manager.readLine(line, WAIT_MS) && line != "qrn-commgr: ready") {
        if (line.rfind("qrn-commgr: tcp ", 0) == 0) {
            full = line.substr(16);
        }
    }
    ASSERT_FALSE(full.empty()) << readFile(dir.path() + "/commgr.log");
    // The one client the manager takes.
    ChildProcess holder({BIN + "/qrn-comtool", "--address", full, "--name", "HOLDER", "--expect", "1",
                         "--timeout-ms", std::to_string(WAIT_MS)},
                        {"QRN_ROOT=" + dir.path()});
    ASSERT_TRUE(holder.waitForLine("ready", WAIT_MS));
    DeafPort deaf;
    ASSERT_FALSE(deaf.address().empty());

    // A connection refused or reset at once may fail in the connect, the
    // subscription's send or its wait, whichever comes first, and says how
    // the manager ended it: never "Broken pipe", which a send that comes
    // after the reader thread took the manager's close or reset meets.
    const Strings turnedAway = {"cannot reach the manager at ",
                                "the connection to the manager failed: Connection reset by peer\n",
                                "the manager closed the connection\n"};
    struct Case {
        std::string manager;  // "full", "nobody" or a mode of abruptmanager.py
        std::string command;
        Strings reasons;
    };
    // The manager at its limit three times: whether its close comes before
    // the console's first send or after it is a race.
    const Case cases[] = {
        {"full", "status", turnedAway},
        {"full", "ls", turnedAway},
        {"full", "devices", turnedAway},
        {"reset", "ls", turnedAway},
        {"reset-request", "status", {"the connection to the manager failed: Connection reset by peer\n"}},
        {"close-request", "ls", {"the manager closed the connection\n"}},
        {"nobody", "devices", {"cannot reach the manager at " + deaf.address() + ": [Errno 111] Connection refused\n"}},
    };
    for (const Case& c : cases) {
        std::string address = c.manager == "full" ? full : deaf.address();
        std::unique_ptr<ChildProcess> abrupt;
        if (c.manager != "full" && c.manager != "nobody") {
            abrupt.reset(new ChildProcess({"/usr/bin/python3", ABRUPT, c.manager}, {"PYTHONDONTWRITEBYTECODE=1"}));
            ASSERT_TRUE(abrupt->readLine(line, WAIT_MS) && line.rfind("tcp ", 0) == 0) << c.manager;
            address = line.substr(4);
        }
        const std::string errors = dir.path() + "/" + c.manager + "-" + c.command + ".err";
        const ProgramOutput out = runToEnd({"/usr/bin/python3", HMI, "--commgr", address, "--timeout", "30", c.command},
                                           {}, WAIT_MS, errors);
        EXPECT_EQ(1, out.exitCode) << c.manager;
        EXPECT_TRUE(out.lines.empty()) << c.manager << ": " << joinedLines(out.lines);
        EXPECT_TRUE(endsWithReason(readFile(errors), c.command, c.reasons)) << c.manager;
    }
}

// A manager that logs its TCP address into the unit's folder, as unit.sh
// starts it.
std::unique_ptr<ChildProcess> startManager(const std::string& root)
{
    const std::string log = root + "/unit/qrn-commgr.log";
    std::unique_ptr<ChildProcess> manager(new ChildProcess({BIN + "/qrn-commgr", "--tcp", "127.0.0.1:0"},
                                                           {"QRN_ROOT=" + root}, log + ".err", log));
    if (!eventually([&] { return readFile(log).find("qrn-commgr: ready") != std::string::npos; }, 60)) {
        ADD_FAILURE() << "the manager did not start: " << readFile(log) << readFile(log + ".err");
    }
    return manager;
}

// Sends one event of the player to the HMI through the manager's local
// channel below ROOT, as the media process does (the manager carries only the
// HMI's requests from its TCP clients): its wire form from the HMI peer, sent
// by qrn-comtool.
int sendToHmi(const std::string& root, const std::string& call)
{
    const ProgramOutput wire =
        runToEnd({"/usr/bin/python3", PEER, "event", call}, {"PYTHONDONTWRITEBYTECODE=1"}, WAIT_MS);
    if (wire.exitCode != 0 || wire.lines.size() != 1 || wire.lines[0].size() < 8) {
        ADD_FAILURE() << "no wire form of " << call << ": " << joinedLines(wire.lines);
        return -1;
    }
    // The event id leads, a little-endian 32-bit integer.
    const std::string& hex = wire.lines[0];
    const std::string id = "0x" + hex.substr(6, 2) + hex.substr(4, 2) + hex.substr(2, 2) + hex.substr(0, 2);
    return runToEnd({BIN + "/qrn-comtool", "--send", id, "hex:" + hex.substr(8)}, {"QRN_ROOT=" + root}, WAIT_MS)
        .exitCode;
}

// The HMI's note keeper follows the player's state into its note, and goes
// on doing so after the manager was killed and started again (at another
// port): the media process registers again with such a manager, and a note
// that stopped there would make a power cut resume what the unit no longer
// did.
TEST(HmiNote, TheNoteFollowsThePlayerAcrossAManagerStartedAgain)
{
    TempDir dir;
    ASSERT_EQ(0, ::mkdir((dir.path() + "/unit").c_str(), 0755));
    const std::string note = dir.path() + "/unit/hmi-last-source";
    std::unique_ptr<ChildProcess> manager = startManager(dir.path());
    ChildProcess keeper({"/usr/bin/python3", QRN_SOURCE_DIR "/tools/hmi/qrn-hminote", note},
                        {"QRN_ROOT=" + dir.path(), "PYTHONDONTWRITEBYTECODE=1"}, dir.path() + "/keeper.err");
    ASSERT_TRUE(keeper.waitForLine("qrn-hminote: ready", WAIT_MS)) << readFile(dir.path() + "/keeper.err");
    const auto noted = [&](const std::string& state) {
        return eventually([&] { return readFile(note).find("state: " + state + "\n") != std::string::npos; }, 30);
    };
    ASSERT_EQ(0, sendToHmi(dir.path(), "updatePlaybackState(3, 1, _interface='player')"));
    EXPECT_TRUE(noted("playing")) << readFile(note);

    // Killed, and started again as unit.sh starts it: its log anew.
    manager->signal(SIGKILL);
    manager->wait(WAIT_MS);
    ASSERT_EQ(0, ::unlink((dir.path() + "/unit/qrn-commgr.log").c_str()));
    manager = startManager(dir.path());
    EXPECT_TRUE(eventually([&] { return readFile(dir.path() + "/keeper.err").find("connected again") != std::string::npos; },
                           60))
        << readFile(dir.path() + "/keeper.err");
    EXPECT_TRUE(keeper.isRunning());
    ASSERT_EQ(0, sendToHmi(dir.path(), "updatePlaybackState(5, 1, _interface='player')"));
    EXPECT_TRUE(noted("paused")) << readFile(note);
    keeper.signal(SIGTERM);
    EXPECT_EQ(0, keeper.wait(WAIT_MS));
}

// run.sh --no-console returns once the lists can be browsed: the first
// `ls artists` at once lists them.
TEST_F(HmiConsoleTest, TheDemoMediumListsByArtistAlbumAndTitleInTheLanguageOrder)
{
    start({});
    if (HasFatalFailure()) {
        return;
    }
    std::string error;
    const ProgramOutput artists = hmi({"ls", "artists"}, &error);
    EXPECT_EQ(0, artists.exitCode) << error;
    EXPECT_FALSE(artists.lines.empty()) << error;
    EXPECT_EQ((Strings{"0 Playlists/", "1 Artists/", "2 Albums/", "3 Genres/", "4 Songs/", "5 Folders/"}),
              hmi({"ls"}).lines);

    struct List {
        std::string path;
        Strings names;
        // Entries the list shows before the sorted names (the album of
        // tracks that name none sorts first, as its name is empty; the unit
        // sends it as a text key, which the console shows in English).
        Strings first;
    } lists[] = {
        {"artists", {"Ezra Quinn", "Émile Brun"}, {}},
        {"albums", {"Morning Tones", "dusk", "Ébauches"}, {"Unknown album"}},
        {"songs", {"Aurora", "Bright Field", "cold Water", "Ébène", "Harbour", "Lantern", "Oak", "Zephyr"}, {}},
        {"artists/Ezra Quinn", {"Morning Tones", "dusk"}, {"Unknown album"}},
    };
    for (const List& list : lists) {
        SCOPED_TRACE(list.path);
        Strings expected;
        Strings names = list.first;
        const Strings sorted = icuSorted(list.names);
        names.insert(names.end(), sorted.begin(), sorted.end());
        const bool containers = list.path != "songs";
        for (size_t i = 0; i < names.size(); ++i) {
            expected.push_back(std::to_string(i) + " " + names[i] + (containers ? "/" : ""));
        }
        EXPECT_EQ(expected, listed({"ls", list.path}, expected.size()));
    }
    // An album lists its titles in track order.
    EXPECT_EQ((Strings{"0 Aurora", "1 Bright Field", "2 cold Water"}),
              listed({"ls", "artists/Ezra Quinn/Morning Tones"}, 3));
    EXPECT_EQ((Strings{"0 Émile Brun/", "1 Ezra Quinn/", "2 Demo Mix.m3u/"}), listed({"ls", "folders"}, 3));
    // A path names a list as ls shows it: a category's label, a placeholder's.
    EXPECT_EQ(Strings{"0 Lantern"}, listed({"ls", "Artists/Ezra Quinn/Unknown album"}, 1));
    // `ls songs | head -3`, once head has ended.
    std::string pipeError;
    EXPECT_EQ(141, intoClosedPipe({"/usr/bin/python3", HMI, "--commgr", m_Address, "ls", "songs"},
                                  m_Root.path() + "/pipe.err", &pipeError));
    EXPECT_EQ("", pipeError);
}

// Each demo track is a tone of its own: what plays can be told from the WAV.
TEST_F(HmiConsoleTest, PlayWritesTheTrackAndStatusNamesIt)
{
    start({});
    if (HasFatalFailure()) {
        return;
    }
    listed({"ls", "artists/Ezra Quinn/Morning Tones"}, 3);
    const size_t before = audioFrames();
    const ProgramOutput play = hmi({"play", "artists/Ezra Quinn/Morning Tones/Bright Field"});
    EXPECT_EQ(0, play.exitCode);
    EXPECT_EQ(Strings{"playing Bright Field"}, play.lines);
    Strings status;
    EXPECT_TRUE(statusShows({"source: usb1 medium 0x600", "state: playing",
                             "track: Bright Field - Ezra Quinn - Morning Tones"}, status))
        << joinedLines(status);
    expectPlayedSince(550, before, 60);

    // An index of the list ls showed last; then the next track of the album.
    EXPECT_EQ(Strings{"playing Aurora"}, hmi({"play", "0"}).lines);
    EXPECT_TRUE(statusShows({"track: Aurora - Ezra Quinn - Morning Tones"}, status)) << joinedLines(status);
    EXPECT_EQ(0, hmi({"mode", "normal"}).exitCode);
    EXPECT_EQ(0, hmi({"next"}).exitCode);
    EXPECT_TRUE(statusShows({"track: Bright Field - Ezra Quinn - Morning Tones", "mode: normal"}, status))
        << joinedLines(status);
    EXPECT_EQ(0, hmi({"pause"}).exitCode);
    EXPECT_TRUE(statusShows({"state: paused"}, status)) << joinedLines(status);

    // A seek plays on from the position asked for (a paused track too).
    EXPECT_EQ(0, hmi({"seek", "7"}).exitCode);
    EXPECT_TRUE(eventuallyByTool([&] {
        status = hmi({"status"}).lines;
        return std::find(status.begin(), status.end(), "state: playing") != status.end() &&
               std::find(status.begin(), status.end(), "track: Bright Field - Ezra Quinn - Morning Tones") !=
                   status.end() &&
               std::find_if(status.begin(), status.end(), [](const std::string& line) {
                   return line.rfind("time: 0:", 0) == 0 && std::atoi(line.c_str() + 8) >= 7;
               }) != status.end();
    }, 60)) << joinedLines(status);

    EXPECT_EQ(Strings{"source: aux medium 0x200"}, hmi({"source", "aux"}).lines);
    EXPECT_TRUE(statusShows({"source: aux medium 0x200"}, status)) << joinedLines(status);
}

// The cover of the playing track comes through the picture channel byte for
// byte as the picture embedded in its file (ID3v2 APIC, FLAC picture block,
// MP4 cover atom); a track without one gets the error. The picture store
// serves the HMI in the same process.
TEST_F(HmiConsoleTest, CoverIsThePictureEmbeddedInThePlayingTrack)
{
    // The picture store's import below needs a picture on the medium.
    usePrivateDemo();
    start({});
    if (HasFatalFailure()) {
        return;
    }
    listed({"ls", "songs"}, 8);
    struct Cover {
        std::string title, file;
    } covers[] = {
        {"Aurora", "Ezra Quinn/Morning Tones/01 Aurora.mp3"},
        {"Bright Field", "Ezra Quinn/Morning Tones/02 Bright Field.flac"},
        {"Ébène", "Ezra Quinn/dusk/01 Ébène.m4a"},
        {"Oak", ""},
    };
    for (const Cover& cover : covers) {
        SCOPED_TRACE(cover.title);
        ASSERT_EQ(Strings{"playing " + cover.title}, hmi({"play", "songs/" + cover.title}).lines);
        // Paused, the track stays the current one while its cover is fetched.
        // It is paused once it plays with its details: "state: playing"
        // comes as the play is asked for, the position and the details
        // once the decoder has opened the file.
        Strings status;
        auto showsTrack = [&](const std::string& state) {
            return eventuallyByTool([&] {
                status = hmi({"status"}).lines;
                return std::find(status.begin(), status.end(), state) != status.end() &&
                       std::find_if(status.begin(), status.end(), [&](const std::string& line) {
                           return line.rfind("track: " + cover.title + " - ", 0) == 0;
                       }) != status.end();
            }, 60);
        };
        EXPECT_TRUE(showsTrack("state: playing")) << joinedLines(status);
        EXPECT_EQ(0, hmi({"pause"}).exitCode);
        ASSERT_TRUE(showsTrack("state: paused")) << joinedLines(status);

        const std::string out = m_Root.path() + "/cover.out";
        std::remove(out.c_str());
        std::string error;
        const ProgramOutput got = hmi({"cover", out}, &error);
        if (cover.file.empty()) {
            EXPECT_EQ(1, got.exitCode);
            EXPECT_EQ("qrn-hmi: cover: the current track has no cover\n", error);
            continue;
        }
        EXPECT_EQ(0, got.exitCode) << error;
        const std::string expected = m_Root.path() + "/expected.jpg";
        ASSERT_EQ(0, std::system(("ffmpeg -v error -y -i '" + demo(cover.file) + "' -map 0:v -c copy -f image2 '" +
                                  expected + "'").c_str()));
        const std::string picture = readFile(expected);
        ASSERT_GT(picture.size(), 100u);
        EXPECT_TRUE(picture == readFile(out)) << picture.size() << " bytes embedded, " << readFile(out).size()
                                              << " fetched";
    }

    // The picture store of the media process takes a picture of the medium
    // into its first slot, recoded into a PNG of at most 240 x 80.
    const std::string photo = demo("photo.jpg");
    ASSERT_EQ(0, std::system(("ffmpeg -v error -f lavfi -i testsrc=s=320x160 -frames:v 1 '" + photo + "'").c_str()));
    const ProgramOutput imported =
        runToEnd({"/usr/bin/python3", PEER, "run", m_Address, "--interface", "picturestore", "--timeout", "60",
                  "importPicture(3, (0, '" + photo + "'), False)", "wait:importPictureResult"},
                 {}, WAIT_MS);
    const std::string slot = m_Root.path() + "/qrn/var/picturestore/f0000";
    const std::string answer = joinedLines(imported.lines);
    EXPECT_NE(std::string::npos, answer.find("importPictureResult(3, (0, '" + photo + "'), (0, 'SALT#")) << answer;
    EXPECT_NE(std::string::npos, answer.find("#" + slot + "'), 0)")) << answer;
    EXPECT_EQ((Strings{"PNG 160 80"}),
              shell("/usr/bin/python3 -c \"import struct\n"
                    "d=open('" + slot + "','rb').read(24)\n"
                    "print(d[1:4].decode(), *struct.unpack('>II', d[16:24]))\""));
}

// Every played format, the demo songs one after the other in the unit: each
// track's audio in the audio service's WAV lasts as long as ffmpeg's decode
// of the file and matches it after alignment (ffmpeg resamples to the
// unit's 48 kHz).
TEST_F(HmiConsoleTest, EveryFormatPlaysAsFfmpegDecodesIt)
{
    start({});
    if (HasFatalFailure()) {
        return;
    }
    struct Track {
        std::string title, file;
        double tone;
    } tracks[] = {
        {"Aurora", "Ezra Quinn/Morning Tones/01 Aurora.mp3", 440},
        {"Bright Field", "Ezra Quinn/Morning Tones/02 Bright Field.flac", 550},
        {"cold Water", "Ezra Quinn/Morning Tones/03 cold Water.ogg", 660},
        {"Ébène", "Ezra Quinn/dusk/01 Ébène.m4a", 770},
        {"Harbour", "Ezra Quinn/dusk/02 Harbour.aac", 880},
        {"Lantern", "Ezra Quinn/dusk/03 Lantern.wav", 1100},
        {"Oak", "Émile Brun/Ébauches/02 Oak.mp3", 1210},
        {"Zephyr", "Émile Brun/Ébauches/01 Zephyr.wma", 990},
    };
    // The songs list plays in this order.
    Strings order;
    for (const Track& track : tracks) {
        order.push_back(std::to_string(order.size()) + " " + track.title);
    }
    ASSERT_EQ(order, listed({"ls", "songs"}, order.size()));

    std::vector<std::vector<double>> references;
    size_t total = 0;
    for (const Track& track : tracks) {
        const std::string raw = m_Root.path() + "/reference.raw";
        ASSERT_EQ(0, std::system(("ffmpeg -v error -y -i '" + demo(track.file) + "' -ar 48000 -ac 2 -f s16le '" +
                                  raw + "'").c_str())) << track.file;
        references.push_back(qrn::test::left(qrn::test::readPcm(raw, 0)));
        total += references.back().size();
    }

    const size_t before = audioFrames();
    ASSERT_EQ(Strings{"playing Aurora"}, hmi({"play", "songs/Aurora"}).lines);
    EXPECT_EQ(0, hmi({"mode", "normal"}).exitCode);
    // In real time: the whole list, and a second more.
    EXPECT_TRUE(eventually([&] { return audioFrames() >= before + total + 48000; }, 400))
        << audioFrames() - before << " of " << total + 48000 << " frames";

    const std::vector<double> out =
        qrn::test::left(qrn::test::readPcm(unit("audio.wav"), 44 + 4 * before));
    const std::vector<double> tones = blockTones(out);
    size_t block = 0;
    for (size_t t = 0; t < references.size(); ++t) {
        const Track& track = tracks[t];
        SCOPED_TRACE(track.file);
        const std::vector<double>& reference = references[t];
        // Where the track's tone begins and ends; a block or two of a
        // decoder's start-up transient inside it does not end it (a real
        // gap shows in the comparison below).
        auto isTone = [&](size_t b) { return b < tones.size() && std::fabs(tones[b] - track.tone) < 30; };
        while (block < tones.size() && !isTone(block)) {
            ++block;
        }
        const size_t first = block;
        for (size_t b = first; b < tones.size() && b < block + 3; ++b) {
            block = isTone(b) ? b + 1 : block;
        }
        ASSERT_LT(first, tones.size()) << "no " << track.tone << " Hz tone in the WAV";
        const double seconds = (block - first) * BLOCK / 48000.0;
        EXPECT_NEAR(reference.size() / 48000.0, seconds, 0.2) << "the tone starts at frame " << first * BLOCK;

        // The decode without its first and last 0.3 s, aligned near the
        // tone's start.
        const size_t edge = 14400;
        ASSERT_GT(reference.size(), 4 * edge);
        const std::vector<double> middle(reference.begin() + edge, reference.end() - edge);
        const long expected = static_cast<long>(first * BLOCK + edge);
        const long lag = qrn::test::bestLag(out, middle, middle.size() / 2, expected - 4800, expected + 4800);
        const double snr = qrn::test::snrDb(out, middle, lag);
        std::printf("%s: SNR %.1f dB against ffmpeg (lag %ld), %.2f s\n", track.file.c_str(), snr, lag, seconds);
        EXPECT_GT(snr, 20.0) << "lag " << lag;
    }
}

// Requests the interface refuses get its error answer and a log line; the
// unit keeps serving. qrn-hmi's own refusals end it with status 1 and one line.
TEST_F(HmiConsoleTest, BadRequestsGetErrorAnswersAndTheUnitKeepsServing)
{
    start({});
    if (HasFatalFailure()) {
        return;
    }
    listed({"ls", "artists"}, 2);
    struct Bad {
        std::string interface, call, answer, logged;
    } bads[] = {
        {"browser", "requestList(0, 0, 50, 5)", "asyncException(8303, \"responseList couldn't be created\", 1008)",
         "HMI -> Browser(0).requestList"},
        {"browser", "setBrowseMedia(6, 0x10000)", "asyncException(8302, 'des geht so ned', 1006)",
         "HMI -> Browser(0).setBrowseMedia($6,$10000)"},
        {"browser", "addSelection(True, 7, 0, 0, False)", "asyncException(8302, 'des geht so ned', 1001)",
         "HMI -> Browser(0).addSelection(1,7,"},
        {"player", "requestDetailInfo(424242)",
         "asyncException(10001, 'we are currently not playing that file', 1019)",
         "HMI -> Player.requestDetailInfo($67932)"},
        {"player", "seek(0, 3)", "asyncException(8305, 'Invalid speed', 1010)", "HMI -> Player.seek(0,3)"},
        {"player", "setActiveMedia(3, 0x300, 0)", "asyncException(8302, 'des geht so ned', 1012)",
         "  ERR: no medium in Card1.0"},
        {"base", "ejectMedium(9, 0x900)", "asyncException(8302, 'des geht so ned', 1002)",
         "HMI -> Base.ejectMedium(9, 2304)"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.call);
        const ProgramOutput out = runToEnd({"/usr/bin/python3", PEER, "run", m_Address, "--interface", bad.interface,
                                            "--timeout", "30", bad.call, "wait:asyncException"},
                                           {}, WAIT_MS);
        EXPECT_EQ(0, out.exitCode) << joinedLines(out.lines);
        ASSERT_GE(out.lines.size(), 2u);
        EXPECT_EQ(bad.answer, out.lines[out.lines.size() - 2].substr(16));
        EXPECT_NE(std::string::npos, readFile(unit("media.log")).find(bad.logged)) << bad.logged;
    }

    struct Refused {
        Strings args;
        std::string error;
    } refusals[] = {
        {{"ls", "artists/9"}, "qrn-hmi: ls: no entry 9: the list holds 2\n"},
        {{"play", "7"}, "qrn-hmi: play: no entry 7: the list holds 2\n"},
        {{"source", "usb2"}, "qrn-hmi: source: no medium in usb2\n"},
        {{"eject", "usb9"}, "qrn-hmi: eject: unknown device usb9 (one of disc, aux, card1, card2, bluetooth, usb1, "
                            "usb2, net or 1-8)\n"},
        {{"mode", "loop"}, "qrn-hmi: mode: unknown mode loop (repeat, shuffle or normal)\n"},
        {{"seek", "soon"}, "qrn-hmi: seek: SECONDS is a number, not soon\n"},
    };
    for (const Refused& refused : refusals) {
        SCOPED_TRACE(joinedLines(refused.args));
        std::string error;
        const ProgramOutput out = hmi(refused.args, &error);
        EXPECT_EQ(1, out.exitCode);
        EXPECT_EQ(refused.error, error);
    }

    const Strings devices = hmi({"devices"}).lines;
    const std::string medium = "  medium 0x600 demo " + m_Demo;
    EXPECT_NE(devices.end(), std::find(devices.begin(), devices.end(), medium)) << joinedLines(devices);
}

// `qrn-hmi startup` as run.sh runs it at every start (it already ran once,
// with no note): the note's language is set (en_US when it has none or a
// malformed one), the medium of the device is waited for, and the noted
// source made active; a source or medium that is not there ends it with one
// error line after what did succeed.
TEST_F(HmiConsoleTest, StartupSetsTheNotedLanguageAndSource)
{
    start({});
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_NE(std::string::npos, readFile(unit("media.log")).find("HMI -> Base.setPreferredLanguage('en_US')"));
    const std::string note = m_Root.path() + "/note";
    struct Case {
        std::string note;
        std::string device;
        Strings lines;
        std::string error;
        std::string language;
    } cases[] = {
        {"state: stopped\nlanguage: de_DE\n", "usb1", {"language: de_DE", "listed: usb1 medium 0x600"}, "", "de_DE"},
        {"source: usb1 medium 0x600\nstate: stopped\nlanguage: en_US'); x\n", "usb1",
         {"language: en_US", "listed: usb1 medium 0x600", "source: usb1 medium 0x600"}, "", "en_US"},
        {"source: usb2 medium 0x700\nstate: playing\n", "usb1", {"language: en_US", "listed: usb1 medium 0x600"},
         "qrn-hmi: startup: the last source usb2 is not there again (no medium in usb2)\n", "en_US"},
        {"", "card1", {"language: en_US"}, "qrn-hmi: startup: no medium of card1 listed within 5 s\n", "en_US"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        std::ofstream(note) << c.note;
        std::string error;
        const ProgramOutput out = hmi({"--timeout", "5", "startup", c.device, note}, &error);
        EXPECT_EQ(c.error.empty() ? 0 : 1, out.exitCode);
        EXPECT_EQ(c.lines, out.lines);
        EXPECT_EQ(c.error, error);
        EXPECT_EQ((Strings{"language: " + c.language}), hmi({"language"}).lines);
    }
    // No note at all: en_US, and the medium listed.
    EXPECT_EQ((Strings{"language: en_US", "listed: usb1 medium 0x600"}),
              hmi({"startup", "usb1", m_Root.path() + "/none"}).lines);
}

// A stick without entries, made active and resumed as the HMI's start does
// when its note says the stick played (the stick emptied meanwhile): the
// state is an error, as for a stick without music, and never playing; the
// HMI's note, as the stop leaves it, says error, so the next start does not
// resume it.
TEST_F(HmiConsoleTest, AnEmptyStickResumedEndsInErrorAndIsNotedSo)
{
    const std::string folder = m_Root.path() + "/empty";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    start({"--no-wait", "--medium", folder});
    if (HasFatalFailure()) {
        return;
    }
    const std::string note = m_Root.path() + "/note";
    std::ofstream(note) << "source: usb1 medium 0x600\nstate: playing\nlanguage: en_US\n";
    // The resume is taken, but no track comes: startup says so instead of
    // "state: playing".
    std::string error;
    const ProgramOutput started = hmi({"startup", "usb1", note}, &error);
    EXPECT_EQ(1, started.exitCode);
    EXPECT_EQ(std::find(started.lines.begin(), started.lines.end(), "state: playing"), started.lines.end())
        << joinedLines(started.lines);
    EXPECT_EQ("qrn-hmi: startup: usb1 did not play again (state: error)\n", error);
    Strings status;
    EXPECT_TRUE(statusShows({"source: usb1 medium 0x600", "state: error"}, status)) << joinedLines(status);
    EXPECT_EQ(0, hmi({"resume"}).exitCode);
    EXPECT_TRUE(statusShows({"state: error"}, status)) << joinedLines(status);
    // One stop without files for each play command that reached the task:
    // the activation's, and the resume's when it came before the
    // application had taken the first stop (it is not passed on after).
    // Never more: the later resume in the error state asks for nothing.
    const size_t stops = logged("USB1 -> StoppedNoFiles 0");
    EXPECT_TRUE(stops == 1u || stops == 2u) << stops << " stops without files";
    EXPECT_EQ(0u, audioFrames());

    const ProgramOutput stop = runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), UNIT, "stop"}, {}, WAIT_MS);
    m_Started = false;
    EXPECT_EQ(0, stop.exitCode) << joinedLines(stop.lines);
    const std::string noted = readFile(unit("hmi-last-source"));
    EXPECT_NE(std::string::npos, noted.find("state: error\n")) << noted;
}

// A person's own folder is inserted read only: after browsing and playing
// it (and fetching a cover that is a picture file of its own), its files,
// their contents and times are as they were.
TEST_F(HmiConsoleTest, AGivenFolderIsPlayedAndLeftUnchanged)
{
    const std::string folder = m_Root.path() + "/mine";
    ASSERT_EQ(0, std::system(("mkdir -p '" + folder + "/Sub' && cd '" + folder + "'" +
                              " && sox -n -r 44100 -c 2 a.wav synth 12 sine 700 vol 0.5" +
                              " && lame --quiet --tt One --ta Me a.wav 1.mp3 && lame --quiet --tt Two --ta Me a.wav"
                              " Sub/2.mp3 && rm a.wav && ffmpeg -v error -f lavfi -i color=c=green:s=64x64"
                              " -frames:v 1 Sub/folder.jpg && touch -d 2020-01-01 1.mp3 Sub/2.mp3 Sub/folder.jpg Sub .")
                                 .c_str()));
    const std::string snapshot = "cd '" + folder + "' && find . -printf '%p %s %T@ %m\\n' | sort && "
                                 "find . -type f -exec md5sum {} + | sort";
    const Strings before = shell(snapshot);
    ASSERT_EQ(8u, before.size()) << joinedLines(before);

    start({"--medium", folder});
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ((Strings{"0 One", "1 Two"}), listed({"ls", "songs"}, 2));
    EXPECT_EQ((Strings{"0 Sub/", "1 1.mp3"}), listed({"ls", "folders"}, 2));
    EXPECT_EQ(Strings{"playing Two"}, hmi({"play", "songs/Two"}).lines);
    Strings status;
    EXPECT_TRUE(statusShows({"state: playing", "track: Two - Me - Unknown album"}, status)) << joinedLines(status);
    // Its cover is the folder's picture.
    EXPECT_EQ(0, hmi({"pause"}).exitCode);
    EXPECT_TRUE(statusShows({"state: paused", "track: Two - Me - Unknown album"}, status)) << joinedLines(status);
    std::string error;
    EXPECT_EQ(0, hmi({"cover", m_Root.path() + "/folder.out"}, &error).exitCode) << error;
    EXPECT_TRUE(readFile(folder + "/Sub/folder.jpg") == readFile(m_Root.path() + "/folder.out"));

    const ProgramOutput stop = runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), UNIT, "stop"}, {}, WAIT_MS);
    m_Started = false;
    EXPECT_EQ(0, stop.exitCode) << joinedLines(stop.lines);
    EXPECT_EQ(before, shell(snapshot));
}

// The full-screen view: the arrow keys and Enter go through an artist and
// an album to a title, which plays (status and the WAV's tone agree) with
// its medium's mode shown, though the view started with no medium active;
// then the player's keys, each seen on the screen, and a progress bar that
// moves.
TEST_F(HmiConsoleTest, TheFullScreenViewBrowsesPlaysAndControlsThePlayer)
{
    start({});
    if (HasFatalFailure()) {
        return;
    }
    const Strings view = {"/usr/bin/python3", HMI, "--commgr", m_Address};
    const size_t before = audioFrames();
    ProgramOutput out = onScreen({"wait:>  0 Playlists", "wait:q quit", "re:import: usb1 demo \\[#+\\] indexed",
                                  "to:Artists", "key:enter", "wait:== Artists (2)", "to:Ezra Quinn", "key:enter",
                                  "wait:== Artists/Ezra Quinn (3)", "to:Morning Tones", "key:enter",
                                  "wait:== Artists/Ezra Quinn/Morning Tones (3)", "to:Bright Field", "key:enter",
                                  "wait:playing Bright Field", "wait:Bright Field - Ezra Quinn - Morning Tones",
                                  "re:source: usb1 medium 0x600   state: playing   mode: normal", "key:left",
                                  "wait:== Artists/Ezra Quinn (3)", "key:q", "exit:0"},
                                 view);
    EXPECT_EQ(0, out.exitCode) << joinedLines(out.lines);
    Strings status;
    EXPECT_TRUE(statusShows({"track: Bright Field - Ezra Quinn - Morning Tones"}, status)) << joinedLines(status);
    expectPlayedSince(550, before, 60);

    // In repeat the track starts again: the bar is seen both long and short.
    ASSERT_EQ(Strings{"playing Aurora"}, hmi({"play", "artists/Ezra Quinn/Morning Tones/Aurora"}).lines);
    out = onScreen({"wait:Aurora - Ezra Quinn", "key:p", "wait:state: paused", "key:p", "wait:state: playing",
                    "key:n", "wait:Bright Field - Ezra Quinn", "key:b", "wait:Aurora - Ezra Quinn", "key:m",
                    "wait:mode: repeat", "re:\\[#{60,}-*\\] 0:", "re:\\[#{0,20}-{80,}\\] 0:", "key:m",
                    "wait:mode: shuffle", "key:m", "wait:mode: normal", "key:s", "wait:source: aux medium 0x200",
                    "key:q", "exit:0"},
                   view);
    EXPECT_EQ(0, out.exitCode) << joinedLines(out.lines);
    EXPECT_TRUE(statusShows({"source: aux medium 0x200"}, status)) << joinedLines(status);
}

// run.sh opens the view once the medium is in; q leaves it, which stops the
// unit through the lifecycle's terminate and names the logs and the audio.
// --play on a machine without a sound card says so.
TEST_F(HmiConsoleTest, RunShOpensTheViewAndQStopsTheUnit)
{
    const ProgramOutput out = runWithView({"wait:>  0 Playlists", "wait:import: usb1 demo", "key:q",
                                           "wait:audio: " + m_Root.path() + "/run/unit/audio.wav", "exit:0"},
                                          {"--play"});
    EXPECT_EQ(0, out.exitCode) << joinedLines(out.lines) << readFile(m_Root.path() + "/screen.err");
    const std::string tty = readFile(m_Root.path() + "/run.tty");
    EXPECT_NE(std::string::npos, tty.find("logs: " + m_RunRoot + "/unit/*.log")) << tty;
    EXPECT_NE(std::string::npos, readFile(m_RunRoot + "/unit-stop.log").find("media exited 0"));
    EXPECT_TRUE(unitStopped(m_RunRoot));
    const bool card = !shell("aplay -l 2>/dev/null | grep '^card [0-9]'").empty();
    EXPECT_NE(std::string::npos, tty.find(card ? "the audio also goes to the sound output (aplay)"
                                               : "--play: this machine has no sound card"))
        << tty;
}

// The terminal closing (SIGHUP to run.sh and the view) stops the unit too.
TEST_F(HmiConsoleTest, ClosingTheTerminalStopsTheUnit)
{
    const ProgramOutput out = runWithView({"wait:>  0 Playlists", "hangup", "end"});
    EXPECT_EQ(0, out.exitCode) << joinedLines(out.lines);
    EXPECT_TRUE(eventually([&] { return unitStopped(m_RunRoot); }, 120))
        << "waiting for the unit to stop: " << readFile(m_RunRoot + "/unit-stop.log");
    EXPECT_NE(std::string::npos, readFile(m_RunRoot + "/unit-stop.log").find("media exited 0"));
}

// --upnp: minidlna serves the demo medium from a namespace of its own and
// the network source lists it as a server. On the network source qrn-hmi's
// ls and play (and the full-screen view) browse it as the HMI does, its
// media servers, then their folders, and play its tracks; on any source
// they act on that source or refuse, never making another one active. The
// unit's MediaRenderer is announced there too: a GUPnP control point on
// that network finds it by its UDN and casts one of minidlna's tracks,
// which plays once the network source is the active one. unit.sh stop ends
// minidlna. --play still writes the WAV.
TEST_F(HmiConsoleTest, UpnpServesTheMediumAndTakesACastTrack)
{
    start({"--upnp", "--play"});
    if (HasFatalFailure()) {
        return;
    }
    const std::string errors = readFile(m_Root.path() + "/run.err");
    if (errors.find("--upnp: no media server") != std::string::npos) {
        GTEST_SKIP() << errors;
    }
    ASSERT_NE(std::string::npos, errors.find("--upnp: minidlna serves " + m_Demo + " as qrn-demo"))
        << errors;
    Strings servers;
    EXPECT_TRUE(eventuallyByTool([&] {
        servers = runToEnd({"/usr/bin/python3", PEER, "run", m_Address, "--interface", "browser", "--timeout", "20",
                            "setBrowseMedia(8, 0x800)", "wait:updateBrowseMedia", "setBrowseMode(0)",
                            "wait:updateListSize", "requestList(0, 0, 0, 10)", "wait:responseList"},
                           {}, WAIT_MS)
                      .lines;
        return joinedLines(servers).find("'qrn-demo'") != std::string::npos;
    }, 120)) << "waiting for the network source to list qrn-demo: " << joinedLines(servers);

    listed({"ls", "songs"}, 8);
    size_t before = audioFrames();
    EXPECT_EQ(Strings{"playing Bright Field"}, hmi({"play", "songs/Bright Field"}).lines);
    expectPlayedSince(550, before, 60);

    // The list ls showed last is USB 1's songs: on another source play
    // refuses it; on AUX, which has no lists, ls and play refuse.
    Strings status;
    std::string error;
    EXPECT_EQ(Strings{"source: net medium 0x800"}, hmi({"source", "net"}).lines);
    EXPECT_EQ(1, hmi({"play", "0"}, &error).exitCode);
    EXPECT_EQ("qrn-hmi: play: the list shown last is of usb1, not of the active source net\n", error);
    EXPECT_TRUE(statusShows({"source: net medium 0x800"}, status)) << joinedLines(status);
    EXPECT_EQ(Strings{"source: aux medium 0x200"}, hmi({"source", "aux"}).lines);
    for (const Strings& args : {Strings{"ls"}, Strings{"play", "songs/0"}}) {
        EXPECT_EQ(1, hmi(args, &error).exitCode);
        EXPECT_EQ("qrn-hmi: " + args[0] + ": the active source aux has no lists to browse\n", error);
    }
    EXPECT_TRUE(statusShows({"source: aux medium 0x200"}, status)) << joinedLines(status);

    // The network source: its servers, a server's folders, a track of one.
    EXPECT_EQ(Strings{"source: net medium 0x800"}, hmi({"source", "net"}).lines);
    EXPECT_EQ(Strings{"0 qrn-demo/"}, hmi({"ls"}).lines);
    const Strings folders = hmi({"ls", "0"}).lines;
    EXPECT_NE(folders.end(), std::find(folders.begin(), folders.end(), "1 Music/")) << joinedLines(folders);
    const Strings music = hmi({"ls", "qrn-demo/Music/All Music"}).lines;
    EXPECT_EQ(8u, music.size()) << joinedLines(music);
    before = audioFrames();
    EXPECT_EQ(Strings{"playing Oak"}, hmi({"play", "qrn-demo/Music/All Music/Oak"}).lines);
    EXPECT_TRUE(statusShows({"source: net medium 0x800", "state: playing", "track: Oak - Émile Brun - Ébauches"},
                            status))
        << joinedLines(status);
    expectPlayedSince(1210, before, 60);
    const ProgramOutput view =
        onScreen({"wait:== network (1)", "wait:>  0 qrn-demo/", "key:enter", "wait:== network/qrn-demo (", "key:q",
                  "exit:0"},
                 {"/usr/bin/python3", HMI, "--commgr", m_Address});
    EXPECT_EQ(0, view.exitCode) << joinedLines(view.lines);

    // The unit's side of the pair is NET.1, minidlna's NET.2.
    const size_t at = errors.find("to the unit's interface ") + 24;
    const std::string host = errors.substr(at, errors.find('\n', at) - at);
    const std::string server = host.substr(0, host.rfind('.')) + ".2";

    // A second server beside minidlna, whose folder Music holds 25 tracks,
    // more than the network task's window of 20: listed whole, at the first
    // try and again when the task's window is left at its end. Its folder
    // Ever never ends (4294967295 claimed, 20 new tracks in every window):
    // ls prints its tracks in order as they come and ends when its
    // --timeout has run out, saying how many of how many it listed; both
    // servers list at once after it. The full-screen view shows Ever's first
    // rows at once, fills the rows that come into view (past its first page
    // of 100) and goes back out of it and quits at its keys, within seconds.
    {
        const std::string fakeOut = m_Root.path() + "/fake-cds.out";
        ChildProcess fakeCds({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), DEMO_SERVER, "exec", "/usr/bin/python3",
                              FAKE_MEDIA_SERVER, "--endless", server, "8300", "fake-cds"},
                             {}, m_Root.path() + "/fake-cds.err", fakeOut);
        ASSERT_TRUE(eventually([&] { return readFile(fakeOut).find("ready\n") != std::string::npos; }, 30))
            << readFile(m_Root.path() + "/fake-cds.err");
        listed({"ls", "fake-cds"}, 5);
        for (int round = 0; round < 2; ++round) {
            std::string error;
            const ProgramOutput music = hmi({"ls", "fake-cds/Music"}, &error);
            ASSERT_EQ(25u, music.lines.size()) << round << ": " << joinedLines(music.lines) << error;
            EXPECT_EQ("20 Tune 20", music.lines[20]);
            EXPECT_EQ("24 Tune 24", music.lines[24]);
        }
        const auto begin = std::chrono::steady_clock::now();
        const ProgramOutput ever = hmi({"--timeout", "5", "ls", "fake-cds/Ever"}, &error);
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(1, ever.exitCode) << error;
        EXPECT_LT(took, std::chrono::seconds(35));
        ASSERT_FALSE(ever.lines.empty()) << error;
        for (size_t n = 0; n < ever.lines.size(); ++n) {
            const std::string wanted = std::to_string(n) + " Endless " + std::to_string(n);
            ASSERT_EQ(wanted, ever.lines[n]);
        }
        EXPECT_EQ("qrn-hmi: ls: listed " + std::to_string(ever.lines.size()) + " of 2147483647 entries within 5 s\n",
                  error);
        EXPECT_EQ(25u, hmi({"ls", "fake-cds/Music"}).lines.size());
        EXPECT_EQ(8u, hmi({"ls", "qrn-demo/Music/All Music"}).lines.size());

        const auto viewBegin = std::chrono::steady_clock::now();
        const ProgramOutput view =
            onScreen({"wait:== network (2)", "wait:fake-cds/", "wait:qrn-demo/", "to:fake-cds/", "key:enter",
                      "wait:== network/fake-cds (6)", "to:Ever/", "key:enter",
                      "wait:== network/fake-cds/Ever (2147483647)", "wait:>  0 Endless 0", "wait:  9 Endless 9",
                      "key:" + std::string(120, 'j'), "wait:>120 Endless 120", "wait:119 Endless 119", "key:left",
                      "wait:== network/fake-cds (6)", "key:q", "exit:0"},
                     {"/usr/bin/python3", HMI, "--commgr", m_Address});
        EXPECT_EQ(0, view.exitCode) << joinedLines(view.lines);
        EXPECT_LT(std::chrono::steady_clock::now() - viewBegin, std::chrono::seconds(30));
    }

    // A phone on the demo network: minidlna's URL of Aurora (440 Hz), then
    // the cast, after a person chose the network source.
    if (haveGupnp()) {
        const Strings tracks = runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), DEMO_SERVER, "exec",
                                         "/usr/bin/python3", BROWSE_CLIENT, "--ids",
                                         "http://" + server + ":8200/ctl/ContentDir", "Music", "All Music"},
                                        {}, WAIT_MS)
                                   .lines;
        std::string aurora;
        for (const std::string& line : tracks) {
            if (line.find("\tAurora\t") != std::string::npos) {
                aurora = line.substr(line.rfind('\t') + 1);
            }
        }
        ASSERT_FALSE(aurora.empty()) << "minidlna at " << server << " lists no Aurora: " << joinedLines(tracks);
        EXPECT_EQ(Strings{"source: net medium 0x800"}, hmi({"source", "net"}).lines);
        const ProgramOutput cast = runToEnd(
            {"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), DEMO_SERVER, "exec", "/bin/sh", "-c",
             "exec /usr/bin/python3 '" + CONTROL_POINT + "' --interface \"$QRN_DEMO_INTERFACE\" --udn " + UNIT_UDN +
                 " --find-seconds 30 uri '" + aurora + "' play state PLAYING 30"},
            {}, WAIT_MS, m_Root.path() + "/cast.err");
        const std::string castLines = joinedLines(cast.lines);
        EXPECT_EQ(0, cast.exitCode) << castLines << readFile(m_Root.path() + "/cast.err");
        EXPECT_NE(std::string::npos, castLines.find("device\t" + UNIT_UDN + "\thttp://" + host + ":49101/info"))
            << castLines;
        EXPECT_NE(std::string::npos, castLines.find("reached\tstate PLAYING")) << castLines;
        expectTone(440, 60);
    } else {
        std::printf("not cast: python3-gi with GUPnP 1.6 and GUPnP-AV 1.0 is not installed\n");
    }

    const std::string pidFile = unit("minidlna/minidlna.pid");
    const int minidlna = std::atoi(readFile(pidFile).c_str());
    ASSERT_GT(minidlna, 0);
    const ProgramOutput stop = runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), UNIT, "stop"}, {}, WAIT_MS);
    m_Started = false;
    EXPECT_EQ(0, stop.exitCode) << joinedLines(stop.lines);
    // Ended (a zombie not yet reaped by its new parent counts as ended).
    const std::string stat = readFile("/proc/" + std::to_string(minidlna) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << "minidlna still runs: " << stat;
    EXPECT_TRUE(readFile(pidFile).empty());
}

// A phone casts a stream whose server answers and then drips one byte
// every 5 s: a good cast 3 s later plays at once (its time advances within
// 15 s of its Play), and so does a USB track chosen 3 s after another such
// cast (its time advances within 20 s). The stream's reads end with the
// stop, and the USB play that waited for the decoder is not taken for a
// broken file.
TEST_F(HmiConsoleTest, ADrippingStreamHoldsNeitherTheNextCastNorAUsbTrack)
{
    if (!haveGupnp()) {
        GTEST_SKIP() << "python3-gi with GUPnP 1.6 and GUPnP-AV 1.0 is not installed";
    }
    std::string skip;
    const std::string peer = startOnDemoNetwork(skip);
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_FALSE(peer.empty());
    ChildProcess drip(onDemoNetwork({"/usr/bin/python3", DRIPPING, peer, "8399"}), {}, m_Root.path() + "/drip.err");
    ASSERT_TRUE(drip.waitForLine("ready", 20000)) << readFile(m_Root.path() + "/drip.err");
    ChildProcess good(onDemoNetwork({"/usr/bin/python3", "-m", "http.server", "8398", "--bind", peer, "--directory",
                                     m_Demo + "/Ezra Quinn/Morning Tones"}),
                      {}, m_Root.path() + "/good.err", m_Root.path() + "/good.out");
    const std::string dripUrl = "http://" + peer + ":8399/drip.mp3";
    const std::string goodUrl = "http://" + peer + ":8398/01%20Aurora.mp3";
    const auto control = [&](const std::string& steps) { return joinedLines(castSteps(steps)); };
    listed({"ls", "songs"}, 8);
    EXPECT_EQ(Strings{"source: net medium 0x800"}, hmi({"source", "net"}).lines);

    // The good cast 3 s after the dripping one.
    const std::string casts =
        control("uri " + dripUrl + " play sleep 3 uri " + goodUrl + " play counter 1 1000 15 position");
    EXPECT_NE(std::string::npos, casts.find("reached\tcounter 1 1000")) << casts;
    // position TRACK DURATION URI RELTIME ...: the good track, under way.
    const size_t position = casts.find("position\t");
    ASSERT_NE(std::string::npos, position) << casts;
    Strings fields;
    std::string field;
    for (char c : casts.substr(position, casts.find('\n', position) - position) + "\t") {
        if (c == '\t') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    ASSERT_LE(5u, fields.size()) << casts;
    EXPECT_EQ(goodUrl, fields[3]) << casts;
    EXPECT_TRUE(fields[4] > "00:00:00" && fields[4] < "00:00:13") << casts;
    expectTone(440, 20);

    // Then a USB track chosen 3 s after another dripping cast.
    control("uri " + dripUrl + " play sleep 3");
    EXPECT_EQ(Strings{"source: usb1 medium 0x600"}, hmi({"source", "usb1"}).lines);
    const auto chosen = std::chrono::steady_clock::now();
    EXPECT_EQ(Strings{"playing Bright Field"}, hmi({"play", "songs/Bright Field"}).lines);
    Strings status;
    EXPECT_TRUE(eventuallyByTool([&] {
        status = hmi({"status"}).lines;
        return std::any_of(status.begin(), status.end(), [](const std::string& line) {
            return line.rfind("time: 0:0", 0) == 0 && line.rfind("time: 0:00/", 0) != 0;
        });
    }, 20)) << joinedLines(status);
    EXPECT_LT(std::chrono::steady_clock::now() - chosen, std::chrono::seconds(20)) << joinedLines(status);
    EXPECT_NE(status.end(), std::find(status.begin(), status.end(), "track: Bright Field - Ezra Quinn - Morning Tones"))
        << joinedLines(status);
    EXPECT_EQ(0u, logged("Corruption timer triggered")) << readFile(unit("media.log"));
}

// A phone casts from servers that are slow or stall (drippingserver.py).
// One that sends each head at once and the body 4 s later plays, though
// the opening of a track larger than the reader's buffer needs three
// answers (its start, the tags at its end, its audio), more than the 10 s
// that a stream without answers gets to start its audio; the opening asks
// once for the start of the file and reads on from that answer. One that
// sends the first 16 KB of each answer (about a second of audio) and the
// rest 6 s later says TRANSITIONING while its audio has run dry, evented
// in LastChange, and PLAYING again once the audio flows; it is never
// PLAYING for 8 s at a RelTime that does not move.
TEST_F(HmiConsoleTest, ASlowServerPlaysAndAStalledStreamSaysTransitioning)
{
    if (!haveGupnp()) {
        GTEST_SKIP() << "python3-gi with GUPnP 1.6 and GUPnP-AV 1.0 is not installed";
    }
    const std::string big = m_Root.path() + "/big";
    ASSERT_EQ(0, ::mkdir(big.c_str(), 0755));
    ASSERT_TRUE(makeCachedMedia(big, "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=40 -ac 2 -b:a 320k "
                                     "big.mp3"));
    std::string skip;
    const std::string peer = startOnDemoNetwork(skip);
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_FALSE(peer.empty());
    ChildProcess slow(onDemoNetwork({"/usr/bin/python3", DRIPPING, "--file", big + "/big.mp3", "--delay", "4", peer,
                                     "8397", "0"}),
                      {}, m_Root.path() + "/slow.err");
    ASSERT_TRUE(slow.waitForLine("ready", 20000)) << readFile(m_Root.path() + "/slow.err");
    ChildProcess stall(onDemoNetwork({"/usr/bin/python3", DRIPPING, "--file",
                                      m_Demo + "/Ezra Quinn/Morning Tones/01 Aurora.mp3", "--first", "16384", "--stall",
                                      "6", peer, "8396", "0"}),
                       {}, m_Root.path() + "/stall.err");
    ASSERT_TRUE(stall.waitForLine("ready", 20000)) << readFile(m_Root.path() + "/stall.err");
    EXPECT_EQ(Strings{"source: net medium 0x800"}, hmi({"source", "net"}).lines);

    const auto played = castSteps("uri http://" + peer + ":8397/big.mp3 play counter 1 1000 25 evented TransportState "
                                "PLAYING 5 stop");
    EXPECT_NE(played.end(), std::find(played.begin(), played.end(), "reached\tcounter 1 1000"))
        << joinedLines(played);
    EXPECT_NE(played.end(), std::find(played.begin(), played.end(), "reached\tevented TransportState PLAYING"))
        << joinedLines(played);
    Strings asked;
    for (std::string line; slow.readLine(line, 100);) {
        asked.push_back(line);
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ("get /big.mp3 bytes=0-", asked[0]) << joinedLines(asked);
    EXPECT_EQ(asked.end(), std::find(asked.begin(), asked.end(), "get /big.mp3 bytes=1-")) << joinedLines(asked);

    const auto watched = castSteps("uri http://" + peer + ":8396/a.mp3 play watch 11");
    Strings states;
    std::string watch;
    for (const std::string& line : watched) {
        if (line.rfind("event\tTransportState\t", 0) == 0 &&
            (states.empty() || states.back() != line.substr(21))) {
            states.push_back(line.substr(21));
        }
        if (line.rfind("watch\t", 0) == 0) {
            watch = line;
        }
    }
    // The evented states from the cast on: the start, the dry audio, the
    // audio flowing again.
    const auto playing = std::find(states.begin(), states.end(), "PLAYING");
    const auto dry = std::find(playing, states.end(), "TRANSITIONING");
    EXPECT_NE(states.end(), std::find(dry, states.end(), "PLAYING")) << joinedLines(watched);
    int frozenMs = -1;
    char seen[256] = "";
    char relTime[16] = "";
    ASSERT_EQ(3, std::sscanf(watch.c_str(), "watch\t%d\t%255s\t%15s", &frozenMs, seen, relTime)) << watch;
    std::printf("stalled stream: longest PLAYING at one RelTime %d ms, states %s, RelTime %s\n", frozenMs, seen,
                relTime);
    EXPECT_LT(frozenMs, 8000) << joinedLines(watched);
    EXPECT_NE(std::string::npos, std::string(seen).find("PLAYING,TRANSITIONING,PLAYING")) << joinedLines(watched);
    EXPECT_GE(std::string(relTime), "00:00:02") << joinedLines(watched);
}

// A careless or hostile HMI: a list asked for around an entry the list does
// not hold is refused at once and leaves the unit idle; a 2 MB refresh that
// names one attribute 524 000 times is answered once per attribute; a burst
// of 1 000 language changes keeps the HMI answered and the last language
// wins; a text that is no language and a medium the device does not have
// are refused.
TEST_F(HmiConsoleTest, CarelessRequestsAreAnsweredOnceAndAtOnce)
{
    start({});
    if (HasFatalFailure()) {
        return;
    }
    listed({"ls", "songs"}, 8);
    // Browser 0 shows the songs: ids of no song (-1, a title row that does
    // not exist, an id that is no title's).
    for (const char* id : {"-1", "16971", "5"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ("asyncException(8303, \"responseList couldn't be created\", 1008)",
                  peerAnswer("browser", {std::string("requestList(") + id + ", 0, 0, 5)", "wait:asyncException"}));
    }
    // Nothing keeps asking: the process idles (a looping lookup took more
    // than a core).
    const long ticks = mediaTicks();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(mediaTicks() - ticks, 50) << "clock ticks in 2 s";
    EXPECT_EQ(3u, logged("tryGetIndexForId failed with -1"));

    const Strings refresh = runToEnd({"/usr/bin/python3", CARELESS, "refresh", m_Address, "524000"}, {}, WAIT_MS).lines;
    ASSERT_EQ(1u, refresh.size()) << joinedLines(refresh);
    EXPECT_EQ(0u, refresh[0].find("answers 2 bytes ")) << refresh[0];
    EXPECT_NE(std::string::npos, refresh[0].find(" ids 3,7")) << refresh[0];
    EXPECT_EQ(0, hmi({"status"}).exitCode);

    const Strings flood = runToEnd({"/usr/bin/python3", CARELESS, "languages", m_Address, "1000"}, {}, WAIT_MS).lines;
    ASSERT_EQ(1u, flood.size()) << joinedLines(flood);
    std::printf("%s\n", flood[0].c_str());
    int slowest = -1;
    char last[64] = "";
    ASSERT_EQ(2, std::sscanf(flood[0].c_str(), "changes 1000 slowest %d last %63s", &slowest, last)) << flood[0];
    EXPECT_LT(slowest, 5000) << "ms of the slowest answer during the burst";
    EXPECT_EQ("updatePreferredLanguage('fr_FR',", std::string(last));
    EXPECT_EQ((Strings{"language: fr_FR"}), hmi({"language"}).lines);
    EXPECT_EQ(8u, listed({"ls", "songs"}, 8).size());

    EXPECT_EQ("asyncException(8302, 'des geht so ned', 1000)",
              peerAnswer("base", {"setPreferredLanguage(\"en_US'); x\")", "wait:asyncException"}));
    EXPECT_EQ((Strings{"language: fr_FR"}), hmi({"language"}).lines);
    // USB 1 has media 0 and 1; 5 is none of them.
    const Strings before = hmi({"status"}).lines;
    ASSERT_FALSE(before.empty());
    const Strings refused = runToEnd({"/usr/bin/python3", PEER, "run", m_Address, "--interface", "player",
                                      "--timeout", "3", "setActiveMedia(6, 0x605, 0)"},
                                     {}, WAIT_MS)
                                .lines;
    EXPECT_EQ(std::string::npos, joinedLines(refused).find("updateActiveMedia")) << joinedLines(refused);
    EXPECT_EQ(1u, logged("HMI -> Player.setActiveMedia($6,$605,0)"));
    const Strings status = hmi({"status"}).lines;
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(before[0], status[0]);
}

// A selection that holds no track (a folder of the stick's root, which holds
// only folders) is refused and leaves the player as it was: on a fresh unit
// the medium qrn-hmi made active stays ready, and with a track paused status
// shows the same lines after it; the audio is routed to the medium neither
// time. A detail request just after the refusal (the track made ready, its
// tags still being read) is answered. A file that leads outside the stick
// once listed, and a stick whose every file is refused, get play's line of
// what happened instead of "playing".
TEST_F(HmiConsoleTest, ARefusedPlayChangesNothing)
{
    const std::string folder = m_Root.path() + "/stick";
    ASSERT_EQ(0, std::system(("mkdir -p '" + folder + "/aaa' '" + folder + "/bbb' && cd '" + folder + "'" +
                              " && sox -n -r 44100 -c 2 aaa/a-untagged.flac synth 60 sine 500 vol 0.5" +
                              " && sox -n -r 44100 -c 2 bbb/b-untagged.flac synth 60 sine 700 vol 0.5")
                                 .c_str()));
    start({"--medium", folder});
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ((Strings{"0 aaa/", "1 bbb/"}), listed({"ls", "folders"}, 2));
    const std::string routed = "audio <- file";
    auto refusePlay = [&] {
        std::string error;
        const ProgramOutput play = hmi({"play", "folders/0"}, &error);
        EXPECT_EQ(1, play.exitCode);
        EXPECT_EQ("qrn-hmi: play: the player refused the selection\n", error);
    };
    // qrn-hmi's own deadline for each answer is 10 s.
    auto status = [&] {
        std::string error;
        const ProgramOutput out = hmi({"--timeout", "10", "status"}, &error);
        EXPECT_EQ(0, out.exitCode) << error;
        return out.lines;
    };

    refusePlay();
    const std::string position =
        peerAnswer("player", {"HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(11)", "wait:updatePlayPosition"});
    const std::string head = "updatePlayPosition(";
    ASSERT_EQ(0u, position.find(head)) << position;
    const std::string id = position.substr(head.size(), position.find(',') - head.size());
    const std::string details = peerAnswer("player", {"requestDetailInfo(" + id + ")", "wait:responseDetailInfo"});
    EXPECT_EQ(0u, details.find("responseDetailInfo((" + id + ", 'a-untagged.flac', ")) << details;
    const Strings fresh = status();
    EXPECT_EQ((Strings{"source: usb1 medium 0x600", "state: ready", "time: 0:00/1:00", "mode: normal (medium)"}),
              fresh);
    EXPECT_EQ(0u, logged(routed));
    EXPECT_EQ(0u, audioFrames());

    EXPECT_EQ(Strings{"playing a-untagged.flac"}, hmi({"play", "folders/aaa/a-untagged.flac"}).lines);
    Strings lines;
    EXPECT_TRUE(eventuallyByTool([&] {
        lines = hmi({"status"}).lines;
        return std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                   return line.rfind("time: 0:", 0) == 0 && std::atoi(line.c_str() + 8) >= 3;
               }) != lines.end();
    }, 60)) << joinedLines(lines);
    EXPECT_EQ(0, hmi({"pause"}).exitCode);
    EXPECT_TRUE(statusShows({"state: paused"}, lines)) << joinedLines(lines);
    const Strings paused = status();
    const size_t routes = logged(routed);
    listed({"ls", "folders"}, 2);
    refusePlay();
    EXPECT_EQ(paused, status());
    EXPECT_EQ(routes, logged(routed));

    // A file that now leads outside the stick is listed but refused: play
    // says so instead of "playing"; once every file is refused the medium
    // is in its error state, and play says that.
    const std::string outside = m_Root.path() + "/outside.flac";
    ASSERT_EQ(0, std::system(("sox -n -r 44100 -c 2 '" + outside + "' synth 60 sine 900 vol 0.5").c_str()));
    struct Refused {
        std::string file, error;
    } refused[] = {
        {"bbb/b-untagged.flac", "b-untagged.flac did not play (the unit reported a track error)"},
        {"aaa/a-untagged.flac", "a-untagged.flac did not play (the unit reported a track error)"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.file);
        const std::string file = folder + "/" + r.file;
        ASSERT_EQ(0, std::remove(file.c_str()));
        ASSERT_EQ(0, ::symlink(outside.c_str(), file.c_str()));
        std::string error;
        const ProgramOutput play = hmi({"play", "folders/" + r.file}, &error);
        EXPECT_EQ(1, play.exitCode);
        EXPECT_TRUE(play.lines.empty()) << joinedLines(play.lines);
        EXPECT_EQ("qrn-hmi: play: " + r.error + "\n", error);
    }
    EXPECT_TRUE(statusShows({"state: error"}, lines)) << joinedLines(lines);
    std::string error;
    EXPECT_EQ(1, hmi({"play", "folders/bbb/b-untagged.flac"}, &error).exitCode);
    EXPECT_EQ("qrn-hmi: play: b-untagged.flac did not play (state: error)\n", error);
}

// A folder of empty files (the "._" companions of many sticks) before the
// one good track: they are passed in a moment, not at the decoder's pace.
// While that track plays, a change of play mode keeps its entry and
// position reported.
TEST_F(HmiConsoleTest, EmptyFilesArePassedQuicklyAndAModeChangeKeepsThePosition)
{
    const std::string folder = m_Root.path() + "/stick";
    ASSERT_EQ(0, std::system(("mkdir -p '" + folder + "' && cd '" + folder + "' && for i in $(seq 100 299); do" +
                              " : > a$i.mp3; done && sox -n -r 44100 -c 2 g.wav synth 60 sine 600 vol 0.5" +
                              " && lame --quiet --tt Good --ta Me g.wav zz.mp3 && rm g.wav")
                                 .c_str()));
    start({"--medium", folder});
    if (HasFatalFailure()) {
        return;
    }
    listed({"ls", "songs"}, 1);
    listed({"ls", "folders"}, 201);
    const auto begin = std::chrono::steady_clock::now();
    std::string error;
    // The empty file asked for does not play: play names the track that
    // plays instead.
    EXPECT_EQ(1, hmi({"play", "folders/a100.mp3"}, &error).exitCode);
    EXPECT_EQ("qrn-hmi: play: a100.mp3 did not play (the unit plays Good)\n", error);
    Strings status;
    ASSERT_TRUE(statusShows({"state: playing", "track: Good - Me - Unknown album"}, status)) << joinedLines(status);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("the good track after 200 empty files: %.1f s\n", seconds);
    // The decoder's pace was 80 ms a file (16 s); qrn-hmi's own calls take
    // a few seconds on a loaded machine.
    EXPECT_LT(seconds, 12.0);
    // (Activating the medium may have played through them once already.)
    EXPECT_GE(logged("skipping empty or unreadable file"), 200u);

    auto playedSeconds = [&](Strings& lines) {
        lines = hmi({"status"}).lines;
        for (const std::string& line : lines) {
            if (line.rfind("time: 0:", 0) == 0 &&
                std::find(lines.begin(), lines.end(), "track: Good - Me - Unknown album") != lines.end()) {
                return std::atoi(line.c_str() + 8);
            }
        }
        return -1;
    };
    for (const char* mode : {"shuffle", "repeat", "normal"}) {
        SCOPED_TRACE(mode);
        const int before = playedSeconds(status);
        ASSERT_GE(before, 0) << joinedLines(status);
        EXPECT_EQ(0, hmi({"mode", mode}).exitCode);
        // The position was lost about 2 s after the change.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int after = playedSeconds(status);
        EXPECT_GE(after, before + 2) << joinedLines(status);
    }
    EXPECT_EQ(0u, logged("already playing, must not happen"));
}


// A stick whose import ends while the player skips through hundreds of
// files that fail to play (WAV headers without a sample): the application
// falls behind the stick's reports meanwhile, and the end of the import
// still reaches it, so that the lists by artist can be browsed as soon as
// the import is done. The media process begins the import 20 s after its
// start; the skipping, one file at the decoder's pace, outlasts it.
TEST_F(HmiConsoleTest, AnImportThatEndsWhileThePlayerSkipsFailingFilesIsAnnounced)
{
    const std::string folder = m_Root.path() + "/stick";
    ASSERT_EQ(0, std::system(("mkdir -p '" + folder + "/big' && cd '" + folder + "' && /usr/bin/python3 -c \"" +
                              "import wave\nfor i in range(600):\n" +
                              "    w = wave.open('big/e%03d.wav' % i, 'wb')\n" +
                              "    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100); w.close()\"" +
                              " && sox -n -r 44100 -c 2 g.wav synth 20 sine 600 vol 0.5" +
                              " && lame --quiet --tt Good --ta Me --tl Done g.wav good.mp3 && rm g.wav")
                                 .c_str()));
    const auto begin = std::chrono::steady_clock::now();
    start({"--no-wait", "--medium", folder});
    if (HasFatalFailure()) {
        return;
    }
    std::string error;
    // The file asked for does not play, and play says so; the player goes
    // on through the others.
    EXPECT_EQ(1, hmi({"play", "folders/big/0"}, &error).exitCode);
    EXPECT_EQ("qrn-hmi: play: e000.wav did not play (the unit reported a track error)\n", error);
    const ProgramOutput lists = hmi({"--timeout", "80", "wait-lists", "usb1"}, &error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("the lists after %.1f s\n", seconds);
    ASSERT_EQ(0, lists.exitCode) << error << joinedLines(shell("grep -e DbAvailable -e '(finished database' '" +
                                                                unit("media.log") + "'"));
    EXPECT_LT(seconds, 90.0);
    EXPECT_EQ((Strings{"0 Unknown artist/", "1 Me/"}), hmi({"ls", "artists"}).lines);
    // The import ended while the player was still passing the failing files
    // (the log names one after the import's end).
    const std::string log = readFile(unit("media.log"));
    const size_t finished = log.find("(finished database");
    ASSERT_NE(std::string::npos, finished);
    EXPECT_NE(std::string::npos, log.find(folder + "/big/e", finished))
        << "the skipping ended before the import: more files are needed";
}

}}
