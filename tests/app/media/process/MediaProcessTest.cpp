// The media process as the unit runs it: started beside the stand-ins by
// scripts/unit.sh, reached through its IPC names (ipccall), its lifecycle
// client (qrn-lifecycle) and the audio service's control log, and stopped
// with the soft terminate, in a few rounds on one root; its command line and
// its crash path on their own. In the sanitizer builds the programs are
// theirs, and the process's log must hold no report.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RootProcesses.h"

namespace qrn { namespace test {

namespace {

const int WAIT_MS = 60000;
const std::string BIN = QRN_BINARY_DIR "/bin";
const std::string SCRIPT = QRN_SOURCE_DIR "/scripts/unit.sh";
const std::vector<std::string> PROGRAMS = {"qrn-commgr",    "audiosvc",      "qrn-persmaster", "qrn-gpio",   "qrn-carcom",
                                           "qrn-logserver", "qrn-lifecycle", "qrn-hminote",    "media"};

// A program's output lines and exit code.
ProgramOutput run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& errors = "/dev/null", int waitMs = WAIT_MS)
{
    return runToEnd(argv, environment, waitMs, errors);
}

// The index of the first line at or after `from` that contains `text`, or -1.
int find(const std::vector<std::string>& lines, const std::string& text, int from = 0)
{
    for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Polls until `done` holds (10 s unless told).
bool eventually(const std::function<bool()>& done, int seconds = 10)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string sanitizerReport(const std::string& log)
{
    for (const char* mark : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:",
                             "ERROR: LeakSanitizer"}) {
        if (log.find(mark) != std::string::npos) {
            return log;
        }
    }
    return std::string();
}

class UnitScriptTest : public ::testing::Test {
protected:
    // Whatever happened in the test, the unit ends with it: stopped when it
    // still runs, and none of its processes left (any that is, is killed).
    void TearDown() override
    {
        if (m_Started) {
            script({"stop"});
        }
        for (const std::string& process : endProcessesOfRoot(m_Root.path())) {
            ADD_FAILURE() << process << " still ran after the unit's stop (killed)";
        }
    }

    ProgramOutput script(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                         const std::string& errors = "/dev/null", int waitMs = WAIT_MS)
    {
        // Through env: bash takes the last of two settings of a name, and the
        // test's own QRN_ROOT would come after ours.
        std::vector<std::string> argv = {"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), "QRN_BIN=" + BIN};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.push_back(SCRIPT);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv, {}, errors, waitMs);
    }

    ProgramOutput tool(const std::vector<std::string>& argv)
    {
        std::vector<std::string> full = argv;
        full[0] = BIN + "/" + full[0];
        return run(full, {"QRN_ROOT=" + m_Root.path()});
    }

    std::string unit(const std::string& file) const { return m_Root.path() + "/unit/" + file; }

    void startAndStopOnce();

    TempDir m_Root;
    bool m_Started = false;
};

void UnitScriptTest::startAndStopOnce()
{
    const ProgramOutput start = script({"start"});
    m_Started = true;
    ASSERT_EQ(0, start.exitCode) << readFile(unit("media.log"));
    ASSERT_EQ(PROGRAMS.size() + 1, start.lines.size());
    EXPECT_EQ("QRN_ROOT=" + m_Root.path(), start.lines[0]);
    std::string mediaPid;
    for (size_t i = 0; i < PROGRAMS.size(); ++i) {
        const std::string prefix = PROGRAMS[i] + " running pid ";
        ASSERT_EQ(0u, start.lines[i + 1].rfind(prefix, 0)) << start.lines[i + 1];
        mediaPid = start.lines[i + 1].substr(prefix.size());
    }
    EXPECT_EQ(std::vector<std::string>(start.lines.begin() + 1, start.lines.end()), script({"status"}).lines);

    // The nine connection pairs and the decoder's semaphore, for other processes.
    std::vector<std::string> names = {"qrn.media.decoder.mutex"};
    for (const char* device : {"cd", "aux", "sd1", "sd2", "usb1", "usb2", "bt", "net"}) {
        names.push_back(std::string("qrn.media.") + device + ".task");
        names.push_back(std::string("qrn.media.") + device + ".app");
    }
    names.push_back("qrn.media.decoder.decoder");
    names.push_back("qrn.media.decoder.player");
    ASSERT_EQ(19u, names.size());
    for (const std::string& name : names) {
        EXPECT_EQ(0, ::access((m_Root.path() + "/qrn/run/ipc/" + name).c_str(), F_OK)) << name;
    }

    const ProgramOutput decoder = tool({"ipccall", "qrn.media.decoder.player", "7"});
    EXPECT_EQ(0, decoder.exitCode);
    ASSERT_EQ(1u, decoder.lines.size());
    EXPECT_EQ(0u, decoder.lines[0].rfind("reply ", 0)) << decoder.lines[0];
    // The picture thread answers the HMI's picture server.
    EXPECT_EQ(std::vector<std::string>{"reply 1"}, tool({"qrn-picserver", "op", "1"}).lines);
    const ProgramOutput health = tool({"qrn-lifecycle", "--root", "0x100", "--service", "7", "health"});
    EXPECT_EQ(0, health.exitCode);
    EXPECT_NE(-1, find(health.lines, "reply service=7 kind=3 value=1 ")) << health.lines.size();

    // A status message posted on the card's task end reaches the switch,
    // which asks the card's (idle) task about the medium.
    const ProgramOutput post = tool({"ipccall", "--send", "qrn.media.sd1.task", "2", "0", "1", "3"});
    EXPECT_EQ(std::vector<std::string>{"sent"}, post.lines);
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> log = readLines(unit("media.log"));
        const int inserted = find(log, "Card1.0 -> Inserted");
        return inserted >= 0 && find(log, "  Track $", inserted) > inserted;
    })) << "waiting for \"Card1.0 -> Inserted\" and \"  Track $\" in media.log\n"
        << readFile(unit("media.log"));

