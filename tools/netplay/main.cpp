// Runs the network task the way the application does and drives it by
// steps: commands with their replies, waits for messages, and network
// streams played through its stream decoder control and the real decoder
// thread. Every message of the task is printed as it arrives.
//
//   netplay [--address A.B.C.D] [--allapps] [--mac HEX] [--out OUT.wav]
//           [--language CODE] [--instance N] [--work-limit MS] STEP...
//
// Steps:
//   cmd ID [i:N|q:N|s:TEXT]...  one call with 32-bit, 64-bit and string
//                               arguments; prints "reply ID HEX" ("-" when
//                               empty); "cmd 2002" is one-way ("sent 2002")
//   wait MS                     serves messages for MS milliseconds
//   serve SECONDS               serves messages for SECONDS (0: no limit);
//                               SIGTERM or SIGINT ends it early, and then
//                               the run as after its last step
//   await KIND [MS]             until a message of that kind arrives
//                               (fails after MS, 10000 by default)
//   stream URL TYPE SECONDS     plays URL (decoder file type TYPE) and after
//                               SECONDS (0: no limit) stops it with the
//                               micro-mute; prints "stream stopped" or
//                               "stream ended FLAG"; fails after 60 s
//   servers N [MS]              until the server list holds at least N media
//                               servers (none for N = 0), read every 250 ms;
//                               fails after MS (10000)
//   ls PATH                     one folder through the stream browser of
//                               --instance (0 by default; 200, 250, 252,
//                               each repeated after its completion 30 or
//                               32): "/" the shared queue (when it holds
//                               anything) and the media servers, "/NAME" a
//                               server's root or the shared queue, then
//                               folder titles; one line per entry "entry POS
//                               TYPE ID NAME SECOND" (tabs)
//   play PATH [K]               PATH as ls names it: an item is played as the
//                               HMI plays a picked entry (its folder opened,
//                               then 253 {0, instance, its id}), a folder or
//                               "/Shared Audio Queue" as a picked range
//                               (opened, then 6 {0, its id, instance} and 15
//                               {0, -1}); serves until K tracks (1 by
//                               default) have started their audio
//                               ({60,0,0,0}) and the K-th has ended (the
//                               next message 10 or 40), then sends 3 {0, 0};
//                               fails after 60 s without progress
//   push FILE SEAMLESS          reads the M3U file into a playlist and hands
//                               it to the task as a pushed playlist (SEAMLESS
//                               0 or 1); "ls /Shared Audio Queue" lists it
//   renderers N [MS]            polls 2100 until at least N renderers (none
//                               for N = 0; fails after MS, 10000), then
//                               prints 2101 per index as "renderer POS ID
//                               NAME" (tabs)
//   tls PATH                    one folder through the tablet browser: "/"
//                               the tablet servers, "/NAME" one's root, then
//                               folder titles; one line per entry
//                               "tentry POS TYPE VALUE ID NAME URL" (tabs)
//   remote POS ACTION [ARG]...  the renderer at POS of the renderer list:
//                               play, pause, volume N, volume+ N (thousandths
//                               of its range), speed N, mode CODE, skip N,
//                               entry PATH SECONDS (the item at PATH as tls
//                               names it; SECONDS -1 for none); returns once
//                               the command's task has run
//   status POS                  2110: "status ID VALID CHANGED STATE MODE
//                               VOLUME LENGTH ELAPSED ITEM TITLE ARTIST ALBUM
//                               GENRE COVER" (tabs)
//   next, prev                  4 {0, +1 or -1}
//   mode N                      5 {0, N}
//   pause, resume               3 {0, 1}; 2 {0, 0}
//   current                     100 {0, 1}: "current ID TITLE ALBUM ARTIST
//                               COVER" (tabs)
//
// Before the steps the task gets the language (10), is made active (21),
// and gets the interface address (2000) and the hardware address (2003)
// when given; after them 2002 ends it. Once 2003 is answered with an
// address given, the unit's renderer device is announced there and
// "device http://ADDRESS:49101/info" names its description, so that a
// control point can push to it: "netplay --address A --mac 0a1b2c3d4e5f
// --out out.wav serve 0". --out starts the audio-service
// stand-in writing OUT.wav. Exit status 0, 1 when a step failed (the reason
// on standard error), 2 for a command line it cannot use.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/media/network/NetworkPlumbing.h"
#include "app/media/network/PlaylistParser.h"
#include "app/media/network/StreamDecoderControl.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "tools/common/Help.h"
#include "tools/common/AudioServiceChild.h"
#include "tools/common/ToolRun.h"
#include "tools/netplay/StreamSteps.h"
#include "tools/netplay/NetworkTaskHarness.h"
#include "tools/netplay/TabletSteps.h"
#include "tools/upnpctl/FieldEscape.h"

