// Plays a folder through the file-system player, the way a device task and
// the application drive it: the folder is read as a medium, activated, and
// K tracks are played in the player's order for the play mode through the
// real decoder thread into the audio-service stand-in "audiosvc", which
// writes OUT.wav. Every message of the player is printed as it arrives.
//
//   fsplay FOLDER OUT.wav [--mode N] [--tracks K]
//
// Modes: 0 repeat medium (default), 2 repeat folder, 3 repeat tree, 4 repeat
// track, 16 mix medium, 18 mix folder, 19 mix tree. A track counts as played
// when its audio started and it did not fail; the exit status is 0 when K
// tracks played, 1 when fewer did (a folder of unplayable files plays none).
// Without QRN_ROOT the run uses a temporary folder in $TMPDIR (or /tmp) and
// removes it at exit.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "common/ipc/Ipc.h"
#include "common/utils/Paths.h"
#include "tools/fsplay/FSPlayerHarness.h"
#include "tools/common/Help.h"
#include "tools/common/ToolEnvironment.h"

extern char** environ;

using qrn::halden2::media::common::FSPlayerHarness;
using qrn::halden2::media::common::Message;

namespace {

const int32_t CMD_STOP = 3;
const int32_t CMD_SET_MODE = 5;
const int32_t CMD_PLAY_LEFT_MOST = 15;
const uint32_t TRACK_TIMEOUT_MS = 120000;

pid_t startAudioService(const char* self, const std::string& wav)
{
    std::string dir = self;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    std::string tool = dir + "/audiosvc";
    std::string wavArg = wav;
    char option[] = "--wav";
    char* argv[] = {&tool[0], option, &wavArg[0], nullptr};
    pid_t pid = -1;
    return ::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

qrn::common::ipc::Object* waitForSink()
{
    for (int i = 0; i < 500; ++i) {
        if (qrn::common::ipc::Object* sink = qrn::common::ipc::getNamedObject("qrn.audio.svc.stereo.user"))
            return sink;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

// Plays `tracks` tracks; 0 when they all played and the last one ended.
int play(const std::string& folder, qrn::common::ipc::Object* sink, int mode, int tracks)
{
    FSPlayerHarness harness("qrn.halden2.media.FsPlay", sink);
    int played = 0;
    // The track sent last started its audio and has not failed.
    bool audio = false;
    bool done = false;
    harness.onMessage = [&](const Message& m) {
        std::printf("message %d %d %d %d\n", m.kind, m.index, m.value, m.value2);
        std::fflush(stdout);
        if (done)
            return;
        if (m.kind == 10) {
            played += audio ? 1 : 0;
            audio = false;
            if (played >= tracks) {
                harness.command(CMD_STOP, {0, 0});
                done = true;
            }
        } else if (m.kind == 18) {
            audio = true;
        } else if (m.kind == 17) {
            audio = false;
        } else if (m.kind == 40) {
            done = true;
        }
    };
    harness.setLanguage("en_GB");
    harness.uncork();
    harness.insert(folder);
    if (!harness.player().isAnyPartitionReady()) {
        std::fprintf(stderr, "fsplay: %s holds nothing to play\n", folder.c_str());
        return 1;
    }
    if (mode != 0)
        harness.command(CMD_SET_MODE, {0, mode});
    harness.command(CMD_PLAY_LEFT_MOST, {0});
    harness.runUntil([&] { return done; }, TRACK_TIMEOUT_MS * static_cast<uint32_t>(tracks));
    harness.runFor(200);
    harness.eject();
    if (played < tracks) {
        std::fprintf(stderr, "fsplay: %d of %d tracks played\n", played, tracks);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: fsplay FOLDER OUT.wav [--mode N] [--tracks K]\n";
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    std::string plain[2];
    int count = 0;
    int mode = 0;
    int tracks = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mode" && i + 1 < argc)
            mode = std::atoi(argv[++i]);
        else if (a == "--tracks" && i + 1 < argc)
            tracks = std::atoi(argv[++i]);
        else if (a.compare(0, 2, "--") != 0 && count < 2)
            plain[count++] = a;
        else
            count = 3;
    }
    const bool modeOk = mode == 0 || mode == 2 || mode == 3 || mode == 4 || mode == 16 || mode == 18 || mode == 19;
    if (count != 2 || !modeOk || tracks < 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    const qrn::tools::TemporaryRoot root("fsplay");
    if (!qrn::tools::setUpIcuData())
        std::fprintf(stderr, "fsplay: no ICU data (is icupkg installed?); names sort by bytes\n");
    const pid_t service = startAudioService(argv[0], plain[1]);
    qrn::common::ipc::Object* sink = service > 0 ? waitForSink() : nullptr;
    if (sink == nullptr) {
        std::fprintf(stderr, "fsplay: the audio-service stand-in did not start\n");
        if (service > 0)
            ::kill(service, SIGTERM);
        return 1;
    }
    const int result = play(plain[0], sink, mode, tracks);
    int status = 0;
    ::kill(service, SIGTERM);
    ::waitpid(service, &status, 0);
    return result;
}