    const ProgramOutput stop = script({"stop"});
    m_Started = false;
    EXPECT_EQ(0, stop.exitCode);
    const std::vector<std::string> stopped = {
        "media exited 0",   "qrn-hminote stopped",    "qrn-lifecycle stopped", "qrn-logserver stopped", "qrn-carcom stopped",
        "qrn-gpio stopped", "qrn-persmaster stopped", "audiosvc stopped",      "qrn-commgr stopped"};
    EXPECT_EQ(stopped, stop.lines);
    for (const std::string& line : script({"status"}).lines) {
        EXPECT_NE(std::string::npos, line.find(" not running")) << line;
    }

    const std::vector<std::string> log = readLines(unit("media.log"));
    const int starting = find(log, "Starting media with runtimeOpts=0");
    const int started = find(log, "Media application started, pid=" + mediaPid, starting);
    EXPECT_NE(-1, starting);
    EXPECT_GT(started, starting);
    EXPECT_GT(find(log, "Media application terminates.", started), started);
    EXPECT_EQ("", sanitizerReport(readFile(unit("media.log"))));
    const std::vector<std::string> control = readLines(unit("control.log"));
    const int source = find(control, "send 1 8 16");
    const int running = find(control, "send 16 0", source);
    EXPECT_NE(-1, source) << readFile(unit("control.log"));
    EXPECT_GT(running, source);
    EXPECT_GT(find(control, "send 16 1", running), running);
}

}

// QRN_UNIT_ROUNDS sets the number of rounds (20 by hand; a few in CI).
TEST_F(UnitScriptTest, StartsServesAndStopsRoundAfterRound)
{
    const char* rounds = std::getenv("QRN_UNIT_ROUNDS");
    const int count = rounds ? std::atoi(rounds) : 2;
    for (int round = 0; round < count && !HasFatalFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        startAndStopOnce();
    }
}

// Stop learns that the last state is saved from the persistence master's
// answer, not from media's log: with only level 4 logged it still waits for
// the save and reports none missing.
TEST_F(UnitScriptTest, StopSeesTheSavedLastStateWhateverTheLogLevel)
{
    const ProgramOutput start = script({"start"}, {"QRN_LOG=4"});
    m_Started = true;
    ASSERT_EQ(0, start.exitCode) << readFile(unit("media.log"));
    const std::string errors = m_Root.path() + "/stop.err";
    const ProgramOutput stop = script({"stop"}, {"QRN_LOG=4"}, errors);
    m_Started = false;
    EXPECT_EQ(0, stop.exitCode);
    ASSERT_FALSE(stop.lines.empty());
    EXPECT_EQ("media exited 0", stop.lines[0]);
    EXPECT_EQ("", readFile(errors));
    EXPECT_EQ(std::string::npos, readFile(unit("media.log")).find("Saving->Idle")) << "a level-1 line was logged";
    EXPECT_NE(std::string::npos,
              readFile(unit("qrn-persmaster.log")).find("qrn-persmaster: store ns=0x80000006 key=0 -> status 0 "));
}

namespace {

// The pids of the processes other than this one that hold the open file
// `target` (a link text of /proc/PID/fd, "pipe:[123]").
std::vector<std::string> holdersOf(const std::string& target)
{
    std::vector<std::string> holders;
    DIR* proc = ::opendir("/proc");
    while (const dirent* process = proc ? ::readdir(proc) : nullptr) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) {
            continue;
        }
        DIR* fds = ::opendir(("/proc/" + pid + "/fd").c_str());
        while (const dirent* fd = fds ? ::readdir(fds) : nullptr) {
            char link[256];
            const ssize_t size = ::readlink(("/proc/" + pid + "/fd/" + fd->d_name).c_str(), link, sizeof link - 1);
            if (size > 0 && std::string(link, static_cast<size_t>(size)) == target) {
                holders.push_back(pid + " " + readFile("/proc/" + pid + "/comm"));
                break;
            }
        }
        if (fds) {
            ::closedir(fds);
        }
    }
    if (proc) {
        ::closedir(proc);
    }
    return holders;
}

}

