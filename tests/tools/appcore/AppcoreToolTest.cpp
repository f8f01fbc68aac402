// The application core on the command line: the factory reset with a
// missing Bluetooth task and a USB source that reports its reset later, and
// a USB source that refuses every call until its connection is Dead and the
// watchdog is no longer refreshed; both read from what the task doubles got
// and from the application's log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

namespace {

struct Line {
    uint32_t ms = 0;
    std::string rest;  // what follows the time
};

struct Output {
    std::vector<Line> lines;
    std::string stderrText;
    int exitCode = -1;
};

Output runAppcoreIn(const TempDir& root, const std::vector<std::string>& arguments, int seconds)
{
    const std::string errors = root.path() + "/stderr.txt";
    std::vector<std::string> argv = {QRN_BINARY_DIR "/bin/appcore"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess tool(argv, {"QRN_ROOT=" + root.path()}, errors);
    Output out;
    std::string text;
    while (tool.readLine(text, (seconds + 10) * 1000)) {
        Line line;
        std::istringstream in(text);
        if (text.rfind("watchdog", 0) != 0) {
            in >> line.ms;
            in.get();
        }
        std::getline(in, line.rest);
        out.lines.push_back(line);
    }
    out.exitCode = tool.wait(10000);
    out.stderrText = readFile(errors);
    return out;
}

Output runAppcore(const std::vector<std::string>& arguments, int seconds)
{
    TempDir root;
    return runAppcoreIn(root, arguments, seconds);
}

// Lines whose text after the time and "task DEV " is `command`, by device.
std::map<std::string, uint32_t> commandsByDevice(const Output& out, const std::string& command)
{
    std::map<std::string, uint32_t> at;
    for (const Line& line : out.lines) {
        if (line.rest.rfind("task ", 0) != 0) {
            continue;
        }
        const size_t space = line.rest.find(' ', 5);
        if (line.rest.substr(space + 1) == command) {
            EXPECT_EQ(0u, at.count(line.rest.substr(5, space - 5))) << line.rest;
            at[line.rest.substr(5, space - 5)] = line.ms;
        }
    }
    return at;
}

const std::vector<std::string> ALL = {"cd", "aux", "sd1", "sd2", "bt", "usb1", "usb2", "net"};

uint32_t watchdogAge(const Output& out)
{
    const std::string& last = out.lines.back().rest;
    EXPECT_EQ(0u, last.rfind("watchdog refreshed ", 0)) << last;
    EXPECT_NE(std::string::npos, last.find(" ms ago")) << last;
    return static_cast<uint32_t>(std::atoi(last.c_str() + std::strlen("watchdog refreshed ")));
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

}

TEST(AppcoreTool, FactoryResetCompletesWhenTheSourceThatAnsweredOneReportsDone)
{
    Output out = runAppcore(
        {"--missing", "bt", "--factory-reset", "2", "--reset-reply", "usb1=1", "--post", "usb1@3000=50,0,0,0"}, 8);
    EXPECT_EQ(0, out.exitCode) << out.stderrText;
    // The network browser service opens the server list when it starts
    // (2200, then 2201), and the diagnosis timer polls the disc drive every
    // 5000 ms: not part of the reset.
    const auto opening = std::remove_if(out.lines.begin(), out.lines.end(), [](const Line& line) {
        return line.rest.rfind("task net call 2200 ", 0) == 0 || line.rest.rfind("task net call 2201 ", 0) == 0 ||
               line.rest.rfind("task cd call 112 c_QueryHardwareInfo ", 0) == 0;
    });
    EXPECT_LE(3, out.lines.end() - opening);
    out.lines.erase(opening, out.lines.end());
    ASSERT_GE(out.lines.size(), 3u);
    EXPECT_EQ("health cd=Good aux=Good sd1=Good sd2=Good bt=Away usb1=Good usb2=Good net=Good", out.lines[0].rest);
    EXPECT_EQ(1u, occurrences(out.stderrText, "ERROR: Bluetooth player is not available")) << out.stderrText;

    const auto resets = commandsByDevice(out, "call 12 c_DeleteDatabases | 0c000000");
    const auto reopens = commandsByDevice(out, "send 13 c_ReopenDatabases | 0d000000");
    const auto languages = commandsByDevice(out, "send 10 c_SetLanguage \"en_US\" | 0a000000656e5f555300");
    for (const std::string& device : ALL) {
        const bool present = device != "bt";
        EXPECT_EQ(present, resets.count(device) == 1) << device;
        EXPECT_EQ(present, reopens.count(device) == 1) << device;
        EXPECT_EQ(present, languages.count(device) == 1) << device;
        if (present) {
            EXPECT_GE(resets.at(device), 1000u);
            EXPECT_LT(resets.at(device), 1500u);
            // Not before usb1's "done" at 3000 ms.
            EXPECT_GE(reopens.at(device), 3000u);
            EXPECT_LT(reopens.at(device), 3500u);
            // The third health tick; each tick is armed when the last one
            // has run, so a busy machine makes them late.
            EXPECT_GE(languages.at(device), 6000u);
            EXPECT_LT(languages.at(device), 7500u);
        }
    }
    // Every line is one of these commands, the health line or the last one.
    EXPECT_EQ(1u + 3 * 7 + 1, out.lines.size());
    EXPECT_LT(watchdogAge(out), 2500u);
}

// A card inserted as new: the application asks the card's task about it,
// in this order; card 1 has a last-state slot, so not for its play mode.
TEST(AppcoreTool, AnInsertedCardIsAskedAboutItsMediumInOrder)
{
    const Output out = runAppcore({"--seconds", "2", "--post", "sd1@500=2,0,1,3"}, 2);
    EXPECT_EQ(0, out.exitCode) << out.stderrText;
    std::vector<std::string> calls;
    for (const Line& line : out.lines) {
        if (line.rest.rfind("task sd1 ", 0) == 0) {
            calls.push_back(line.rest.substr(0, line.rest.find(" | ")));
            EXPECT_GE(line.ms, 500u) << line.rest;
        }
    }
    const std::vector<std::string> expected = {
        "task sd1 call 102 c_QueryMediumPath 0", "task sd1 call 105 c_QueryPosition 0",
        "task sd1 call 103 c_QueryMediumId 0",   "task sd1 call 104 c_QueryMediumName 0",
        "task sd1 call 106 c_QueryModes 0",      "task sd1 call 113 c_QueryChapterInfo 0"};
    EXPECT_EQ(expected, calls);
}

TEST(AppcoreTool, ARefusingSourceGoesWeakThenDeadAndTheRefreshStops)
{
    const Output out = runAppcore({"--seconds", "21", "--refuse", "usb2", "--poll", "250"}, 21);
    EXPECT_EQ(0, out.exitCode) << out.stderrText;
    const size_t weak = out.stderrText.find("USB2: HEALTH: Good -> Weak");
    const size_t dead = out.stderrText.find("USB2: HEALTH: Weak -> Dead");
    ASSERT_NE(std::string::npos, weak) << out.stderrText;
    ASSERT_NE(std::string::npos, dead) << out.stderrText;
    EXPECT_LT(weak, dead);
    EXPECT_EQ(2u, occurrences(out.stderrText, "HEALTH"));

    std::vector<Line> health;
    for (const Line& line : out.lines) {
        if (line.rest.rfind("health ", 0) == 0) {
            health.push_back(line);
        }
    }
    ASSERT_EQ(3u, health.size());
    // The first health tick, and the one that finds it Dead: the health
    // timer ticks every 2000 ms and the diagnosis timer's expiries (every
    // 5000 ms) tick too, so the ticks of its failure count come sooner
    // (late on a busy machine: each health tick is armed when the last one
    // has run).
    EXPECT_NE(std::string::npos, health[1].rest.find(" usb2=Weak "));
    EXPECT_GE(health[1].ms, 2000u);
    EXPECT_LT(health[1].ms, 3000u);
    EXPECT_NE(std::string::npos, health[2].rest.find(" usb2=Dead "));
    EXPECT_GE(health[2].ms, 12000u);
    EXPECT_LT(health[2].ms, 19000u);
    // The last refresh came with the tick before Dead (a health or a
    // diagnosis tick, which may come close together).
    const uint32_t age = watchdogAge(out);
    const uint32_t sinceDead = out.lines[out.lines.size() - 2].ms - health[2].ms;
    EXPECT_GT(age, sinceDead) << sinceDead;
    EXPECT_LE(age, sinceDead + 3000) << sinceDead;

    // After a refused poll the next ones do not reach usb2 until the health
    // tick: one a tick does, about a dozen in all, while usb1 gets every poll.
    // The release of background work at 20 s reaches the others (usb2 only
    // when a health tick has just cleared its failure, which timing decides).
    size_t usb1Polls = 0;
    size_t usb2Polls = 0;
    for (const Line& line : out.lines) {
        usb1Polls += line.rest == "task usb1 call 106 c_QueryModes 0 | 6a00000000000000" ? 1 : 0;
        usb2Polls += line.rest == "task usb2 call 106 c_QueryModes 0 | 6a00000000000000" ? 1 : 0;
    }
    EXPECT_GE(usb2Polls, 9u);
    EXPECT_LE(usb2Polls, 16u);
    EXPECT_GE(usb1Polls, 70u);
    const auto uncork = commandsByDevice(out, "send 23 c_ResourceControl 1 0 | 170000000100000000000000");
    for (const std::string& device : ALL) {
        if (device != "usb2") {
            EXPECT_EQ(1u, uncork.count(device)) << device;
        }
    }
}

}}

