// appcore: the media application's core on task doubles. Registers the
// device tasks' connection pairs (but that of a --missing device), puts a
// task double on each task end, starts MediaApplication and runs its main
// loop for a while, printing every command a double gets, the health of the
// eight connections whenever it changes, and at the end how long ago the
// watchdog was refreshed. Log lines go to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/media/app/DeviceConnection.h"
#include "app/media/app/MediaApplication.h"
#include "common/dispatch/TransmissionController.h"
#include "common/ipc/RpcBuffer.h"
#include "common/system/Clock.h"
#include "tools/common/Help.h"
#include "tools/common/NumberOption.h"
#include "tools/taskdouble/CommandPrinter.h"
#include "tools/taskdouble/FakeTask.h"

namespace {

using qrn::halden2::media::app::DeviceConnection;
using qrn::halden2::media::app::MediaApplication;
using qrn::halden2::media::common::Message;
using qrn::tools::FakeTask;

const char USAGE[] =
    "usage: appcore [--seconds S] [--missing DEV]... [--refuse DEV]... [--poll MS] [--factory-reset FLAGS]\n"
    "               [--reset-reply DEV=N]... [--post DEV@MS=KIND,MEDIUM,VALUE,VALUE2]...\n"
    "  DEV: cd aux sd1 sd2 bt usb1 usb2 net\n"
    "  Runs the media application's core on task doubles for S seconds (8) and prints\n"
    "  'MS task DEV send|call COMMAND | HEX' for every command a double gets,\n"
    "  'MS health cd=H ... net=H' at start and on every change, and at the end\n"
    "  'watchdog refreshed MS ms ago'.\n"
    "  --missing DEV       no connection pair for DEV (its connection is Away)\n"
    "  --refuse DEV        DEV's double refuses every call\n"
    "  --poll MS           every MS ms c_QueryModes {106, 0} on each connection\n"
    "  --factory-reset F   factory reset with flags F at 1000 ms\n"
    "  --reset-reply DEV=N DEV's double answers c_DeleteDatabases with N (default 0)\n"
    "  --post DEV@MS=K,M,V,V2  DEV's double posts the message {K, M, V, V2} at MS ms\n";

const uint32_t FACTORY_RESET_AT_MS = 1000;
// The devices in connection order (device ids 1..8), as the health line lists them.
const char* const BY_ID[] = {"cd", "aux", "sd1", "sd2", "bt", "usb1", "usb2", "net"};

struct Post {
    std::string device;
    uint32_t atMs;
    Message message;
    bool done = false;
};

struct Options {
    uint32_t seconds = 8;
    std::set<std::string> missing;
    std::set<std::string> refuse;
    uint32_t pollMs = 0;
    bool factoryReset = false;
    uint32_t factoryFlags = 0;
    std::map<std::string, int32_t> resetReplies;
    std::vector<Post> posts;
};

bool isDevice(const std::string& name)
{
    return FakeTask::deviceId(name) != 0;
}

bool parseInt(const std::string& text, int32_t& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

// DEV@MS=KIND,MEDIUM,VALUE,VALUE2
bool parsePost(const std::string& text, Post& post)
{
    const size_t at = text.find('@');
    const size_t equals = text.find('=', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || equals == std::string::npos) {
        return false;
    }
    post.device = text.substr(0, at);
    if (!isDevice(post.device) ||
        !qrn::tools::parseNumberOption(text.substr(at + 1, equals - at - 1).c_str(), 0, 86400000, post.atMs)) {
        return false;
    }
    int32_t fields[4];
    size_t start = equals + 1;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',', start);
        const bool last = i == 3;
        if (last != (comma == std::string::npos)) {
            return false;
        }
        if (!parseInt(text.substr(start, last ? std::string::npos : comma - start), fields[i])) {
            return false;
        }
        start = comma + 1;
    }
    post.message = Message{fields[0], fields[1], fields[2], fields[3]};
    return true;
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--seconds") {
            if (!qrn::tools::parseNumberOption(value.c_str(), 1, 3600, options.seconds)) {
                return false;
            }
        } else if (option == "--missing" || option == "--refuse") {
            if (!isDevice(value)) {
                return false;
            }
            (option == "--missing" ? options.missing : options.refuse).insert(value);
        } else if (option == "--poll") {
            if (!qrn::tools::parseNumberOption(value.c_str(), 1, 3600000, options.pollMs)) {
                return false;
            }
        } else if (option == "--factory-reset") {
            if (!qrn::tools::parseNumberOption(value.c_str(), 0, 0x7FFFFFFF, options.factoryFlags)) {
                return false;
            }
            options.factoryReset = true;
        } else if (option == "--reset-reply") {
            const size_t equals = value.find('=');
            int32_t reply = 0;
            if (equals == std::string::npos || !isDevice(value.substr(0, equals)) ||
                !parseInt(value.substr(equals + 1), reply)) {
                return false;
            }
            options.resetReplies[value.substr(0, equals)] = reply;
        } else if (option == "--post") {
            Post post;
            if (!parsePost(value, post)) {
                return false;
            }
            options.posts.push_back(post);
        } else {
            return false;
        }
    }
    // Every double named must exist.
    for (const std::string& device : options.refuse) {
        if (options.missing.count(device)) {
            return false;
        }
    }
    for (const auto& reply : options.resetReplies) {
        if (options.missing.count(reply.first)) {
            return false;
        }
    }
    for (const Post& post : options.posts) {
        if (options.missing.count(post.device)) {
            return false;
        }
    }
    return true;
}