using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;
using qrn::halden2::media::network::NetworkTask;
using qrn::tools::upnpctl::escapeField;
using qrn::halden2::media::network::NetworkTaskHarness;
using qrn::halden2::media::network::Playlist;
using qrn::halden2::media::network::NetworkPlumbing;
using qrn::halden2::media::network::PlaylistParser;
using qrn::halden2::media::network::StreamDecoderControl;
using qrn::halden2::media::network::StreamSteps;
using qrn::halden2::media::network::TabletSteps;
using qrn::halden2::media::network::TaskContext;

namespace {

const char* const USAGE =
    "usage: netplay [--address A.B.C.D] [--allapps] [--mac HEX] [--out OUT.wav] [--language CODE]\n"
    "               [--instance N] [--work-limit MS] STEP...\n"
    "steps: cmd ID [i:N|q:N|s:TEXT]... | wait MS | serve SECONDS | await KIND [MS] | stream URL TYPE SECONDS\n"
    "       | servers N [MS] | ls PATH | play PATH [K] | push FILE SEAMLESS | renderers N [MS] | tls PATH\n"
    "       | remote POS ACTION [ARG]... | status POS | next | prev | mode N | pause | resume | current\n";
const int32_t CMD_INITIALIZE = 21;
const int32_t CMD_CURRENT_ENTRY = 100;
const int32_t CMD_INTERFACE_UP = 2000;
const int32_t CMD_HARDWARE_ADDRESS = 2003;
const int32_t MSG_INSERTED = 2;
const int32_t MSG_EJECTED = 4;
const uint32_t AWAIT_DEFAULT_MS = 10000;
const uint32_t STREAM_LIMIT_MS = 60000;
const uint32_t POLL_MS = 10;
const uint32_t LIST_POLL_MS = 250;
const uint32_t LIST_WAIT_DEFAULT_MS = 10000;
const int32_t CMD_RENDERER_COUNT = 2100;
const int32_t CMD_RENDERER_ENTRY = 2101;
const uint32_t SERVE_SLICE_MS = 100;

// Set by SIGTERM and SIGINT: the serve step ends at its next slice.
volatile std::sig_atomic_t g_StopServing = 0;

void onStopSignal(int)
{
    g_StopServing = 1;
}

struct Step {
    std::string kind;
    std::vector<std::string> args;
};

struct Options {
    std::string address;
    bool allApps = false;
    bool hasMac = false;
    uint64_t mac = 0;
    std::string out;
    std::string language = "en_US";
    int instance = 0;
    uint32_t workLimitMs = 0;
    std::vector<Step> steps;
};

bool parseInteger(const std::string& text, int base, long long low, long long high, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, base);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool isNumber(const std::string& text)
{
    long long value = 0;
    return parseInteger(text, 10, INT32_MIN, INT32_MAX, value);
}

bool isArgument(const std::string& text)
{
    if (text.size() < 2 || text[1] != ':')
        return false;
    long long value = 0;
    switch (text[0]) {
    case 'i':
        return parseInteger(text.substr(2), 0, INT32_MIN, UINT32_MAX, value);
    case 'q':
        return parseInteger(text.substr(2), 0, INT64_MIN, INT64_MAX, value);
    case 's':
        return true;
    default:
        return false;
    }
}

bool isPosition(const std::string& text)
{
    long long value = 0;
    return parseInteger(text, 10, 0, INT32_MAX, value);
}

// Reads the steps from argv[i...]; false for anything malformed.
bool parseSteps(int argc, char** argv, int i, std::vector<Step>& steps)
{
    while (i < argc) {
        Step step{argv[i++], {}};
        auto take = [&](size_t count) {
            for (size_t n = 0; n < count && i < argc; ++n)
                step.args.push_back(argv[i++]);
            return step.args.size() == count;
        };
        if (step.kind == "cmd") {
            if (!take(1) || !isNumber(step.args[0]))
                return false;
            while (i < argc && isArgument(argv[i]))
                step.args.push_back(argv[i++]);
        } else if (step.kind == "wait" || step.kind == "serve") {
            if (!take(1) || !isNumber(step.args[0]) || std::atoll(step.args[0].c_str()) < 0)
                return false;
        } else if (step.kind == "next" || step.kind == "prev" || step.kind == "pause" || step.kind == "resume" ||
                   step.kind == "current") {
        } else if (step.kind == "mode") {
            if (!take(1) || !isNumber(step.args[0]))
                return false;
        } else if (step.kind == "await") {
            if (!take(1) || !isNumber(step.args[0]))
                return false;
            if (i < argc && isNumber(argv[i]))
                step.args.push_back(argv[i++]);
        } else if (step.kind == "servers" || step.kind == "renderers") {
            if (!take(1) || !isNumber(step.args[0]) || std::atoll(step.args[0].c_str()) < 0)
                return false;
            if (i < argc && isNumber(argv[i]) && std::atoll(argv[i]) >= 0)
                step.args.push_back(argv[i++]);
        } else if (step.kind == "ls" || step.kind == "tls") {
            if (!take(1))
                return false;
        } else if (step.kind == "play") {
            if (!take(1))
                return false;
            if (i < argc && isPosition(argv[i]) && std::atoll(argv[i]) > 0)
                step.args.push_back(argv[i++]);
        } else if (step.kind == "push") {
            if (!take(2) || (step.args[1] != "0" && step.args[1] != "1"))
                return false;
        } else if (step.kind == "status") {
            if (!take(1) || !isPosition(step.args[0]))
                return false;
        } else if (step.kind == "remote") {
            if (!take(2) || !isPosition(step.args[0]))
                return false;
            const std::string verb = step.args[1];
            const size_t more = verb == "entry" ? 2 : verb == "play" || verb == "pause" ? 0 : 1;
            for (size_t n = 0; n < more && i < argc; ++n)
                step.args.push_back(argv[i++]);
            if (step.args.size() != 2 + more ||
                !TabletSteps::isRemoteAction(std::vector<std::string>(step.args.begin() + 1, step.args.end())))
                return false;
        } else if (step.kind == "stream") {
            if (!take(3) || !isNumber(step.args[1]) || !isNumber(step.args[2]) ||
                std::atoll(step.args[2].c_str()) < 0)
                return false;
        } else {
            return false;
        }
        steps.push_back(step);
    }
    return !steps.empty();
}

bool parse(int argc, char** argv, Options& o)
{
    int i = 1;
    for (; i < argc && std::string(argv[i]).compare(0, 2, "--") == 0; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        long long value = 0;
        if (a == "--allapps") {
            o.allApps = true;
        } else if (a == "--address" && hasValue) {
            o.address = argv[++i];
        } else if (a == "--mac" && hasValue && parseInteger(argv[i + 1], 16, 0, 0xFFFFFFFFFFFFLL, value)) {
            o.mac = static_cast<uint64_t>(value);
            o.hasMac = true;
            ++i;
        } else if (a == "--out" && hasValue) {
            o.out = argv[++i];
        } else if (a == "--language" && hasValue) {
            o.language = argv[++i];
        } else if (a == "--instance" && hasValue && parseInteger(argv[i + 1], 10, 0, 6, value)) {
            o.instance = static_cast<int>(value);
            ++i;
        } else if (a == "--work-limit" && hasValue && parseInteger(argv[i + 1], 10, 1, 600000, value)) {
            o.workLimitMs = static_cast<uint32_t>(value);
            ++i;
        } else {
            return false;
        }
    }
    return parseSteps(argc, argv, i, o.steps);
}

class Player {
public:
    Player(NetworkTaskHarness& harness, int32_t instance) : m_Harness(harness), m_Instance(instance) {}

