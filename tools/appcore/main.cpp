// appcore: the media application's core on task doubles. Registers the
// device tasks' connection pairs (but that of a --missing device), puts a
// task double on each task end, starts MediaApplication and runs its main
// loop for a while, printing every command a double gets, the health of the
// eight connections whenever it changes, and at the end how long ago the
// watchdog was refreshed. Log lines go to standard error.
//
// The last-state memory runs against the stand-ins of the persistence
// master, the GPIO server and the vehicle microcontroller's memory, reached
// through the communication manager as "MEDIA": those whose names are served
// under $QRN_ROOT are used, the others are started from the tool's folder
// and stopped at the end. The doubles answer its commands as
// tools/taskdouble/LastStateAnswers says, with --state, --mix and --mode;
// --at runs its requests at a given time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "app/media/app/MediaLSM.h"
#include "common/ipc/Ipc.h"
#include "communication/CommunicationClient.h"
#include "tools/common/ToolRun.h"
#include "tools/peer/ArgText.h"
#include "tools/taskdouble/LastStateAnswers.h"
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

// Goes to standard output with status 0 for a help request, and to standard error with status 2
// when parseOptions refuses the command line.
const char USAGE[] =
    "usage: appcore [--seconds S] [--missing DEV]... [--refuse DEV]... [--poll MS] [--factory-reset FLAGS]\n"
    "               [--reset-reply DEV=N]... [--post DEV@MS=KIND,MEDIUM,VALUE,VALUE2]...\n"
    "               [--clear-lsm] [--state DEV=HEX]... [--mix DEV=FILE]... [--mode DEV=N]... [--at MS ACTION]...\n"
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
    "  --post DEV@MS=K,M,V,V2  DEV's double posts the message {K, M, V, V2} at MS ms\n"
    "  --clear-lsm         the application starts with an empty last state (-clear_lsm)\n"
    "  --state DEV=HEX     DEV's double answers c_SaveState part 0 with these bytes\n"
    "  --mix DEV=FILE      DEV's double gives FILE's bytes as its mix state\n"
    "  --mode DEV=N        DEV's double answers c_QueryCurrentMode with N (0)\n"
    "  --at MS ACTION      at MS ms, under the application mutex: 'active DEV.M' (active\n"
    "                      medium), 'save', 'save-report', 'user U' (internal user U),\n"
    "                      'copy U', 'reset MASK'\n";

const uint32_t FACTORY_RESET_AT_MS = 1000;
// The devices in connection order (device ids 1..8), as the health line lists them.
const char* const BY_ID[] = {"cd", "aux", "sd1", "sd2", "bt", "usb1", "usb2", "net"};

// One --post request. Run works on its own copies, because runDueEvents sets done as it posts the
// message and the options are const there.
struct Post {
    std::string device;
    uint32_t atMs;
    Message message;
    bool done = false;
};

// One --at request. The name decides what the other fields mean: active uses device and value (the
// medium), user and copy take value as the user, reset takes it as the mask, and the two saves
// leave both at their defaults.
struct Action {
    uint32_t atMs = 0;
    std::string name;
    std::string device;
    uint32_t value = 0;
    bool done = false;
};

struct Options {
    uint32_t seconds = 8;
    bool clearLsm = false;
    std::map<std::string, qrn::tools::LastStateScript> lastState;
    std::vector<Action> actions;
    std::set<std::string> missing;
    std::set<std::string> refuse;
    // 0 means no polling; the parser accepts 1 and up, so 0 can only mean that the option was not
    // given.
    uint32_t pollMs = 0;
    // Kept apart from the flags because 0 is a valid flags value and still asks for a reset.
    bool factoryReset = false;
    uint32_t factoryFlags = 0;
    std::map<std::string, int32_t> resetReplies;
    std::vector<Post> posts;
};

bool isDevice(const std::string& name)
{
    return FakeTask::deviceId(name) != 0;
}