// Whatever the unit's processes do, stop ends them all: a media that never
// answers (stopped) is killed, and so is a process the start-up command left
// behind. None of them holds a descriptor that start's caller left open for
// its children (as a test runner's output pipe may be).
TEST_F(UnitScriptTest, StopEndsEveryProcessOfTheUnitEvenWhenMediaNeverAnswers)
{
    int inherited[2];
    ASSERT_EQ(0, ::pipe(inherited));
    char link[64];
    const ssize_t size = ::readlink(("/proc/self/fd/" + std::to_string(inherited[1])).c_str(), link, sizeof link - 1);
    const ProgramOutput start = script({"start"}, {"QRN_UNIT_BEFORE_MEDIA=sleep 600 &"});
    ::close(inherited[0]);
    ::close(inherited[1]);
    m_Started = true;
    ASSERT_EQ(0, start.exitCode) << readFile(unit("media.log"));
    ASSERT_GT(size, 0);
    EXPECT_EQ(std::vector<std::string>{}, holdersOf(std::string(link, static_cast<size_t>(size))));

    const int media = std::atoi(readFile(unit("media.pid")).c_str());
    ASSERT_GT(media, 0);
    ASSERT_EQ(0, ::kill(media, SIGSTOP));
    // Its first line comes after the waits for media (some 60 s).
    const ProgramOutput stop = script({"stop"}, {}, "/dev/null", 3 * WAIT_MS);
    m_Started = false;
    EXPECT_EQ(1, stop.exitCode);
    EXPECT_NE(-1, find(stop.lines, "media failed: did not end within 10 s of the soft terminate"));
    EXPECT_NE(-1, find(stop.lines, "qrn-commgr stopped"));
    const int ended = find(stop.lines, "unit.sh: ended what still ran of the unit: ");
    ASSERT_NE(-1, ended) << stop.lines.size();
    EXPECT_NE(std::string::npos, stop.lines[ended].find("sleep (pid ")) << stop.lines[ended];
    EXPECT_EQ(std::vector<std::string>{}, endProcessesOfRoot(m_Root.path(), 0));
}

// A program that fails to start is named with its own error line, and
// what was started before it is stopped: media with a bad option, and a
// manager whose channel a manager that is no program of the unit serves
// (its error comes before the address it printed).
TEST_F(UnitScriptTest, AProgramThatFailsToStartIsNamedWithItsErrorAndTheOthersStop)
{
    const ProgramOutput start = script({"start", "-foo"});
    EXPECT_EQ(1, start.exitCode);
    ASSERT_FALSE(start.lines.empty());
    EXPECT_EQ("media failed: Media: unknown parameter '-foo'", start.lines.back());
    for (const std::string& line : script({"status"}).lines) {
        EXPECT_NE(std::string::npos, line.find(" not running")) << line;
    }

    TempDir elsewhere;
    ASSERT_EQ(0, runToEnd({"/bin/cp", BIN + "/qrn-commgr", elsewhere.path()}, {}, WAIT_MS).exitCode);
    {
        ChildProcess foreign({elsewhere.path() + "/qrn-commgr", "--tcp", "off"}, {"QRN_ROOT=" + m_Root.path()});
        ASSERT_TRUE(foreign.waitForLine("qrn-commgr: ready", WAIT_MS));
        const ProgramOutput second = script({"start"});
        EXPECT_EQ(1, second.exitCode);
        ASSERT_FALSE(second.lines.empty());
        EXPECT_EQ("qrn-commgr failed: qrn-commgr: cannot serve the channel qrn.communication.commgr: another process "
                  "serves it, or the name is not valid",
                  second.lines.back());
        EXPECT_TRUE(foreign.isRunning());
    }
    for (const std::string& line : script({"status"}).lines) {
        EXPECT_NE(std::string::npos, line.find(" not running")) << line;
    }
}

namespace {

// Whether PID runs (a zombie has ended).
bool runs(int pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(") ");
    return name != std::string::npos && stat.size() > name + 2 && stat[name + 2] != 'Z';
}

// The lines of `unit.sh status` that name a running program.
std::vector<std::string> runningLines(const std::vector<std::string>& status)
{
    std::vector<std::string> running;
    for (const std::string& line : status) {
        if (line.find(" running pid ") != std::string::npos) {
            running.push_back(line);
        }
    }
    return running;
}

}