    // Each runs one step; false (the reason printed) when it failed.
    bool run(const Step& step)
    {
        if (step.kind == "cmd")
            return command(step.args);
        if (step.kind == "wait") {
            m_Harness.runFor(static_cast<uint32_t>(std::atoll(step.args[0].c_str())));
            return true;
        }
        if (step.kind == "serve") {
            serve(static_cast<uint32_t>(std::atoll(step.args[0].c_str())));
            return true;
        }
        if (step.kind == "servers" || step.kind == "renderers") {
            const uint32_t count = static_cast<uint32_t>(std::atoll(step.args[0].c_str()));
            const uint32_t limit = step.args.size() > 1 ? static_cast<uint32_t>(std::atoll(step.args[1].c_str()))
                                                        : LIST_WAIT_DEFAULT_MS;
            return step.kind == "servers" ? servers(count, limit) : renderers(count, limit);
        }
        if (step.kind == "ls")
            return list(step.args[0]);
        if (step.kind == "play")
            return playPath(step.args[0], step.args.size() > 1 ? std::atoi(step.args[1].c_str()) : 1);
        if (step.kind == "push")
            return push(step.args[0], step.args[1] == "1");
        if (step.kind == "tls" || step.kind == "remote" || step.kind == "status")
            return tablet(step);
        if (step.kind == "current")
            return current();
        if (step.kind == "next" || step.kind == "prev" || step.kind == "pause" || step.kind == "resume" ||
            step.kind == "mode")
            return playerCommand(step);
        if (step.kind == "await")
            return await(std::atoi(step.args[0].c_str()),
                         step.args.size() > 1 ? static_cast<uint32_t>(std::atoll(step.args[1].c_str()))
                                              : AWAIT_DEFAULT_MS);
        return stream(step.args[0], std::atoi(step.args[1].c_str()),
                      static_cast<uint32_t>(std::atoll(step.args[2].c_str())));
    }