// Accepts a whole decimal number with an optional sign and writes value only on success. "12x" is
// refused because strtol stops at the x, so end does not reach the terminator.
bool parseInt(const std::string& text, int32_t& value)
{
    // strtol would take an empty text as 0 with end already on the terminator, which the check
    // below could not tell from a real 0.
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
    // Traced with sd1@1500=7,1,0,0: at is 3 and equals is 8, so the device is the first 3
    // characters and the time the 4 characters from position 4.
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
        // The first three fields must be followed by a comma and the fourth must not, so both
        // 7,1,0 and 7,1,0,0,5 are refused.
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

// --at MS ACTION [ARGUMENT]; `i` ends on the last word taken.
bool parseAction(int argc, char** argv, int& i, Action& action)
{
    if (i + 2 >= argc || !qrn::tools::parseNumberOption(argv[i + 1], 0, 86400000, action.atMs)) {
        return false;
    }
    action.name = argv[i + 2];
    i += 2;
    if (action.name == "save" || action.name == "save-report") {
        return true;
    }
    if (i + 1 >= argc) {
        return false;
    }
    const std::string argument = argv[++i];
    if (action.name == "active") {
        const size_t dot = argument.find('.');
        action.device = argument.substr(0, dot);
        // For cd.1 the device is cd and the value 1. Without a dot substr takes the whole text,
        // and the test on dot comes first so that dot + 1 is not used with npos.
        return dot != std::string::npos && isDevice(action.device) &&
               qrn::tools::parseNumberOption(argument.c_str() + dot + 1, 0, 1, action.value);
    }
    if (action.name == "user" || action.name == "copy") {
        return qrn::tools::parseNumberOption(argument.c_str(), 0, 6, action.value);
    }
    return action.name == "reset" && qrn::tools::parseNumberOption(argument.c_str(), 0, 127, action.value);
}

bool readFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    uint8_t piece[4096];
    size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
        bytes.insert(bytes.end(), piece, piece + got);
    }
    std::fclose(file);
    return true;
}

// --state DEV=HEX, --mix DEV=FILE, --mode DEV=N
bool parseLastState(const std::string& option, const std::string& value, Options& options)
{
    // Splits at the first equals sign, so a --mix file name may itself contain one.
    const size_t equals = value.find('=');
    if (equals == std::string::npos || !isDevice(value.substr(0, equals))) {
        return false;
    }
    qrn::tools::LastStateScript& script = options.lastState[value.substr(0, equals)];
    const std::string argument = value.substr(equals + 1);
    if (option == "--state") {
        script.state.clear();
        return qrn::tools::peer::parseHex(argument, script.state);
    }
    if (option == "--mix") {
        script.mix.clear();
        return readFile(argument, script.mix);
    }
    return parseInt(argument, script.mode);
}

// Walks the words once, with i moved past each value taken. After a false return options may be
// partly filled, and main then uses none of it.
bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--clear-lsm") {
            options.clearLsm = true;
            continue;
        }
        // Handled before the common fetch of one value below, because --at takes two or three
        // words and --clear-lsm takes none.
        if (option == "--at") {
            Action action;
            if (!parseAction(argc, argv, i, action)) {
                return false;
            }
            options.actions.push_back(action);
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--state" || option == "--mix" || option == "--mode") {
            if (!parseLastState(option, value, options)) {
                return false;
            }
        } else if (option == "--seconds") {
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
        // These checks wait until every word is read, since --missing may come after the --refuse,
        // --reset-reply or --post that names the same device.
        if (options.missing.count(device)) {
            return false;
        }
    }
    for (const auto& reply : options.resetReplies) {
        if (options.missing.count(reply.first)) {
            return false;
        }
    }
    // runDueEvents looks the double up with at(), which throws for a device that has none.
    for (const Post& post : options.posts) {
        if (options.missing.count(post.device)) {
            return false;
        }
    }
    return true;
}

// The stand-ins the last-state memory talks to, by program, the name each
// serves and its arguments; the manager first (local only, so that runs side
// by side do not share a port), as the others connect to it.
struct StandIn {
    const char* program;
    const char* name;
    std::vector<std::string> arguments;
};
const StandIn STAND_INS[] = {{"qrn-commgr", "qrn.communication.commgr", {"--tcp", "off"}},
                             {"qrn-persmaster", "qrn.persmaster.tx", {}},
                             {"qrn-gpio", "qrn.halden2.main.gpio", {}},
                             {"qrn-carcom", "qrn.carcom.ucmemory", {}}};
