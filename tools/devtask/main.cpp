// Runs one device task in-process, with the decoder thread and the audio
// service stand-in, and plays the application's side of its connection:
// the sort language "en_GB", background work uncorked, calls that wait up to
// 3000 ms, micro-mutes answered with command 16 after 150 ms. The medium
// comes as the volume manager reports it (c_MediumAdded {flags, 1, path}):
// an image file mounted read-only on a loop device below $QRN_ROOT for the
// run, a folder as it is; a card's player keeps the card's media database
// in $QRN_ROOT/qrn/var/media, as the media process does. After the first
// Inserted message it prints a line per medium and runs the --do steps, or
// else the default run: list 0, mode N, first, K tracks, stop, eject.
//
//   devtask sd SOURCE --wav OUT.wav [--slot 1|2] [--flags N] [options]
//   devtask aux [options]
//   devtask bt [--commgr ADDR] [--peer 'OPTIONS'] [--do STEP]...  (starts qrn-btsvc)
//   devtask cd DISC.cue --wav OUT.wav [options]     (starts qrn-cdm)
//   devtask cd --data SOURCE --wav OUT.wav [options]
//   devtask usb SOURCE [SOURCE2] --wav OUT.wav [--port 1|2] [--zune NAME] [--failed] [options]
//   devtask apple [--port 1|2] [--handle N] [--commgr ADDR] [--peer 'OPTIONS'] [options]
//   options: [--mode N] [--tracks K] [--do STEP]... [--control-log FILE] [--commgr ADDR]
//   cd also: [--speed N] [--load-ms MS], passed to qrn-cdm
//
// --commgr connects the communication client (as "MEDIA"), so that the
// tasks' status reports reach the manager at ADDR.
//
// Exit status: 0 done; 1 fewer tracks played than asked, or a failure to
// start; 2 a wait timed out; 3 the image could not be mounted.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/media/auxin/AuxTask.h"
#include "app/media/cd/CdTask.h"
#include "app/media/common/database/Database.h"
#include "app/media/sd/SdTask.h"
#include "common/ipc/Ipc.h"
#include "common/utils/Paths.h"
#include "communication/ICommunicationClient.h"
#include "lib/media/database/Manager.h"
#include "tools/common/Help.h"
#include "tools/common/ToolRun.h"
#include "tools/devtask/BluetoothRun.h"
#include "tools/devtask/SourceMount.h"
#include "tools/devtask/StepRunner.h"
#include "tools/devtask/TaskApp.h"
#include "tools/devtask/UsbRun.h"

using qrn::tools::devtask::SourceMount;
using qrn::tools::devtask::StepRunner;
using qrn::tools::devtask::TaskApp;

namespace {

// As many open databases as the media process allows.
const uint8_t MAX_OPEN_DATABASES = 6;

const char* const USAGE =
    "usage: devtask sd SOURCE --wav OUT.wav [--slot 1|2] [--flags N] [options]\n"
    "       devtask aux [options]\n"
    "       devtask bt [--commgr ADDR] [--peer 'OPTIONS'] [--do STEP]...\n"
    "       devtask cd DISC.cue --wav OUT.wav [options]\n"
    "       devtask cd --data SOURCE --wav OUT.wav [options]\n"
    "options: [--mode N] [--tracks K] [--do STEP]... [--control-log FILE] [--commgr ADDR]\n"
    "         cd: [--speed N] [--load-ms MS] (the drive stand-in's)\n"
    "steps: play, stop, skip N, mode M, first, eject, position, list SLOT, wait KIND [MS],\n"
    "       sleep MS, peer TEXT, heard N TEXT, call ID ARG... (N, l:N int64, c:N, s:TEXT)\n";

std::atomic<bool> g_Stop{false};

void onSignal(int) { g_Stop = true; }

struct Options {
    std::string kind;
    std::string source;
    bool data = false;
    std::string wav;
    int slot = 1;
    int32_t flags = 0;
    int mode = 0;
    int tracks = 1;
    std::vector<std::string> steps;
    std::string controlLog;
    std::string commgr;
    std::string speed = "1";
    std::string loadMs = "500";
    std::string peer;
};

bool parse(int argc, char** argv, Options& o)
{
    if (argc < 2) {
        return false;
    }
    o.kind = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--wav" && more) {
            o.wav = argv[++i];
        } else if (a == "--slot" && more) {
            o.slot = std::atoi(argv[++i]);
        } else if (a == "--flags" && more) {
            o.flags = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 0));
        } else if (a == "--mode" && more) {
            o.mode = std::atoi(argv[++i]);
        } else if (a == "--tracks" && more) {
            o.tracks = std::atoi(argv[++i]);
        } else if (a == "--do" && more) {
            o.steps.push_back(argv[++i]);
        } else if (a == "--control-log" && more) {
            o.controlLog = argv[++i];
        } else if (a == "--commgr" && more) {
            o.commgr = argv[++i];
        } else if (a == "--speed" && more && o.kind == "cd") {
            o.speed = argv[++i];
        } else if (a == "--load-ms" && more && o.kind == "cd") {
            o.loadMs = argv[++i];
        } else if (a == "--peer" && more && o.kind == "bt") {
            o.peer = argv[++i];
        } else if (a == "--data" && o.kind == "cd") {
            o.data = true;
        } else if (a.compare(0, 2, "--") != 0 && o.source.empty()) {
            o.source = a;
        } else {
            return false;
        }
    }
    if (o.kind == "bt") {
        return o.source.empty();
    }
    if (o.kind == "aux") {
        return o.source.empty();
    }
    const bool slotOk = o.slot == 1 || o.slot == 2;
    return (o.kind == "sd" || o.kind == "cd") && !o.source.empty() && !o.wav.empty() && slotOk && o.tracks >= 1;
}

