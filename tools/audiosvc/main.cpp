// Stand-in for the unit's audio service, for tests and desktop runs: takes
// the decoder's PCM on "qrn.audio.svc.stereo.user" (raw 16-bit stereo pairs
// at 48000 Hz, one message per block) and writes it to a WAV file, and
// accepts the application's messages on "qrn.audio.svc.control.user"
// (one-way sends are logged, calls answered with 0). With --realtime it
// takes the blocks no faster than they would play, as the real service does,
// with an output buffer of up to REALTIME_AHEAD filled ahead.
// With --control-log every control message becomes one line of that file:
// "send" or "call", then the message's 32-bit ints ("send 16 0", "call 3 8"),
// so tests can check the mute and source hand-shakes. With --tee every
// block also goes to the standard input of a shell command (run.sh's aplay
// for the machine's sound output).
//
//   audiosvc --wav OUT.wav [--realtime] [--verbose] [--control-log FILE] [--tee COMMAND]
//
// The names are published for other processes through the IPC directory
// (QRN_IPC_DIR, else $QRN_ROOT/qrn/run/ipc). SIGTERM or SIGINT end it; the
// WAV header gets its sizes then, at the end (a program killed outright
// leaves a valid file whose header still says no samples).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"
#include "tools/audiosvc/PcmTee.h"
#include "tools/audiosvc/WavFileWriter.h"
#include "tools/common/Help.h"
#include "tools/common/StopSignals.h"

using namespace qrn::common::ipc;
using qrn::tools::audiosvc::PcmTee;
using qrn::tools::audiosvc::WavFileWriter;
using qrn::tools::StopSignals;

namespace {

const char* const STEREO_NAME = "qrn.audio.svc.stereo.user";
const char* const CONTROL_NAME = "qrn.audio.svc.control.user";
const uint32_t SAMPLE_RATE = 48000;
const uint32_t BYTES_PER_PAIR = 4;
const uint32_t POLL_MS = 200;
// With --realtime, the PCM taken ahead of the clock, as an output device's
// ring buffer holds it: blocks are answered at once until the buffer holds
// this much, then the service sleeps until it has drained to REFILL_MS. One
// sleep per few blocks instead of one per block keeps the stand-in's own
// processor time small beside the application it serves.
const auto REALTIME_AHEAD = std::chrono::milliseconds(120);
const auto REALTIME_REFILL = std::chrono::milliseconds(40);

struct Options {
    std::string wavPath;
    bool realtime = false;
    bool verbose = false;
    std::string controlLogPath;
    std::string teeCommand;
};

void usage(FILE* to)
{
    std::fprintf(to, "usage: audiosvc --wav OUT.wav [--realtime] [--verbose] [--control-log FILE] [--tee COMMAND]\n"
                     "  --wav          WAV file the PCM is written to (48000 Hz, stereo, 16 bit)\n"
                     "  --realtime     take the PCM no faster than it plays\n"
                     "  --verbose      print every block and control message\n"
                     "  --control-log  append a line per control message to FILE (send|call INT...)\n"
                     "  --tee          also write the raw PCM to the standard input of a shell COMMAND\n");
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--wav" && i + 1 < argc) {
            options.wavPath = argv[++i];
        } else if (arg == "--realtime") {
            options.realtime = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--control-log" && i + 1 < argc) {
            options.controlLogPath = argv[++i];
        } else if (arg == "--tee" && i + 1 < argc) {
            options.teeCommand = argv[++i];
        } else {
            std::fprintf(stderr, "audiosvc: unknown parameter '%s'\n", arg.c_str());
            return false;
        }
    }
    if (options.wavPath.empty()) {
        usage(stderr);
        return false;
    }
    return true;
}

// A named connection end: others send to `named`, we receive on `local`.
struct NamedEnd {
    Object* named = nullptr;
    Object* local = nullptr;

    bool publish(const char* name)
    {
        return createConnectionPair(named, local) && registerNamedObject(name, named);
    }
    void withdraw(const char* name)
    {
        unregisterNamedObject(name);
        unlinkObject(named);
        unlinkObject(local);
    }
};