    bool command(const std::vector<std::string>& args)
    {
        const int32_t id = std::atoi(args[0].c_str());
        RpcBuffer arguments;
        for (size_t n = 1; n < args.size(); ++n) {
            const std::string value = args[n].substr(2);
            if (args[n][0] == 'i')
                arguments.storeInt(static_cast<int32_t>(std::strtoll(value.c_str(), nullptr, 0)));
            else if (args[n][0] == 'q')
                arguments.storeInt64(std::strtoll(value.c_str(), nullptr, 0));
            else
                arguments.storeString(value);
        }
        if (id == NetworkTask::CMD_STOP_TASK) {
            if (!m_Harness.stopTask())
                return fail("cmd 2002: the task did not take it");
            std::printf("sent 2002\n");
            std::fflush(stdout);
            return true;
        }
        RpcBuffer reply;
        if (!m_Harness.call(id, arguments, reply))
            return fail("cmd " + args[0] + ": no reply within 3000 ms");
        std::printf("reply %d %s\n", id, NetworkTaskHarness::hexOf(reply).c_str());
        std::fflush(stdout);
        return true;
    }

    // The player's keys as the application sends them.
    bool playerCommand(const Step& step)
    {
        std::vector<std::string> args;
        if (step.kind == "next" || step.kind == "prev")
            args = {"4", "i:0", step.kind == "next" ? "i:1" : "i:-1"};
        else if (step.kind == "mode")
            args = {"5", "i:0", "i:" + step.args[0]};
        else if (step.kind == "pause")
            args = {"3", "i:0", "i:1"};
        else
            args = {"2", "i:0", "i:0"};
        return command(args);
    }

    // 100 with details: "current ID TITLE ALBUM ARTIST COVER" (tabs).
    bool current()
    {
        RpcBuffer arguments;
        arguments.storeInt(0);
        arguments.storeInt(1);
        RpcBuffer reply;
        if (!m_Harness.call(CMD_CURRENT_ENTRY, arguments, reply))
            return fail("current: no reply within 3000 ms");
        reply.getInt();
        const int64_t id = reply.getInt64();
        const std::string title = reply.getString();
        reply.getString();
        reply.getInt();
        const std::string album = reply.getString();
        reply.getInt();
        const std::string artist = reply.getString();
        reply.getInt();
        const std::string cover = reply.getString();
        if (reply.hasError())
            return fail("current: no current entry");
        std::printf("current\t%lld\t%s\t%s\t%s\t%s\n", static_cast<long long>(id), escapeField(title).c_str(),
                    escapeField(album).c_str(), escapeField(artist).c_str(), escapeField(cover).c_str());
        std::fflush(stdout);
        return true;
    }

    // Serves in slices, so that a stop signal ends it soon; a signal that
    // came during an earlier step ends it at once.
    void serve(uint32_t seconds)
    {
        const auto begin = std::chrono::steady_clock::now();
        while (!g_StopServing && (seconds == 0 || elapsedSince(begin) < seconds * 1000ULL))
            m_Harness.runFor(SERVE_SLICE_MS);
    }

    bool await(int32_t kind, uint32_t timeoutMs)
    {
        const size_t from = m_Harness.messages().size();
        const bool arrived = m_Harness.runUntil(
            [&] {
                for (size_t n = from; n < m_Harness.messages().size(); ++n)
                    if (m_Harness.messages()[n].kind == kind)
                        return true;
                return false;
            },
            timeoutMs);
        return arrived || fail("await " + std::to_string(kind) + ": no such message within " +
                               std::to_string(timeoutMs) + " ms");
    }

