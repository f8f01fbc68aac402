#include "tools/devtask/BluetoothRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>

#include "app/media/bluetooth/BtTask.h"
#include "communication/ICommunicationClient.h"
#include "tools/common/ToolRun.h"
#include "tools/devtask/StepRunner.h"
#include "tools/devtask/TaskApp.h"

namespace qrn { namespace tools { namespace devtask {

namespace {

const char* const OWN_MANAGER = "qnx://local/qrn.communication.commgr";
const int READY_MS = 20000;
const uint32_t INSERTED_MS = 10000;
const uint32_t EJECTED_MS = 5000;
const int32_t KIND_EJECTED = 4;
const uint32_t SETTLE_MS = 300;

// A stand-in process with its input and output on pipes, ended with SIGTERM.
class Peer {
public:
    // Works after a start that failed halfway, since only what was set is released. The output
    // pipe stays open until the process has been reaped, so that a last line it writes does not
    // meet a closed pipe.
    ~Peer()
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

    // Starts the sibling program and waits for its line `ready`.
    bool start(const char* self, const std::string& name, const std::vector<std::string>& args, const std::string& ready)
    {
        // Close-on-exec keeps the ends held here out of programs started later; otherwise the
        // service would inherit the manager's pipes and hold them open.
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            return false;
        }
        // The child gets the read end of one pipe and the write end of the other. Our copies of
        // these two are closed next, so that a child that dies gives end of file in waitForLine
        // instead of a wait for the full time.
        m_Pid = startSibling(self, name, args, input[0], output[1]);
        ::close(input[0]);
        ::close(output[1]);
        m_In = input[1];
        m_Out = output[0];
        return m_Pid > 0 && waitForLine(ready);
    }
    int in() const { return m_In; }
    int out() const { return m_Out; }

private:
    // Reads byte by byte, so that nothing after the line is taken away from
    // the step runner.
    bool waitForLine(const std::string& wanted)
    {
        // The deadline covers all lines together. Polling in slices of 100 ms lets the loop look
        // at the clock even when the process stays silent.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(READY_MS);
        std::string line;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p = {m_Out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char c;
            // Zero bytes means that the process closed its output, so the wanted line can no
            // longer come.
            if (::read(m_Out, &c, 1) != 1) {
                return false;
            }
            if (c != '\n') {
                line += c;
            } else if (line == wanted) {
                return true;
            } else {
                line.clear();
            }
        }
        return false;
    }

    pid_t m_Pid = -1;
    int m_In = -1;
    int m_Out = -1;
};

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// The first failing step ends the run, so a failed "play" leaves "stop" unsent; the disconnect in
// runBluetooth still follows.
int defaultRun(StepRunner& runner)
{
    for (const char* step : {"list 0", "play", "call 100 0 1", "skip 1", "stop"}) {
        const int result = runner.runStep(step);
        if (result != StepRunner::EXIT_OK) {
            return result;
        }
    }
    return StepRunner::EXIT_OK;
}

}

int runBluetooth(const char* self, const BluetoothOptions& options, const std::atomic<bool>& stop)
{
    // Declared before `service` so that it is ended after it: the service keeps its manager until
    // it has gone itself.
    Peer manager;
    std::string address = options.commgr;
    if (address.empty()) {
        if (!manager.start(self, "qrn-commgr", {"--tcp", "off"}, "qrn-commgr: ready")) {
            std::fprintf(stderr, "devtask: the communication manager did not start\n");
            return 1;
        }
        address = OWN_MANAGER;
        try {
            communication::ICommunicationClient::getInstance()->connect("MEDIA", address.c_str(), false);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "devtask: no communication manager at %s: %s\n", address.c_str(), e.what());
            return 1;
        }
    }
    std::vector<std::string> args = {"--address", address};
    // The text is cut at white space and quotes have no meaning, so an option value cannot contain
    // a blank.
    for (const std::string& w : words(options.peer)) {
        args.push_back(w);
    }
    Peer service;
    if (!service.start(self, "qrn-btsvc", args, "qrn-btsvc: ready")) {
        std::fprintf(stderr, "devtask: the Bluetooth service stand-in did not start\n");
        return 1;
    }
    int result;
    {
        // The application side comes first because the task is given its object name, and the
        // runner sets its callbacks before the task starts, so that they are there for the first
        // message.
        TaskApp app("bt", nullptr);
        StepRunner runner(app, stop, service.in(), service.out());
        std::unique_ptr<halden2::media::bluetooth::BtTask> task(
            new halden2::media::bluetooth::BtTask(app.taskObjectName()));
        task->start();
        runner.greet();
        result = runner.awaitInserted(INSERTED_MS);
        if (result == StepRunner::EXIT_OK) {
            result = options.steps.empty() ? defaultRun(runner) : runner.runSteps(options.steps);
        }
        // The phone goes away at the end, once the task has handled every
        // command (a call after them) and the service has had its requests:
        // the task reports it ejected.
        app.callInts(108, {0});
        app.runFor(SETTLE_MS);
        // Taken before the disconnect: an Ejected message that arrives at once is still found,
        // while one from an earlier step does not count.
        const size_t from = app.messages().size();
        runner.runStep("peer disconnect");
        // A failure from the steps keeps its own code; the time-out replaces only a good result.
        if (app.waitForMessage(KIND_EJECTED, from, EJECTED_MS) < 0 && result == StepRunner::EXIT_OK) {
            std::fprintf(stderr, "devtask: no Ejected message after the disconnect\n");
            result = StepRunner::EXIT_TIMEOUT;
        }
        app.runFor(100);
        task.reset();
    }
    return result;
}

}}}