// Receives PCM blocks until stopped; paces itself when asked.
void servePcm(Object* end, WavFileWriter& wav, PcmTee& tee, const Options& options, StopSignals& stop)
{
    std::vector<uint8_t> buffer(256 * 1024);
    uint64_t pairs = 0;
    auto start = std::chrono::steady_clock::now();
    while (!stop.asked()) {
        Transfer t;
        t.init(buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (!end->receive(t, POLL_MS)) {
            continue;
        }
        uint32_t length = t.getLength();
        if (t.getTotalLength() > length || length % BYTES_PER_PAIR != 0) {
            std::fprintf(stderr, "audiosvc: dropped a block of %u bytes (not whole pairs or too long)\n",
                         t.getTotalLength());
        } else if (!wav.append(buffer.data(), length)) {
            std::fprintf(stderr, "audiosvc: cannot write %s\n", options.wavPath.c_str());
        } else {
            tee.write(buffer.data(), length);
            if (options.verbose) {
                std::printf("audiosvc: %u pairs\n", length / BYTES_PER_PAIR);
                std::fflush(stdout);
            }
        }
        if (t.isCall()) {
            end->reply(t, nullptr, 0);
        }
        if (pairs == 0) {
            start = std::chrono::steady_clock::now();
        }
        pairs += length / BYTES_PER_PAIR;
        if (options.realtime) {
            // After a gap in the stream (a pause, an idle source) the clock
            // is past the schedule: it restarts from now, else the blocks
            // after the gap would be taken at once until it caught up. A
            // block that comes a little late (below 100 ms) keeps it.
            const auto block = std::chrono::microseconds(length / BYTES_PER_PAIR * 1000000 / SAMPLE_RATE);
            auto due = start + std::chrono::microseconds(pairs * 1000000 / SAMPLE_RATE);
            const auto now = std::chrono::steady_clock::now();
            if (now > due - block + std::chrono::milliseconds(100)) {
                start += now - (due - block);
                due = now + block;
            }
            if (due - now > REALTIME_AHEAD) {
                std::this_thread::sleep_until(due - REALTIME_REFILL);
            }
        }
    }
}

// One control message as a line: its kind, then each whole 32-bit int.
void logControl(FILE* log, const Transfer& t, const uint8_t* buffer)
{
    std::string line = t.isCall() ? "call" : "send";
    uint32_t length = t.getLength();
    for (uint32_t offset = 0; offset + 4 <= length; offset += 4) {
        int32_t value;
        std::memcpy(&value, buffer + offset, 4);
        line += " " + std::to_string(value);
    }
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
}

// Accepts the application's messages; a call is answered with 0.
void serveControl(Object* end, const Options& options, FILE* log, StopSignals& stop)
{
    uint8_t buffer[4096];
    while (!stop.asked()) {
        Transfer t;
        t.init(buffer, sizeof buffer);
        if (!end->receive(t, POLL_MS)) {
            continue;
        }
        int32_t command = -1;
        if (t.getLength() >= 4) {
            std::memcpy(&command, buffer, 4);
        }
        if (options.verbose) {
            std::printf("audiosvc: control %s %d (%u bytes)\n", t.isCall() ? "call" : "send", command,
                        t.getLength());
            std::fflush(stdout);
        }
        if (log) {
            logControl(log, t, buffer);
        }
        if (t.isCall()) {
            int32_t answer = 0;
            end->reply(t, &answer, sizeof answer);
        }
    }
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return 1;
    }
    WavFileWriter wav(SAMPLE_RATE, 2);
    if (!wav.open(options.wavPath)) {
        std::fprintf(stderr, "audiosvc: cannot create %s\n", options.wavPath.c_str());
        return 1;
    }
    FILE* controlLog = nullptr;
    if (!options.controlLogPath.empty()) {
        controlLog = std::fopen(options.controlLogPath.c_str(), "a");
        if (!controlLog) {
            std::fprintf(stderr, "audiosvc: cannot create %s\n", options.controlLogPath.c_str());
            return 1;
        }
    }
    PcmTee tee;
    if (!options.teeCommand.empty() && !tee.start(options.teeCommand)) {
        return 1;
    }
    // After the tee's command has started: it must not inherit the blocked
    // signals.
    StopSignals stop;

    NamedEnd stereo;
    NamedEnd control;
    if (!stereo.publish(STEREO_NAME) || !control.publish(CONTROL_NAME)) {
        std::fprintf(stderr, "audiosvc: cannot serve %s and %s: another process serves them (see the log)\n",
                     STEREO_NAME, CONTROL_NAME);
        return 1;
    }
    std::printf("audiosvc: ready, writing %s\n", options.wavPath.c_str());
    std::fflush(stdout);

    std::thread controlThread(serveControl, control.local, std::cref(options), controlLog, std::ref(stop));
    servePcm(stereo.local, wav, tee, options, stop);
    controlThread.join();

    stereo.withdraw(STEREO_NAME);
    control.withdraw(CONTROL_NAME);
    if (controlLog) {
        std::fclose(controlLog);
    }
    tee.stop();
    if (!wav.close()) {
        std::fprintf(stderr, "audiosvc: cannot write the header of %s\n", options.wavPath.c_str());
        return 1;
    }
    std::printf("audiosvc: %llu bytes of PCM written\n", static_cast<unsigned long long>(wav.getDataBytes()));
    return 0;
}