// Starts and stops out of turn. A second start on the running unit refuses,
// naming what runs, and leaves it as it was. A start after media was killed
// (the manager's pid file and the session's note lost as well), and one
// after a stop cut short amid its power-down, end what was left (found
// among all processes) and start. Two stops at once take turns: one stops the unit, the other finds
// it stopped. A stop after a program had ended says so and exits 1. At the
// end nothing of the unit runs.
TEST_F(UnitScriptTest, StartsAndStopsOutOfTurnLeaveNothingStranded)
{
    const auto pidOf = [&](const std::string& name) { return std::atoi(readFile(unit(name + ".pid")).c_str()); };
    const auto startsOver = [&](const std::string& why) {
        SCOPED_TRACE(why);
        const ProgramOutput start = script({"start"});
        m_Started = true;
        EXPECT_EQ(0, start.exitCode) << ::testing::PrintToString(start.lines) << readFile(unit("qrn-commgr.log"));
        ASSERT_EQ(PROGRAMS.size() + 2, start.lines.size()) << ::testing::PrintToString(start.lines);
        EXPECT_EQ(0u, start.lines[0].rfind("unit.sh: ended what was left of an earlier run: ", 0)) << start.lines[0];
        EXPECT_EQ(PROGRAMS.size(), runningLines(script({"status"}).lines).size());
    };
    ASSERT_EQ(0, script({"start"}).exitCode) << readFile(unit("media.log"));
    m_Started = true;
    const std::vector<std::string> status = script({"status"}).lines;
    ASSERT_EQ(PROGRAMS.size(), runningLines(status).size()) << ::testing::PrintToString(status);
    const int media = pidOf("media");
    const std::string commgrLog = readFile(unit("qrn-commgr.log"));

    const ProgramOutput again = script({"start"});
    EXPECT_EQ(1, again.exitCode);
    ASSERT_EQ(1u, again.lines.size()) << ::testing::PrintToString(again.lines);
    EXPECT_EQ(0u, again.lines[0].rfind("unit.sh: the unit of QRN_ROOT=" + m_Root.path() + " runs: ", 0)) << again.lines[0];
    EXPECT_NE(std::string::npos, again.lines[0].find("media (pid " + std::to_string(media) + ")")) << again.lines[0];
    EXPECT_EQ(status, script({"status"}).lines);
    EXPECT_EQ(commgrLog, readFile(unit("qrn-commgr.log")));
    EXPECT_EQ(0, tool({"ipccall", "qrn.media.decoder.player", "7"}).exitCode);

    // The manager's pid file and the note of the unit's session lost (as a
    // start run over the unit left them): only a look among all processes
    // finds the manager.
    const int commgr = pidOf("qrn-commgr");
    ASSERT_EQ(0, ::unlink(unit("qrn-commgr.pid").c_str()));
    ASSERT_EQ(0, ::unlink(unit("session").c_str()));
    ASSERT_EQ(0, ::kill(media, SIGKILL));
    ASSERT_TRUE(eventually([&] { return readFile(unit("media.exit")) == "137\n"; }, 30)) << readFile(unit("media.exit"));
    startsOver("media killed");
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_FALSE(runs(commgr)) << "the earlier manager still runs";

    // Cut short while it waits for the save after the power-down: the
    // persistence master does not answer then.
    const int master = pidOf("qrn-persmaster");
    ASSERT_EQ(0, ::kill(master, SIGSTOP));
    {
        ChildProcess stop({"/usr/bin/setsid", "/usr/bin/env", "QRN_ROOT=" + m_Root.path(), SCRIPT, "stop"});
        // The power-down is reported: the stop waits for the save.
        EXPECT_TRUE(eventually([&] { return readFile(unit("change")).find("power-down") != std::string::npos; }, 60))
            << "waiting for the stop to report the power-down";
        // SIGINT to its process group, as Ctrl-C or `timeout -s INT` send it.
        ASSERT_EQ(0, ::kill(-stop.pid(), SIGINT));
        EXPECT_EQ(128 + SIGINT, stop.wait(WAIT_MS));
    }
    ::kill(master, SIGCONT);
    startsOver("a stop cut short");
    if (HasFatalFailure()) {
        return;
    }

    ChildProcess other({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), SCRIPT, "stop"}, {}, "/dev/null",
                       m_Root.path() + "/other.out");
    const ProgramOutput first = script({"stop"});
    const int otherCode = other.wait(WAIT_MS);
    m_Started = false;
    const std::vector<std::string> second = readLines(m_Root.path() + "/other.out");
    // Which of the two stops the unit is the one that took its turn first.
    const bool firstStopped = !first.lines.empty() && first.lines[0] == "media exited 0";
    const std::vector<std::string>& stopped = firstStopped ? first.lines : second;
    const std::vector<std::string>& found = firstStopped ? second : first.lines;
    EXPECT_EQ(firstStopped ? 0 : 1, first.exitCode);
    EXPECT_EQ(firstStopped ? 1 : 0, otherCode);
    ASSERT_FALSE(stopped.empty()) << ::testing::PrintToString(first.lines) << ::testing::PrintToString(second);
    EXPECT_EQ("media exited 0", stopped[0]) << ::testing::PrintToString(first.lines) << ::testing::PrintToString(second);
    EXPECT_EQ(PROGRAMS.size(), stopped.size()) << ::testing::PrintToString(stopped);
    EXPECT_EQ(PROGRAMS.size(), found.size()) << ::testing::PrintToString(found);
    for (const std::string& line : found) {
        EXPECT_NE(std::string::npos, line.find(" not running")) << line;
    }
    EXPECT_EQ(std::vector<std::string>{}, endProcessesOfRoot(m_Root.path(), 0));

    ASSERT_EQ(0, script({"start"}).exitCode) << readFile(unit("media.log"));
    m_Started = true;
    ASSERT_EQ(0, ::kill(pidOf("audiosvc"), SIGKILL));
    const ProgramOutput stop = script({"stop"});
    m_Started = false;
    EXPECT_EQ(1, stop.exitCode);
    EXPECT_NE(-1, find(stop.lines, "audiosvc not running")) << ::testing::PrintToString(stop.lines);
    EXPECT_EQ(-1, find(stop.lines, "failed")) << ::testing::PrintToString(stop.lines);
    EXPECT_EQ(std::vector<std::string>{}, endProcessesOfRoot(m_Root.path(), 0));
}