namespace qrn { namespace test {

// The last-state memory through the tool: the disc's medium comes known and
// is restored (empty, on the first run), made the active one, and copied to
// user 3; the records and the vehicle memory are read back from the files
// of the stand-ins appcore started.
TEST(AppcoreTool, TheLastStateMemoryRestoresCopiesAndKeepsTheActiveMediumInTheVehicleMemory)
{
    TempDir root;
    const Output out = runAppcoreIn(root, {"--seconds", "7", "--state", "cd=AABBCC", "--post", "cd@300=2,0,0,3",
                                           "--at", "2000", "active", "cd.0", "--at", "2500", "copy", "3"}, 7);
    EXPECT_EQ(0, out.exitCode) << out.stderrText;
    std::vector<std::string> lsmCalls;
    for (const Line& line : out.lines) {
        if (line.rest.rfind("task cd call 14 ", 0) == 0 || line.rest.rfind("task cd call 107 ", 0) == 0 ||
            line.rest.rfind("task cd call 109 ", 0) == 0) {
            lsmCalls.push_back(line.rest.substr(0, line.rest.find(" | ")));
        }
    }
    ASSERT_GE(lsmCalls.size(), 4u) << out.stderrText;
    EXPECT_EQ("task cd call 14 c_RestoreState 0 0", lsmCalls[0]);
    EXPECT_EQ("task cd call 109 c_QueryCurrentMode 0", lsmCalls[1]);
    // The copy fetches the disc's state for user 3, then again for user 0.
    const std::string db = root.path() + "/qrn/var/persmaster/records.sqlite";
    EXPECT_EQ((std::vector<std::string>{"1|AABBCC", "22|AABBCC"}),
              runToEnd({"sqlite3", db, "SELECT key, hex(data) FROM records WHERE key IN (1, 22) AND "
                                       "(namespace & 4294967295) = 2147483654 ORDER BY key"}, {}, 20000).lines);
    // The tick at 5 s wrote the disc's slices: track 1, time 2, user 0, slot 0.
    const std::string memory = readFile(root.path() + "/qrn/var/carcom/ucmemory.bin");
    ASSERT_EQ(256u, memory.size());
    EXPECT_EQ(0x09, memory[0]);
    EXPECT_EQ(0x00, memory[1]);
    EXPECT_EQ(0x40, memory[8]) << "byte 0 of the track data (part 1)";
    EXPECT_EQ(static_cast<char>(0x80), memory[48]) << "byte 0 of the time data (part 2)";
}

// System events from the manager reach the device tasks: a volume added on
// card 1 (and one whose path leaves the media folders, refused) and an MTP
// device at USB port 1, sent by qrn-comtool to the manager appcore started.
TEST(AppcoreTool, MountsAndUsbDevicesFromTheManagerReachTheirTasks)
{
    TempDir root;
    // Mount paths are checked on the file system and go on as real paths.
    char real[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(root.path().c_str(), real));
    const std::string card = std::string(real) + "/sd1";
    const std::string zune = std::string(real) + "/zune";
    ASSERT_EQ(0, ::mkdir(card.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(zune.c_str(), 0755));
    const std::string errors = root.path() + "/stderr.txt";
    ChildProcess tool({QRN_BINARY_DIR "/bin/appcore", "--seconds", "8"}, {"QRN_ROOT=" + root.path()}, errors);
    std::vector<std::string> lines;
    std::string text;
    // The first task line: the application and its manager are up.
    while (tool.readLine(text, 20000)) {
        lines.push_back(text);
        if (text.find(" task ") != std::string::npos) {
            break;
        }
    }
    const std::vector<std::vector<std::string>> sends = {
        {"0x06000001", "int:65537", "int:1", "str:" + card},
        {"0x06000001", "int:65537", "int:1", "str:../x"},
        // Handle, 0, port 0, 0, 0, 0, type 4 (MTP), speed, 0, 0, three
        // identity texts, 0, class, 0, 0, version, mount path, text 5.
        {"0x09300000", "int:12", "int:0", "int:0", "int:0", "int:0", "int:0", "int:4", "int:2", "int:0", "int:0",
         "str:t1", "str:Zune HD", "str:t3", "int:0", "int:171", "int:0", "int:0", "int:528", "str:" + zune, "str:"},
    };
    for (const auto& send : sends) {
        std::vector<std::string> argv = {QRN_BINARY_DIR "/bin/qrn-comtool", "--send"};
        argv.insert(argv.end(), send.begin(), send.end());
        EXPECT_EQ(0, runToEnd(argv, {"QRN_ROOT=" + root.path()}, 20000).exitCode) << send[0];
    }
    while (tool.readLine(text, 20000)) {
        lines.push_back(text);
    }
    EXPECT_EQ(0, tool.wait(10000)) << readFile(errors);
    std::vector<std::string> commands;
    for (const std::string& line : lines) {
        for (const char* wanted : {"task sd1 send 9 ", "task usb1 send 17 "}) {
            const size_t at = line.find(wanted);
            if (at != std::string::npos) {
                commands.push_back(line.substr(at, line.find(" | ") - at));
            }
        }
    }
    EXPECT_EQ((std::vector<std::string>{"task sd1 send 9 c_MountPoints 65537 1 \"" + card + "\"",
                                        "task sd1 send 9 c_MountPoints 65537 0",
                                        "task usb1 send 17 c_UsbDeviceAttached 2 \"Zune HD\" \"" + zune + "\""}),
              commands)
        << readFile(errors);
}

}}
