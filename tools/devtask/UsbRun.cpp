/*
 * Runs a USB port's task in this process on mounted sources or a played Apple device and turns the
 * outcome into an exit status. runUsb() parses the arguments and picks runDisk() or runApple();
 * each starts the helpers it needs, builds the TaskApp and packs the report that announces the
 * device. Both then hand over to runTask(), which builds the task, sends the report and runs the
 * steps. Clean-up rests on scope: what is declared later ends first, so the helpers outlive the
 * task and the application's side.
 */
#include "tools/devtask/UsbRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/media/common/database/Database.h"
#include "app/media/usb/UsbTask.h"
#include "common/utils/Paths.h"
#include "communication/ICommunicationClient.h"
#include "lib/media/database/Manager.h"
#include "tools/common/AudioServiceChild.h"
#include "tools/common/ToolRun.h"
#include "tools/devtask/SourceMount.h"
#include "tools/devtask/StepRunner.h"
#include "tools/devtask/TaskApp.h"

namespace qrn { namespace tools { namespace devtask {

const char* const USB_USAGE =
    "       devtask usb SOURCE [SOURCE2] --wav OUT.wav [--port 1|2] [--zune NAME] [--failed] [options]\n"
    "       devtask apple [--port 1|2] [--handle N] [--commgr ADDR] [--peer 'OPTIONS'] [options]\n";

namespace {

const uint8_t MAX_OPEN_DATABASES = 6;
const char* const LOCAL_COMMGR = "qnx://local/qrn.communication.commgr";
const int32_t C_MEDIUM_ADDED = 9;
const int32_t C_USB_DEVICE_ADDED = 17;
const int PEER_READY_MS = 20000;

struct UsbOptions {
    std::string kind;
    std::vector<std::string> sources;
    std::string wav;
    int port = 1;
    bool zune = false;
    std::string zuneName;
    bool failed = false;
    int handle = 1;
    std::string commgr;
    std::string peer;
    int mode = 0;
    int tracks = 1;
    std::vector<std::string> steps;
};

// Reads argv[1] unchecked, so isUsbMode() must have held. An option that needs a value but comes
// last falls through to the final branch and fails the parse. Numbers go through atoi: "--port x"
// becomes 0, which the range check refuses.
bool parse(int argc, char** argv, UsbOptions& o)
{
    o.kind = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--wav" && more) {
            o.wav = argv[++i];
        } else if (a == "--port" && more) {
            o.port = std::atoi(argv[++i]);
        } else if (a == "--zune" && more) {
            o.zune = true;
            o.zuneName = argv[++i];
        } else if (a == "--failed") {
            o.failed = true;
        } else if (a == "--handle" && more) {
            o.handle = std::atoi(argv[++i]);
        } else if (a == "--commgr" && more) {
            o.commgr = argv[++i];
        } else if (a == "--peer" && more) {
            o.peer = argv[++i];
        } else if (a == "--mode" && more) {
            o.mode = std::atoi(argv[++i]);
        } else if (a == "--tracks" && more) {
            o.tracks = std::atoi(argv[++i]);
        } else if (a == "--do" && more) {
            o.steps.push_back(argv[++i]);
        } else if (a.compare(0, 2, "--") != 0 && o.kind == "usb") {
            o.sources.push_back(a);
        } else {
            return false;
        }
    }
    const bool portOk = (o.port == 1 || o.port == 2) && o.tracks >= 1;
    if (o.kind == "apple") {
        return portOk && o.sources.empty();
    }
    // A third path shows that the task keeps two.
    const size_t most = o.zune ? 1 : 3;
    // Without --failed, one to three sources pass, or exactly one with --zune; with --failed there
    // must be none.
    const bool sourcesOk = o.failed ? o.sources.empty() : !o.sources.empty() && o.sources.size() <= most;
    return portOk && sourcesOk && !o.wav.empty();
}

// A stand-in process with its input and output on pipes; ended with SIGTERM.
class PeerProcess {
public:
    // When a pipe cannot be made, m_Pid stays -1 and awaitLine() fails at once, so callers need no
    // separate check.
    PeerProcess(const char* self, const std::string& name, const std::vector<std::string>& arguments)
    {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        // The child's ends are closed here after the start: while this process held the write end
        // of the output, a read would not see that the child had ended.
        m_Pid = qrn::tools::startSibling(self, name, arguments, input[0], output[1]);
        ::close(input[0]);
        ::close(output[1]);
        m_In = input[1];
        m_Out = output[0];
    }
    // The child is told to end and then waited for, which leaves no zombie. The output stays open
    // until it is gone, so its last lines do not hit a closed pipe.
    ~PeerProcess()
    {
        if (m_In >= 0) {
            ::close(m_In);
        }
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
        }
        if (m_Out >= 0) {
            ::close(m_Out);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Reads the output up to a line that holds `text`; false when it ended
    // or the time ran out first.
    bool awaitLine(const std::string& text, int timeoutMs)
    {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_Pid > 0 && std::chrono::steady_clock::now() < until) {
            struct pollfd p = {m_Out, POLLIN, 0};
            // Waits in slices of 100 ms, so that the deadline is checked even when the child
            // prints nothing.
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char c;
            // One byte at a time, so that nothing after the matching line is taken: the rest stays
            // in the pipe for the reader of out().
            if (::read(m_Out, &c, 1) != 1) {
                return false;
            }
            if (c != '\n') {
                line += c;
            } else if (line.find(text) != std::string::npos) {
                return true;
            } else {
                line.clear();
            }
        }
        return false;
    }
    int in() const { return m_In; }
    int out() const { return m_Out; }

private:
    pid_t m_Pid = -1;
    int m_In = -1;
    int m_Out = -1;
};

// Splits at white space only and gives quotes no meaning: --name "a b" becomes three words. Empty
// text gives an empty list.
std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> list;
    std::string w;
    while (in >> w) {
        list.push_back(w);
    }
    return list;
}

// `app` must exist first, since the task is given the name of its end, "qrn.media.usb1.task" for
// port 1.
int runTask(const UsbOptions& o, TaskApp& app, StepRunner& runner, const qrn::common::ipc::RpcBuffer& report,
            int32_t reportId)
{
    using qrn::common::utils::Paths;
    Paths::makeDirectories(Paths::resolve(Paths::MEDIA));
    qrn::media::database::Manager databases(Paths::resolve(Paths::MEDIA),
                                            qrn::halden2::media::common::database::Database::Settings,
                                            MAX_OPEN_DATABASES);
    std::unique_ptr<qrn::halden2::media::usb::UsbTask> task(
        new qrn::halden2::media::usb::UsbTask("qrn.media.usb" + std::to_string(o.port), app.taskObjectName(),
                                              &databases));
    task->start();
    runner.greet();
    app.send(reportId, report);
    int result = runner.awaitInserted(30000);
    if (result == StepRunner::EXIT_OK) {
        std::vector<std::string> steps = o.steps;
        // The report of a failed device lists no paths, so the default run would have nothing to
        // play; ejecting is the whole run.
        if (steps.empty() && o.failed) {
            steps.push_back("eject");
        }
        result = steps.empty() ? runner.defaultRun(o.mode, o.tracks) : runner.runSteps(steps);
    }
    app.runFor(50);
    // Ended while `app` and the databases it was given still stand, and after the 50 ms in which
    // its last messages are taken.
    task.reset();
    return result;
}

int runDisk(const UsbOptions& o, const char* self, const std::atomic<bool>& stop)
{
    qrn::tools::AudioServiceChild audio(self, o.wav);
    qrn::common::ipc::Object* sink = audio.takeSink();
    if (sink == nullptr) {
        std::fprintf(stderr, "devtask: the audio-service stand-in did not start\n");
        return 1;
    }
    // Declared before `app`, so that the mounts go only after the decoder thread is joined.
    std::vector<std::unique_ptr<SourceMount>> mounts;
    for (const std::string& source : o.sources) {
        mounts.emplace_back(new SourceMount(source));
        if (!mounts.back()->ok()) {
            std::fprintf(stderr, "devtask: %s\n", mounts.back()->error().c_str());
            return 3;
        }
    }
    TaskApp app("usb" + std::to_string(o.port), sink);
    StepRunner runner(app, stop);
    qrn::common::ipc::RpcBuffer report;
    int32_t id = C_MEDIUM_ADDED;
    if (o.zune) {
        id = C_USB_DEVICE_ADDED;
        // Here 2 leads a name and a path; runApple() sends the same command with 1, a name and a
        // handle.
        report.storeInt(2);
        report.storeString(o.zuneName);
        report.storeString(mounts[0]->path());
    } else {
        // Flags, count, then paths: two sources give {0, 2, path, path}, and --failed gives {0,
        // 0}.
        report.storeInt(0);
        report.storeInt(static_cast<int32_t>(mounts.size()));
        for (const auto& m : mounts) {
            report.storeString(m->path());
        }
    }
    const int result = runTask(o, app, runner, report, id);
    // A stop outranks the result and gives 128 + 15 = 143, also when it was SIGINT that set the
    // flag.
    return stop ? 128 + SIGTERM : result;
}

int runApple(const UsbOptions& o, const char* self, const std::atomic<bool>& stop)
{
    // Stays empty when --commgr names a manager. Declared first so that it ends last, after the
    // driver that was given its address.
    std::unique_ptr<PeerProcess> commgr;
    std::string address = o.commgr;
    if (address.empty()) {
        commgr.reset(new PeerProcess(self, "qrn-commgr", {"--tcp", "off"}));
        if (!commgr->awaitLine("qrn-commgr: ready", PEER_READY_MS)) {
            std::fprintf(stderr, "devtask: the communication manager did not start\n");
            return 1;
        }
        address = LOCAL_COMMGR;
    }
    auto* client = qrn::communication::ICommunicationClient::getInstance();
    try {
        client->connect("MEDIA", address.c_str(), false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devtask: no communication manager at %s: %s\n", address.c_str(), e.what());
        return 1;
    }
    std::vector<std::string> arguments = {"--address", address, "--handle", std::to_string(o.handle)};
    for (const std::string& w : words(o.peer)) {
        arguments.push_back(w);
    }
    PeerProcess driver(self, "qrn-apple", arguments);
    if (!driver.awaitLine("qrn-apple: ready", PEER_READY_MS)) {
        std::fprintf(stderr, "devtask: the Apple-driver stand-in did not start\n");
        return 1;
    }
    // Without a sink the decoder thread gets no audio output, so this mode needs no --wav.
    TaskApp app("usb" + std::to_string(o.port), nullptr);
    StepRunner runner(app, stop, driver.in(), driver.out());
    qrn::common::ipc::RpcBuffer report;
    report.storeInt(1);
    report.storeString("iPod");
    report.storeInt(o.handle);
    const int result = runTask(o, app, runner, report, C_USB_DEVICE_ADDED);
    // The driver's last lines.
    app.runFor(100);
    return stop ? 128 + SIGTERM : result;
}

}

bool isUsbMode(int argc, char** argv)
{
    return argc >= 2 && (std::string(argv[1]) == "usb" || std::string(argv[1]) == "apple");
}

// Returns -1 for bad arguments, before anything is started; main then prints the usage and exits
// with 1.
int runUsb(int argc, char** argv, const std::atomic<bool>& stop)
{
    UsbOptions o;
    if (!parse(argc, argv, o)) {
        return -1;
    }
    return o.kind == "apple" ? runApple(o, argv[0], stop) : runDisk(o, argv[0], stop);
}

}}}