// The pid files of an earlier run outlive it (a kill, a power cut, a
// reboot) and may by then name a process of someone else, or the same
// program of another unit: here every one names a `sleep` of the tester
// (with this unit's QRN_ROOT, even) or the manager of another unit. Status
// sees none of them as the unit's, and neither a stop of the stopped unit,
// nor a start, nor the unit's stop signals them. The start waits for the
// media it launched, not for the ended process that the old media.pid names.
TEST_F(UnitScriptTest, PidFilesOfAnEarlierRunNeverLeadToASignalToAnotherProcess)
{
    ChildProcess sleeper({"/bin/sleep", "600"}, {"QRN_ROOT=" + m_Root.path()});
    TempDir otherRoot;
    ChildProcess otherCommgr({BIN + "/qrn-commgr", "--tcp", "off"}, {"QRN_ROOT=" + otherRoot.path()});
    ASSERT_TRUE(otherCommgr.waitForLine("qrn-commgr: ready", WAIT_MS));
    ASSERT_EQ(0, ::mkdir(unit("").c_str(), 0755));
    std::ofstream(unit("bin")) << BIN << "\n";
    for (const std::string& program : PROGRAMS) {
        const bool manager = program == "qrn-commgr" || program == "media";
        std::ofstream(unit(program + ".pid")) << (manager ? otherCommgr.pid() : sleeper.pid()) << "\n";
    }
    const auto foreignAlive = [&] { return sleeper.isRunning() && otherCommgr.isRunning(); };

    for (const std::string& line : script({"status"}).lines) {
        EXPECT_NE(std::string::npos, line.find(" not running")) << line;
    }
    const ProgramOutput stopped = script({"stop"});
    EXPECT_EQ(1, stopped.exitCode);
    ASSERT_FALSE(stopped.lines.empty());
    EXPECT_EQ("media not running", stopped.lines[0]);
    for (size_t n = 1; n < stopped.lines.size(); ++n) {
        EXPECT_NE(std::string::npos, stopped.lines[n].find(" not running")) << stopped.lines[n];
    }
    ASSERT_TRUE(foreignAlive());

    ChildProcess ended({"/bin/true"});
    ASSERT_EQ(0, ended.wait(WAIT_MS));
    std::ofstream(unit("media.pid")) << ended.pid() << "\n";
    const ProgramOutput start = script({"start"});
    m_Started = true;
    ASSERT_EQ(0, start.exitCode) << readFile(unit("media.log"));
    ASSERT_FALSE(start.lines.empty());
    const std::string mediaLine = start.lines.back();
    ASSERT_EQ(0u, mediaLine.rfind("media running pid ", 0)) << mediaLine;
    const pid_t media = std::atoi(mediaLine.substr(18).c_str());
    char exe[4096];
    const ssize_t size = ::readlink(("/proc/" + std::to_string(media) + "/exe").c_str(), exe, sizeof exe - 1);
    char* expected = ::realpath((BIN + "/media").c_str(), nullptr);
    ASSERT_NE(nullptr, expected);
    EXPECT_EQ(std::string(expected), std::string(exe, static_cast<size_t>(std::max<ssize_t>(size, 0))));
    std::free(expected);
    ASSERT_TRUE(foreignAlive());

    const ProgramOutput stop = script({"stop"});
    m_Started = false;
    EXPECT_EQ(0, stop.exitCode);
    ASSERT_FALSE(stop.lines.empty());
    EXPECT_EQ("media exited 0", stop.lines[0]);
    EXPECT_TRUE(foreignAlive());
}