const int STAND_IN_WAIT_MS = 10000;

// Starts the stand-ins not yet served and stops those it started.
class StandIns {
public:
    ~StandIns()
    {
        // Stops them in reverse order, so that a manager started here goes last, after those that
        // connect to it. waitpid collects each child, without a time limit, before the next one is
        // signalled.
        for (auto it = m_Started.rbegin(); it != m_Started.rend(); ++it) {
            ::kill(*it, SIGTERM);
            int status = 0;
            ::waitpid(*it, &status, 0);
        }
    }

    bool start(const char* self)
    {
        const int quiet = ::open("/dev/null", O_WRONLY);
        bool ok = true;
        for (const StandIn& standIn : STAND_INS) {
            // Only the question whether the name is served matters here, so the reference obtained
            // is given back at once with unlinkObject.
            qrn::common::ipc::Object* served = qrn::common::ipc::getNamedObject(standIn.name);
            if (served != nullptr) {
                qrn::common::ipc::unlinkObject(served);
                continue;
            }
            const pid_t pid = qrn::tools::startSibling(self, standIn.program, standIn.arguments, -1, quiet);
            // Noted before the wait, so that a program that runs but does not serve its name in
            // time is still stopped by the destructor.
            if (pid > 0) {
                m_Started.push_back(pid);
            }
            served = pid > 0 ? qrn::tools::waitForNamedObject(standIn.name, STAND_IN_WAIT_MS) : nullptr;
            if (served == nullptr) {
                std::fprintf(stderr, "appcore: %s did not start\n", standIn.program);
                ok = false;
                break;
            }
            qrn::common::ipc::unlinkObject(served);
        }
        if (quiet >= 0) {
            ::close(quiet);
        }
        return ok;
    }

private:
    std::vector<pid_t> m_Started;
};

// One timed run of the application. Member order matters when an exception skips the end of
// execute(): members are destroyed from the last to the first, so m_App goes before m_Doubles, and
// the print mutex that the doubles' callbacks lock goes after both.
class Run {
public:
    explicit Run(const Options& options) : m_Options(options), m_Start(now()) {}

    int execute();

private:
    static uint32_t now() { return qrn::common::system::Clock::getTickCounter(); }
    // Unsigned subtraction stays right when the 32-bit tick counter wraps: a start at 4294967000
    // and a now of 200 give 496.
    uint32_t elapsed() const { return now() - m_Start; }
    void printLine(const std::string& line);
    void makeDoubles();
    void printCommand(const std::string& device, const FakeTask::Command& command);
    void printHealthOnChange();
    void poll();
    void runDueEvents(uint32_t& nextPoll, bool& resetDone);
    void runAction(const Action& action);

    const Options& m_Options;
    const uint32_t m_Start;
    std::mutex m_PrintMutex;
    std::map<std::string, std::unique_ptr<FakeTask>> m_Doubles;
    std::unique_ptr<MediaApplication> m_App;
    std::string m_LastHealth;
    std::vector<Post> m_Posts;
    std::vector<Action> m_Actions;
};