// A stand-in child process, ended with SIGTERM when the run ends.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    ~Child()
    {
        if (in >= 0) {
            ::close(in);
        }
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (out >= 0) {
            ::close(out);
        }
    }
};

// The drive manager stand-in with its input and output on pipes.
bool startDrive(const char* self, const Options& o, Child& drive)
{
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<std::string> args;
    if (o.data) {
        args = {"--data"};
    } else {
        args = {"--disc", o.source, "--wav", o.wav};
    }
    args.insert(args.end(), {"--speed", o.speed, "--load-ms", o.loadMs});
    drive.pid = qrn::tools::startSibling(self, "qrn-cdm", args, input[0], output[1]);
    ::close(input[0]);
    ::close(output[1]);
    drive.in = input[1];
    drive.out = output[0];
    return drive.pid > 0 && qrn::tools::waitForNamedObject("qrn.media.cdm.app2") != nullptr;
}

// Passes the task's audio-control sequences on to the audio service and
// plays the volume manager for a data disc: the mount request {11} is
// answered with c_MediumAdded for the mounted source. Runs on its own
// thread, so that the task's sends never wait for the application's.
class ControlRelay {
public:
    ControlRelay(TaskApp& app, qrn::common::ipc::Object* service, const std::string& mountPath, int32_t flags)
        : m_App(app), m_Service(service), m_TaskEnd(nullptr), m_Own(nullptr), m_MountPath(mountPath), m_Flags(flags),
          m_Stop(false)
    {
        qrn::common::ipc::createConnectionPair(m_TaskEnd, m_Own);
        m_Thread = std::thread([this] { serve(); });
    }
    ~ControlRelay()
    {
        m_Stop = true;
        m_Thread.join();
        qrn::common::ipc::unlinkObject(m_Own);
        qrn::common::ipc::unlinkObject(m_TaskEnd);
    }
    qrn::common::ipc::Object* taskEnd() const { return m_TaskEnd; }

private:
    void serve()
    {
        uint8_t buffer[256];
        while (!m_Stop) {
            qrn::common::ipc::Transfer t;
            t.init(buffer, sizeof buffer);
            if (!m_Own->receive(t, 100)) {
                continue;
            }
            const uint32_t length = t.getLength();
            qrn::common::ipc::send(m_Service, buffer, length, TaskApp::CALL_TIMEOUT_MS);
            qrn::common::ipc::RpcBuffer b(buffer, sizeof buffer, length);
            if (length == 4 && b.getInt() == 11) {
                qrn::common::ipc::RpcBuffer added;
                added.storeInt(m_Flags);
                added.storeInt(m_MountPath.empty() ? 0 : 1);
                if (!m_MountPath.empty()) {
                    added.storeString(m_MountPath);
                }
                m_App.send(9, added);
            }
        }
    }

    TaskApp& m_App;
    qrn::common::ipc::Object* m_Service;
    qrn::common::ipc::Object* m_TaskEnd;
    qrn::common::ipc::Object* m_Own;
    std::string m_MountPath;
    int32_t m_Flags;
    std::atomic<bool> m_Stop;
    std::thread m_Thread;
};