class Run {
public:
    explicit Run(const Options& options) : m_Options(options), m_Start(now()) {}

    int execute();

private:
    static uint32_t now() { return qrn::common::system::Clock::getTickCounter(); }
    uint32_t elapsed() const { return now() - m_Start; }
    void printLine(const std::string& line);
    void makeDoubles();
    void printCommand(const std::string& device, const FakeTask::Command& command);
    void printHealthOnChange();
    void poll();
    void runDueEvents(uint32_t& nextPoll, bool& resetDone);

    const Options& m_Options;
    const uint32_t m_Start;
    std::mutex m_PrintMutex;
    std::map<std::string, std::unique_ptr<FakeTask>> m_Doubles;
    std::unique_ptr<MediaApplication> m_App;
    std::string m_LastHealth;
    std::vector<Post> m_Posts;
};

void Run::printLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_PrintMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Run::printCommand(const std::string& device, const FakeTask::Command& command)
{
    const uint8_t* bytes = command.bytes.data();
    const size_t size = command.bytes.size();
    printLine(std::to_string(command.tick - m_Start) + " task " + device + (command.call ? " call " : " send ") +
              qrn::tools::CommandPrinter::print(bytes, size) + " | " + qrn::tools::CommandPrinter::hex(bytes, size));
}

void Run::makeDoubles()
{
    for (const std::string& device : FakeTask::deviceNames()) {
        if (m_Options.missing.count(device)) {
            continue;
        }
        auto task = std::make_unique<FakeTask>(device);
        auto reply = m_Options.resetReplies.find(device);
        task->answerInt(12, reply == m_Options.resetReplies.end() ? 0 : reply->second);
        task->refuseAll(m_Options.refuse.count(device) != 0);
        FakeTask* raw = task.get();
        task->onCommand = [this, raw](const FakeTask::Command& command) { printCommand(raw->device(), command); };
        task->start();
        m_Doubles[device] = std::move(task);
    }
}

void Run::printHealthOnChange()
{
    std::string health;
    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        for (int32_t id = 1; id <= 8; ++id) {
            health += std::string(" ") + BY_ID[id - 1] + "=" +
                      qrn::halden2::media::app::healthName(m_App->getDeviceConnection(id)->getHealth());
        }
    }
    if (health != m_LastHealth) {
        m_LastHealth = health;
        printLine(std::to_string(elapsed()) + " health" + health);
    }
}

void Run::poll()
{
    qrn::common::system::MutexGuard guard(m_App->getMutex());
    for (int32_t id = 1; id <= 8; ++id) {
        qrn::common::ipc::RpcBuffer command(8);
        command.storeInt(106);
        command.storeInt(0);
        qrn::common::ipc::RpcBuffer reply;
        m_App->getDeviceConnection(id)->call(command, reply);
    }
}

void Run::runDueEvents(uint32_t& nextPoll, bool& resetDone)
{
    const uint32_t at = elapsed();
    if (m_Options.pollMs != 0 && at >= nextPoll) {
        poll();
        nextPoll += m_Options.pollMs;
    }
    if (m_Options.factoryReset && !resetDone && at >= FACTORY_RESET_AT_MS) {
        resetDone = true;
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        m_App->factoryReset(static_cast<int32_t>(m_Options.factoryFlags));
    }
    for (Post& post : m_Posts) {
        if (!post.done && at >= post.atMs) {
            post.done = true;
            m_Doubles.at(post.device)->post(post.message);
        }
    }
}

int Run::execute()
{
    m_Posts = m_Options.posts;
    makeDoubles();
    m_App = std::make_unique<MediaApplication>(nullptr, nullptr, 0);
    m_App->start();
    printHealthOnChange();
    const uint32_t endMs = m_Options.seconds * 1000;
    uint32_t nextPoll = m_Options.pollMs;
    bool resetDone = false;
    while (elapsed() < endMs) {
        qrn::common::dispatch::TransmissionController::waitForTransmission(10);
        runDueEvents(nextPoll, resetDone);
        printHealthOnChange();
    }
    uint32_t refreshed = 0;
    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        refreshed = now() - m_App->getLastWatchDogRefresh();
    }
    printLine("watchdog refreshed " + std::to_string(refreshed) + " ms ago");
    m_App.reset();
    m_Doubles.clear();
    return 0;
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    try {
        Run run(options);
        return run.execute();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "appcore: %s\n", e.what());
        return 1;
    }
}