void Run::printLine(const std::string& line)
{
    // Commands are printed from the doubles' callbacks and health from the main loop; the lock
    // keeps text, newline and flush of one line together.
    std::lock_guard<std::mutex> lock(m_PrintMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Run::printCommand(const std::string& device, const FakeTask::Command& command)
{
    const uint8_t* bytes = command.bytes.data();
    const size_t size = command.bytes.size();
    // Uses the tick stored in the command, not the time of printing, so the times of neighbouring
    // lines may run slightly backwards.
    printLine(std::to_string(command.tick - m_Start) + " task " + device + (command.call ? " call " : " send ") +
              qrn::tools::CommandPrinter::print(bytes, size) + " | " + qrn::tools::CommandPrinter::hex(bytes, size));
}

// Builds one double for each device that is not --missing. What a double answers with is set
// before start(), so that its first command already finds the answers, the refusal and the
// callback in place.
void Run::makeDoubles()
{
    for (const std::string& device : FakeTask::deviceNames()) {
        if (m_Options.missing.count(device)) {
            continue;
        }
        auto task = std::make_unique<FakeTask>(device);
        auto reply = m_Options.resetReplies.find(device);
        task->answerInt(12, reply == m_Options.resetReplies.end() ? 0 : reply->second);
        auto script = m_Options.lastState.find(device);
        qrn::tools::answerLastState(*task, script == m_Options.lastState.end() ? qrn::tools::LastStateScript()
                                                                               : script->second);
        task->refuseAll(m_Options.refuse.count(device) != 0);
        // The callback needs the double after task has been moved into the map. Moving a
        // unique_ptr leaves the object at its address, so the raw pointer stays valid as long as
        // the double lives.
        FakeTask* raw = task.get();
        task->onCommand = [this, raw](const FakeTask::Command& command) { printCommand(raw->device(), command); };
        task->start();
        m_Doubles[device] = std::move(task);
    }
}

// Joins the eight states into one text and compares it with the last one printed. m_LastHealth
// starts empty, so the first call prints in any case.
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

// Holds the application mutex over all eight calls, so a double that is slow to answer delays
// whatever else needs it. The replies are not looked at.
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
    // Read once, so that everything in this pass is judged against the same time, even if the poll
    // takes long.
    const uint32_t at = elapsed();
    if (m_Options.pollMs != 0 && at >= nextPoll) {
        poll();
        // Moves on by the period and not from the current time, so missed polls are made up one
        // per pass: with --poll 100 and a first pass at 350 ms, three quick passes in a row poll
        // before nextPoll reaches 400.
        nextPoll += m_Options.pollMs;
    }
    if (m_Options.factoryReset && !resetDone && at >= FACTORY_RESET_AT_MS) {
        resetDone = true;
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        m_App->factoryReset(static_cast<int32_t>(m_Options.factoryFlags));
    }
    // Posts and actions each run in command-line order within a pass, so when two come due
    // together the order given counts, not their times. All due posts go before the due actions.
    for (Post& post : m_Posts) {
        if (!post.done && at >= post.atMs) {
            post.done = true;
            m_Doubles.at(post.device)->post(post.message);
        }
    }
    for (Action& action : m_Actions) {
        if (!action.done && at >= action.atMs) {
            action.done = true;
            runAction(action);
        }
    }
}

void Run::runAction(const Action& action)
{
    // Held for the whole action, so that code taking the same mutex cannot see a new active medium
    // of which the last-state memory has not been told.
    qrn::common::system::MutexGuard guard(m_App->getMutex());
    qrn::halden2::media::app::MediaLSM& lsm = m_App->getLsm();
    const int32_t value = static_cast<int32_t>(action.value);
    if (action.name == "active") {
        m_App->setActiveMedium(FakeTask::deviceId(action.device), static_cast<uint8_t>(value));
        lsm.activeMediumChanged();
    } else if (action.name == "save") {
        lsm.requestSave();
    } else if (action.name == "save-report") {
        lsm.requestSaveAndReport();
    } else if (action.name == "user") {
        m_App->changeProfile(value);
    } else if (action.name == "copy") {
        m_App->copyProfile(value);
    } else if (action.name == "reset") {
        m_App->resetProfiles(value);
    }
}

// The doubles are made before the application starts, so that its first commands find them, and
// they are cleared only after it is gone, so that commands sent while it shuts down still have a
// receiver.
int Run::execute()
{
    m_Posts = m_Options.posts;
    m_Actions = m_Options.actions;
    makeDoubles();
    qrn::communication::CommunicationClient::getInstance()->connect("MEDIA", nullptr, true);
    m_App = std::make_unique<MediaApplication>(nullptr, nullptr,
                                               m_Options.clearLsm ? qrn::halden2::media::app::MediaLSM::OPT_CLEAR_LSM : 0);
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
        qrn::tools::TemporaryRoot root("appcore");
        StandIns standIns;
        if (!standIns.start(argv[0])) {
            return 1;
        }
        Run run(options);
        return run.execute();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "appcore: %s\n", e.what());
        return 1;
    }
}