// The volume manager's report of a card (c_MediumAdded {flags, 1, path}),
// sent to the card 1 task's command end as the application forwards it: the
// task mounts the folder of two MP3s in its player and in the registry of
// mounted roots, and, once the application has given the tasks its default
// sort language (no HMI sets one: after three 2-second health ticks), its
// Inserted message reaches the switch, which asks the task about the medium.
TEST_F(UnitScriptTest, ACardFolderReachesTheSwitchAndTheMountedRoots)
{
    const std::string card = m_Root.path() + "/card";
    ASSERT_EQ(0, std::system(("mkdir -p '" + card + "' && cd '" + card + "'" +
                              " && sox -n -r 44100 -c 2 a.wav synth 1 sine 440 vol 0.5" +
                              " && sox -n -r 44100 -c 2 b.wav synth 1 sine 1200 vol 0.5" +
                              " && lame --quiet a.wav 1.mp3 && lame --quiet b.wav 2.mp3 && rm a.wav b.wav")
                                 .c_str()));
    const ProgramOutput start = script({"start"});
    m_Started = true;
    ASSERT_EQ(0, start.exitCode) << readFile(unit("media.log"));

    const ProgramOutput added = tool({"ipccall", "--send", "qrn.media.sd1.app", "9", "0", "1", "s:" + card});
    EXPECT_EQ(std::vector<std::string>{"sent"}, added.lines);
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> log = readLines(unit("media.log"));
        const int inserted = find(log, "Card1.0 -> Inserted");
        return inserted >= 0 && find(log, "  Track $", inserted) > inserted &&
               find(log, "Mounted media roots: " + card) >= 0;
    }, 30)) << "waiting for \"Card1.0 -> Inserted\", \"  Track $\" and \"Mounted media roots: " << card
        << "\" in media.log\n"
        << readFile(unit("media.log"));

    const ProgramOutput stop = script({"stop"});
    m_Started = false;
    EXPECT_EQ(0, stop.exitCode);
    ASSERT_FALSE(stop.lines.empty());
    EXPECT_EQ("media exited 0", stop.lines[0]);
    EXPECT_EQ("", sanitizerReport(readFile(unit("media.log"))));
}

// The USB service's report of a Zune, sent through the manager as the unit's
// services send it: a Zune at a folder becomes a mounted root whose files
// the picture channel opens; one reported at "/", "../x" or /proc/self/root
// (whose real path is "/") is refused as a failed mount (a device with
// nothing to play), and the picture channel still opens nothing outside the
// media.
TEST_F(UnitScriptTest, AZunesMountPathIsCheckedLikeTheVolumeManagers)
{
    const std::string zune = m_Root.path() + "/zune";
    ASSERT_EQ(0, std::system(("mkdir -p '" + zune + "' && echo picture > '" + zune + "/f.bin'").c_str()));
    const ProgramOutput start = script({"start"});
    m_Started = true;
    ASSERT_EQ(0, start.exitCode) << readFile(unit("media.log"));

    // Fields of the USB device record: handle, port 0 (USB 1), type 4 (MTP),
    // the three identity texts, the class and version, the mount path.
    auto report = [&](const std::string& id, const std::string& mountPath) {
        return tool({"qrn-comtool", "--send", id, "int:7", "int:0", "int:0", "int:0", "int:0", "int:0", "int:4",
                     "int:2", "int:0", "int:0", "str:Z", "str:Zune", "str:0002", "int:0", "int:0", "int:0", "int:0",
                     "int:512", "str:" + mountPath, "str:"});
    };
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (const std::string& line : readLines(unit("media.log"))) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    };
    auto opens = [&](const std::string& path) { return tool({"qrn-picserver", "op", "2", "F#r:0:8:|" + path}).lines; };

    EXPECT_EQ(0, report("0x09300000", zune).exitCode);
    EXPECT_TRUE(eventually([&] { return count("Mounted media roots: " + zune) > 0; }, 30)) << readFile(unit("media.log"));
    EXPECT_EQ(std::vector<std::string>{"reply 1"}, opens(zune + "/f.bin"));
    EXPECT_EQ(std::vector<std::string>{"reply 0"}, opens("/etc/hostname"));
    EXPECT_EQ(0, report("0x09300001", zune).exitCode);

    size_t n = 0;
    for (const std::string path : {"/", "../x", "/proc/self/root"}) {
        SCOPED_TRACE(path);
        ++n;
        EXPECT_EQ(0, report("0x09300000", path).exitCode);
        EXPECT_TRUE(eventually([&] {
            return count("USB -> zune on USB1: mount path refused") >= n && count("Device.Other") >= n;
        }, 30)) << readFile(unit("media.log"));
        EXPECT_EQ(std::vector<std::string>{"reply 0"}, opens("/etc/hostname"));
        EXPECT_EQ(std::vector<std::string>{"reply 0"}, opens(zune + "/f.bin"));
        EXPECT_EQ(0, report("0x09300001", path).exitCode);
    }

    const ProgramOutput stop = script({"stop"});
    m_Started = false;
    EXPECT_EQ(0, stop.exitCode);
    EXPECT_EQ("", sanitizerReport(readFile(unit("media.log"))));
}