int play(const Options& o, const char* self)
{
    Child audio;
    // The drive writes an audio disc's WAV; the service's own goes aside.
    const bool ownWav = o.kind == "sd" || o.data;
    std::vector<std::string> audioArgs = {"--wav", ownWav ? o.wav : qrn::common::utils::Paths::root() + "/devtask-audiosvc.wav"};
    if (!o.controlLog.empty()) {
        audioArgs.push_back("--control-log");
        audioArgs.push_back(o.controlLog);
    }
    audio.pid = qrn::tools::startSibling(self, "audiosvc", audioArgs, -1, -1, qrn::tools::SiblingLife::EndsWithTool);
    qrn::common::ipc::Object* sink =
        audio.pid > 0 ? qrn::tools::waitForNamedObject("qrn.audio.svc.stereo.user") : nullptr;
    qrn::common::ipc::Object* control = sink != nullptr ? qrn::tools::waitForNamedObject("qrn.audio.svc.control.user")
                                                        : nullptr;
    if (control == nullptr) {
        std::fprintf(stderr, "devtask: the audio-service stand-in did not start\n");
        return 1;
    }
    std::unique_ptr<SourceMount> mount;
    if (o.kind == "sd" || o.data) {
        mount.reset(new SourceMount(o.source));
        if (!mount->ok()) {
            std::fprintf(stderr, "devtask: %s\n", mount->error().c_str());
            return 3;
        }
    }
    Child drive;
    if (o.kind == "cd" && !startDrive(self, o, drive)) {
        std::fprintf(stderr, "devtask: the drive-manager stand-in did not start\n");
        return 1;
    }
    const std::string device = o.kind == "sd" ? "sd" + std::to_string(o.slot) : o.kind;
    int result = 0;
    {
        // The card's media database below $QRN_ROOT, as the media process keeps it.
        std::unique_ptr<qrn::media::database::Manager> databases;
        TaskApp app(device, sink);
        StepRunner runner(app, g_Stop, drive.in, drive.out);
        std::unique_ptr<ControlRelay> relay;
        std::unique_ptr<qrn::common::system::Thread> task;
        if (o.kind == "sd") {
            using qrn::common::utils::Paths;
            Paths::makeDirectories(Paths::resolve(Paths::MEDIA));
            databases.reset(new qrn::media::database::Manager(
                Paths::resolve(Paths::MEDIA), qrn::halden2::media::common::database::Database::Settings,
                MAX_OPEN_DATABASES));
            auto* card = new qrn::halden2::media::sd::SdTask("qrn.media." + device, app.taskObjectName());
            card->player().setDatabaseManager(databases.get());
            task.reset(card);
        } else if (o.kind == "aux") {
            task.reset(new qrn::halden2::media::auxin::AuxTask(app.taskObjectName()));
        } else {
            relay.reset(new ControlRelay(app, control, mount ? mount->path() : std::string(), o.flags));
            task.reset(new qrn::halden2::media::cd::CdTask("qrn.media.cd", qrn::common::ipc::linkObject(relay->taskEnd()),
                                                           app.taskObjectName()));
        }
        task->start();
        runner.greet();
        if (o.kind == "sd") {
            qrn::common::ipc::RpcBuffer added;
            added.storeInt(o.flags);
            added.storeInt(1);
            added.storeString(mount->path());
            app.send(9, added);
        }
        result = runner.awaitInserted(o.kind == "cd" ? 30000 : 10000);
        if (result == StepRunner::EXIT_OK) {
            result = o.steps.empty() ? runner.defaultRun(o.mode, o.tracks) : runner.runSteps(o.steps);
        }
        app.runFor(50);
        // The task ends first (its worker done, its card gone), then the
        // application's side, the decoder, the mount and the stand-ins.
        task.reset();
        relay.reset();
    }
    return g_Stop ? 128 + SIGTERM : result;
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        std::fputs(qrn::tools::devtask::USB_USAGE, stdout);
        return 0;
    }
    Options o;
    const bool usb = qrn::tools::devtask::isUsbMode(argc, argv);
    if (!usb && !parse(argc, argv, o)) {
        std::fputs(USAGE, stderr);
        std::fputs(qrn::tools::devtask::USB_USAGE, stderr);
        return 1;
    }
    const qrn::tools::TemporaryRoot root("devtask");
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    if (usb) {
        if (!qrn::tools::setUpLanguageData()) {
            std::fprintf(stderr, "devtask: no ICU data (is icupkg installed?); names sort by bytes\n");
        }
        const int result = qrn::tools::devtask::runUsb(argc, argv, g_Stop);
        if (result < 0) {
            std::fputs(USAGE, stderr);
            std::fputs(qrn::tools::devtask::USB_USAGE, stderr);
            return 1;
        }
        return result;
    }
    if (!o.commgr.empty()) {
        try {
            qrn::communication::ICommunicationClient::getInstance()->connect("MEDIA", o.commgr.c_str(), false);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "devtask: no communication manager at %s: %s\n", o.commgr.c_str(), e.what());
            return 1;
        }
    }
    if (!qrn::tools::setUpLanguageData()) {
        std::fprintf(stderr, "devtask: no ICU data (is icupkg installed?); names sort by bytes\n");
    }
    if (o.kind == "bt") {
        return qrn::tools::devtask::runBluetooth(argv[0], {o.commgr, o.peer, o.steps}, g_Stop);
    }
    return play(o, argv[0]);
}