    // The control's state is read on the task's own thread; Idle after the
    // play means decoderStopped has been told (the settle timer sets Idle
    // first), and Idle after a stop from a playing state means the stop
    // completed with the mutex given back.
    bool stream(const std::string& url, int32_t type, uint32_t seconds)
    {
        const bool started = m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            task.getDecoderControl(context).play(context, url, type, 0, qrn::media::decoder::ResumeInfo(), 256);
        });
        if (!started)
            return fail("stream: the task did not take the play");
        const auto begin = std::chrono::steady_clock::now();
        bool stopSent = false;
        bool endedFirst = false;
        for (;;) {
            const uint32_t elapsed = static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)
                    .count());
            if (elapsed > STREAM_LIMIT_MS)
                return fail("stream " + url + ": did not end within 60 s");
            StreamDecoderControl::State state = StreamDecoderControl::Idle;
            int32_t flag = 0;
            const bool stopNow = !stopSent && seconds > 0 && elapsed >= seconds * 1000;
            if (!m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
                    StreamDecoderControl& control = task.getDecoderControl(context);
                    state = control.getState();
                    flag = control.getStopFlag();
                    if (stopNow)
                        control.stop(context, false);
                }))
                return fail("stream: the task does not answer");
            if (stopNow) {
                stopSent = true;
                endedFirst = state == StreamDecoderControl::Idle || state == StreamDecoderControl::Waiting;
            } else if (state == StreamDecoderControl::Idle) {
                if (stopSent && !endedFirst)
                    std::printf("stream stopped\n");
                else
                    std::printf("stream ended %d\n", flag);
                std::fflush(stdout);
                return true;
            }
            m_Harness.step(POLL_MS);
        }
    }

    // The server list's size is read on the task's own thread.
    bool servers(uint32_t count, uint32_t limitMs)
    {
        const auto begin = std::chrono::steady_clock::now();
        for (;;) {
            size_t size = 0;
            if (!m_Harness.runOnTask(
                    [&](TaskContext& context, NetworkTask& task) { size = task.getServerList(context).size(); }))
                return fail("servers: the task does not answer");
            if (count == 0 ? size == 0 : size >= count)
                return true;
            if (elapsedSince(begin) > limitMs)
                return fail("servers " + std::to_string(count) + ": " + std::to_string(size) + " after " +
                            std::to_string(limitMs) + " ms");
            m_Harness.runFor(LIST_POLL_MS);
        }
    }

    bool renderers(uint32_t count, uint32_t limitMs)
    {
        const auto begin = std::chrono::steady_clock::now();
        int32_t size = 0;
        for (;;) {
            RpcBuffer reply;
            if (!m_Harness.call(CMD_RENDERER_COUNT, RpcBuffer(), reply))
                return fail("renderers: no reply to 2100");
            size = reply.getInt();
            if (count == 0 ? size == 0 : size >= static_cast<int32_t>(count))
                break;
            if (elapsedSince(begin) > limitMs)
                return fail("renderers " + std::to_string(count) + ": " + std::to_string(size) + " after " +
                            std::to_string(limitMs) + " ms");
            m_Harness.runFor(LIST_POLL_MS);
        }
        for (int32_t n = 0; n < size; ++n) {
            RpcBuffer index;
            index.storeInt(n);
            RpcBuffer reply;
            if (!m_Harness.call(CMD_RENDERER_ENTRY, index, reply))
                return fail("renderers: no reply to 2101");
            if (reply.getSize() == 0)
                continue;
            reply.getInt();
            const std::string id = reply.getString();
            const std::string name = reply.getString();
            std::printf("renderer\t%d\t%s\t%s\n", n, escapeField(id).c_str(), escapeField(name).c_str());
        }
        std::fflush(stdout);
        return true;
    }

    bool list(const std::string& path)
    {
        std::string error;
        return StreamSteps(m_Harness, m_Instance).list(path, error) || fail("ls " + path + ": " + error);
    }

    bool playPath(const std::string& path, int32_t tracks)
    {
        std::string error;
        return StreamSteps(m_Harness, m_Instance).play(path, tracks, error) || fail("play " + path + ": " + error);
    }

    // The file is read as the renderer reads a pushed text, in one piece.
    bool push(const std::string& file, bool seamless)
    {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return fail("push: cannot read " + file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PlaylistParser parser;
        parser.append(text.data(), text.size());
        std::unique_ptr<Playlist> playlist = parser.finish();
        return m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            task.setPlaylist(context, std::move(playlist), seamless);
        }) || fail("push: the task does not answer");
    }

    bool tablet(const Step& step)
    {
        TabletSteps steps(m_Harness);
        std::string error;
        bool ok = false;
        if (step.kind == "tls") {
            ok = steps.list(step.args[0], error);
        } else {
            const uint32_t position = static_cast<uint32_t>(std::atoll(step.args[0].c_str()));
            ok = step.kind == "status"
                     ? steps.status(position, error)
                     : steps.remote(position, std::vector<std::string>(step.args.begin() + 1, step.args.end()), error);
        }
        if (!ok) {
            std::string command = step.kind;
            for (const std::string& arg : step.args)
                command += " " + arg;
            return fail(command + ": " + error);
        }
        return true;
    }