// The speech system's requests against the running process, with no medium
// there: the active medium is 0, and a resolve and a download for the first
// USB medium are answered at once with no entries.
TEST_F(UnitScriptTest, TheSpeechSystemGetsItsAnswersWithoutMedia)
{
    const ProgramOutput start = script({"start"});
    m_Started = true;
    ASSERT_EQ(0, start.exitCode) << readFile(unit("media.log"));

    struct Exchange {
        std::vector<std::string> send;
        std::string answerId, decode, answer;
    } exchanges[] = {
        {{"0x0E040006"}, "0x0E040005", "int", "recv 0x0e040005 int:0"},
        {{"0x0E040008", "int:1536", "int:1", "int:2", "int64:1001", "int64:1002"}, "0x0E040009",
         "int,int,int,int", "recv 0x0e040009 int:1536 int:1 int:0 int:0"},
        {{"0x0E040003", "int:1536", "int:0", "int:5", "int:10"}, "0x0E040004", "int,int,int,int,int",
         "recv 0x0e040004 int:1536 int:0 int:0 int:0 int:5"},
    };
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.send[0]);
        std::vector<std::string> argv = {"qrn-comtool", "--subscribe", exchange.answerId, "--expect", "1",
                                         "--decode", exchange.decode, "--timeout-ms", "10000", "--send"};
        argv.insert(argv.end(), exchange.send.begin(), exchange.send.end());
        const ProgramOutput answer = tool(argv);
        EXPECT_EQ(0, answer.exitCode) << readFile(unit("media.log"));
        EXPECT_NE(-1, find(answer.lines, exchange.answer)) << (answer.lines.empty() ? "" : answer.lines.back());
    }

    const ProgramOutput stop = script({"stop"});
    m_Started = false;
    EXPECT_EQ(0, stop.exitCode);
    EXPECT_EQ("", sanitizerReport(readFile(unit("media.log"))));
}

// A listener on the manager before the process starts hears its start
// events: the media source's, the USB service's and the network's, then the
// disc drive's temperature state and the diagnosis service's two.
TEST_F(UnitScriptTest, AListenerStartedBeforeTheProcessHearsItsStartEventsInOrder)
{
    const std::string heard = m_Root.path() + "/start-events.txt";
    const std::string listener = "'" + BIN + "/qrn-comtool' --subscribe " +
                                 "0x06001000,0x09380000,0x09200066,0x080C1233,0x08030858,0x080308BE" +
                                 " --expect 6 --timeout-ms 120000 >'" + heard + "' 2>&1 &" +
                                 " for i in $(seq 3000); do grep -q '^ready' '" + heard +
                                 "' && exit 0; sleep 0.02; done; exit 1";
    const ProgramOutput start = script({"start"}, {"QRN_UNIT_BEFORE_MEDIA=" + listener});
    m_Started = true;
    ASSERT_EQ(0, start.exitCode) << readFile(heard) << readFile(unit("media.log"));

    std::vector<std::string> ids;
    EXPECT_TRUE(eventually([&] {
        ids.clear();
        for (const std::string& line : readLines(heard)) {
            if (line.rfind("recv ", 0) == 0) {
                ids.push_back(line.substr(5, 10));
            }
        }
        return ids.size() >= 6;
    }, 60)) << readFile(heard);
    EXPECT_EQ((std::vector<std::string>{"0x06001000", "0x09380000", "0x09200066", "0x080c1233", "0x08030858",
                                        "0x080308be"}),
              ids);
}