private:
    static uint32_t elapsedSince(std::chrono::steady_clock::time_point begin)
    {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
    }

    bool fail(const std::string& reason)
    {
        std::fprintf(stderr, "netplay: %s\n", reason.c_str());
        return false;
    }

    NetworkTaskHarness& m_Harness;
    const int32_t m_Instance;
};

// The application's first commands to the network source.
bool introduce(NetworkTaskHarness& harness, const Options& o)
{
    RpcBuffer reply;
    RpcBuffer language;
    language.storeString(o.language);
    RpcBuffer medium;
    medium.storeInt(0);
    bool ok = harness.call(NetworkTask::CMD_SET_LANGUAGE, language, reply) &&
              harness.call(CMD_INITIALIZE, medium, reply);
    if (ok && !o.address.empty()) {
        RpcBuffer address;
        address.storeString(o.address);
        ok = harness.call(CMD_INTERFACE_UP, address, reply);
    }
    if (ok && o.hasMac) {
        RpcBuffer mac;
        mac.storeInt64(static_cast<int64_t>(o.mac));
        ok = harness.call(CMD_HARDWARE_ADDRESS, mac, reply);
        if (ok && !o.address.empty()) {
            std::printf("device http://%s:%u/info\n", o.address.c_str(),
                        static_cast<unsigned>(NetworkPlumbing::HTTP_PORT));
            std::fflush(stdout);
        }
    }
    return ok;
}

int play(const Options& o, qrn::common::ipc::Object* sink)
{
    NetworkTaskHarness harness(sink, o.allApps, o.workLimitMs);
    bool ejected = false;
    harness.onMessage = [&](const Message& m) {
        std::printf("message %d %d %d %d\n", m.kind, m.index, m.value, m.value2);
        std::fflush(stdout);
        // A source that was ejected is made active again when it returns.
        if (m.kind == MSG_EJECTED) {
            ejected = true;
        } else if (m.kind == MSG_INSERTED && ejected) {
            ejected = false;
            RpcBuffer medium;
            medium.storeInt(0);
            RpcBuffer reply;
            harness.call(CMD_INITIALIZE, medium, reply);
        }
    };
    if (!introduce(harness, o)) {
        std::fprintf(stderr, "netplay: the network task did not answer its first commands\n");
        return 1;
    }
    Player player(harness, o.instance);
    for (const Step& step : o.steps) {
        if (!player.run(step))
            return 1;
    }
    harness.stopTask();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    // With a serve step a stop signal ends serving rather than the process,
    // so that the task is ended and the WAV file closed as after the last
    // step.
    for (const Step& step : o.steps) {
        if (step.kind == "serve") {
            struct sigaction action = {};
            action.sa_handler = &onStopSignal;
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGTERM, &action, nullptr);
            ::sigaction(SIGINT, &action, nullptr);
            break;
        }
    }
    const qrn::tools::TemporaryRoot root("netplay");
    if (!qrn::tools::setUpLanguageData())
        std::fprintf(stderr, "netplay: no ICU data (is icupkg installed?); names sort by bytes\n");
    std::unique_ptr<qrn::tools::AudioServiceChild> service;
    qrn::common::ipc::Object* sink = nullptr;
    if (!o.out.empty()) {
        // Real-time, so that a stream plays for as long as it is let.
        service.reset(new qrn::tools::AudioServiceChild(argv[0], o.out, {"--realtime"}));
        sink = service->takeSink();
        if (sink == nullptr) {
            std::fprintf(stderr, "netplay: the audio-service stand-in did not start\n");
            return 1;
        }
    }
    return play(o, sink);
}