// The diagnosis service, the external media control and the engineering
// menu against the running process with no medium: the codec of no active
// medium, the measurement of card reader 1 without a card and of no source,
// the coding and an adaption taken over; menu keys with their values, one
// that answers nothing and a write that is only printed.
TEST_F(UnitScriptTest, DiagnosisMediaControlAndTheMenuGetTheirAnswers)
{
    const ProgramOutput start = script({"start"});
    m_Started = true;
    ASSERT_EQ(0, start.exitCode) << readFile(unit("media.log"));

    auto exchange = [&](const std::vector<std::string>& send, const std::string& answerId,
                        const std::string& decode) {
        std::vector<std::string> argv = {"qrn-comtool", "--subscribe", answerId, "--expect", "1", "--timeout-ms",
                                         "20000"};
        if (!decode.empty()) {
            argv.insert(argv.end(), {"--decode", decode});
        }
        argv.push_back("--send");
        argv.insert(argv.end(), send.begin(), send.end());
        const ProgramOutput answer = tool(argv);
        EXPECT_EQ(0, answer.exitCode) << send[0] << "\n" << readFile(unit("media.log"));
        const int at = find(answer.lines, "recv ");
        return at < 0 ? std::string() : answer.lines[static_cast<size_t>(at)];
    };

    EXPECT_EQ("recv 0x0600300c int:0 int:0 int:0 str:NULL", exchange({"0x0600200C"}, "0x0600300C", "int,int,int,str"));

    // Group byte (int), card entries 0 and 1 (17 bytes each), status A (int),
    // the 76-byte block: in hex after "recv 0x080307c5 ".
    const std::string measured = exchange({"0x080307C4", "int:9"}, "0x080307C5", "");
    ASSERT_EQ(16u + 2 * (4 + 17 + 17 + 4 + 76), measured.size()) << measured;
    const std::string hex = measured.substr(16);
    EXPECT_EQ("09000000", hex.substr(0, 8)) << "the groups answered";
    EXPECT_EQ("00ff", hex.substr(8, 4)) << "card reader 1 without card: state 0, status 255";
    const std::string block = hex.substr(2 * (4 + 17 + 17 + 4));
    EXPECT_EQ("ff", block.substr(0, 2)) << "no source";
    EXPECT_EQ("ffff", block.substr(2 * 47, 4)) << "no source";

    // 25 coding bytes and the valid flag.
    EXPECT_EQ("recv 0x08030859 bool:1",
              exchange({"0x080307B2", "hex:" + std::string(50, '0') + "01"}, "0x08030859", "bool"));
    // The response byte, then the four adaption values.
    EXPECT_EQ("recv 0x080308bd 01", exchange({"0x080308BC", "hex:0001000000"}, "0x080308BD", ""));

    const ProgramOutput menu = tool({"qrn-engmenu", "--timeout-ms", "20000", "read", "1", "7", "read", "2", "18",
                                     "read", "3", "25", "ask", "4", "3", "sleep", "1000", "write", "5", "42", "00ff",
                                     "sleep", "500"});
    EXPECT_EQ(0, menu.exitCode);
    std::string answers;
    for (const std::string& line : menu.lines) {
        answers += line + "\n";
    }
    const int key7 = find(menu.lines, "answer request=1 key=7 status=0 value=");
    const int key18 = find(menu.lines, "answer request=2 key=18 status=0 value=");
    ASSERT_GE(key7, 0) << answers;
    ASSERT_GE(key18, 0) << answers;
    EXPECT_NE(std::string::npos, menu.lines[static_cast<size_t>(key7)].find("63000000")) << answers;
    EXPECT_NE(std::string::npos, menu.lines[static_cast<size_t>(key18)].find("f6ffffff")) << answers;
    EXPECT_GE(find(menu.lines, "answer request=3 key=25 status=0 value="), 0) << answers;
    EXPECT_EQ(-1, find(menu.lines, "request=4")) << "key 3 answers nothing\n" << answers;

    const ProgramOutput stop = script({"stop"});
    m_Started = false;
    EXPECT_EQ(0, stop.exitCode);
    const std::string log = readFile(unit("media.log"));
    EXPECT_NE(std::string::npos, log.find("received TWKWrite - currently not supported - for Key 42")) << log;
    EXPECT_EQ("", sanitizerReport(log));
}

TEST(MediaProcessTest, ABadOptionEndsTheProcessBeforeAnythingIsRegistered)
{
    TempDir root;
    const std::string errors = root.path() + "/stderr.txt";
    const ProgramOutput media = run({BIN + "/media", "-nt", "-foo"}, {"QRN_ROOT=" + root.path()}, errors);
    EXPECT_EQ(1, media.exitCode);
    EXPECT_EQ("Media: unknown parameter '-foo'\n", readFile(errors));
    EXPECT_NE(0, ::access((root.path() + "/qrn/run/ipc").c_str(), F_OK));
}

// The options are read and logged before the missing lifecycle object ends
// the start-up on the crash path.
TEST(MediaProcessTest, AMissingControlObjectEndsTheStartUpAsACrash)
{
    TempDir root;
    const std::vector<std::string> environment = {"QRN_ROOT=" + root.path(), "QRN_LOG=3,qrn.media=1"};
    ChildProcess commgr({BIN + "/qrn-commgr", "--tcp", "off"}, environment);
    ASSERT_TRUE(commgr.waitForLine("qrn-commgr: ready", WAIT_MS));
    // The language data that the decoder's text decoder needs, made empty.
    const std::string i18n = root.path() + "/qrn/etc/i18n";
    ASSERT_EQ(0, std::system(("mkdir -p '" + i18n + "' && icupkg -tl new '" + i18n + "/" +
                              qrn::hmi::i18n::icuDataPackageName() + "' >/dev/null 2>&1")
                                 .c_str()));
    ChildProcess audio({BIN + "/audiosvc", "--wav", root.path() + "/audio.wav"}, environment);
    std::string line;
    ASSERT_TRUE(audio.readLine(line, WAIT_MS));
    ASSERT_EQ(0u, line.rfind("audiosvc: ready", 0)) << line;

    const std::string errors = root.path() + "/media.log";
    const ProgramOutput media = run({BIN + "/media", "-npe", "-nt", "-control=nope"}, environment, errors);
    EXPECT_EQ(1, media.exitCode);
    const std::vector<std::string> log = readLines(errors);
    const int starting = find(log, "Starting media with runtimeOpts=6");
    EXPECT_NE(-1, starting) << readFile(errors);
    EXPECT_GT(find(log, "Media application crashed: 'Not found: nope'", starting), starting) << readFile(errors);
    EXPECT_EQ(-1, find(log, "Media application started")) << readFile(errors);
    EXPECT_EQ("", sanitizerReport(readFile(errors)));
}

}}
