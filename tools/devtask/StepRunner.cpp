#include "tools/devtask/StepRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tools/taskdouble/CommandPrinter.h"

namespace qrn { namespace tools { namespace devtask {

using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;

namespace {

const int32_t KIND_INSERTED = 2;
const int32_t KIND_EJECTED = 4;
const int32_t KIND_TRACK = 10;
const int32_t KIND_LIST_DONE = 30;
const int32_t KIND_ENTRY_DONE = 32;
const int32_t KIND_NO_TRACK = 40;
const int32_t KIND_STOPPED_ERROR = 41;
// As the type in an Inserted message, this value means that each medium has to be asked for its
// own type.
const int32_t TYPE_PER_PARTITION = 99;
const uint32_t WAIT_MS = 10000;
// The allowance for one track; tracks() multiplies it, so 3 tracks get 360000 ms.
const uint32_t TRACK_TIMEOUT_MS = 120000;
// With this bit set, an entry carries three more values after the usual ones.
const uint32_t ENTRY_FLAG_DETAILS = 0x800;

std::vector<std::string> split(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

// Base 0 accepts "0x10" as 16. Text that is no number gives 0 without an error.
int32_t number(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 0)); }

}

StepRunner::StepRunner(TaskApp& app, const std::atomic<bool>& stop, int peerIn, int peerOut)
    : m_App(app), m_Stop(stop), m_PeerIn(peerIn), m_PeerOut(peerOut), m_Mark(0)
{
    // readPeer reads until nothing is left and runs inside the app's loop; on a blocking pipe that
    // last read would hold up the whole run.
    if (m_PeerOut >= 0) {
        ::fcntl(m_PeerOut, F_SETFL, ::fcntl(m_PeerOut, F_GETFL) | O_NONBLOCK);
    }
    // Both callbacks hold `this`, so they can be used only while this runner lives.
    m_App.onMessage = [this](const Message& m) { printMessage(m); };
    m_App.onStep = [this] { readPeer(); };
}

void StepRunner::greet()
{
    RpcBuffer language;
    language.storeString("en_GB");
    m_App.call(10, language);
    m_App.callInts(23, {1, 0});
}

void StepRunner::printMessage(const Message& m)
{
    std::printf("message %d %d %d %d\n", m.kind, m.index, m.value, m.value2);
    std::fflush(stdout);
    // The media are queried from inside the message callback, so a call to the task has to be
    // possible there.
    if (m.kind == KIND_INSERTED) {
        printMedia(m);
    }
}

void StepRunner::readPeer()
{
    if (m_PeerOut < 0) {
        return;
    }
    // A read may end in the middle of a line. With "one\ntw" pending, "one" is recorded and
    // printed, and "tw" waits in m_PeerPending for its newline.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(m_PeerOut, buffer, sizeof buffer)) > 0) {
        m_PeerPending.append(buffer, static_cast<size_t>(n));
    }
    size_t end;
    while ((end = m_PeerPending.find('\n')) != std::string::npos) {
        m_PeerLines.push_back(m_PeerPending.substr(0, end));
        std::printf("peer %s\n", m_PeerLines.back().c_str());
        m_PeerPending.erase(0, end + 1);
    }
    std::fflush(stdout);
}

// Counts the lines that begin with `text` since the start of the run, not since the last step: to
// wait for a second occurrence, `times` must be 2.
int StepRunner::heard(size_t times, const std::string& text)
{
    // The stand-in's lines reach us through another process and a pipe, so
    // a line the task caused may come after the step that caused it.
    const auto count = [&] {
        size_t n = 0;
        for (const std::string& line : m_PeerLines) {
            n += line.compare(0, text.size(), text) == 0 ? 1 : 0;
        }
        return n;
    };
    if (!runUntil([&] { return count() >= times; }, WAIT_MS)) {
        std::fprintf(stderr, "devtask: the stand-in did not print \"%s\" %zu times within %u ms\n", text.c_str(),
                     times, WAIT_MS);
        return m_Stop ? EXIT_STOPPED : EXIT_TIMEOUT;
    }
    return EXIT_OK;
}

// False stands for a time-out as well as a stop; callers look at m_Stop to tell them apart.
bool StepRunner::runUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    return m_App.runUntil([&] { return m_Stop || done(); }, timeoutMs) && !m_Stop;
}

void StepRunner::printMedia(const Message& inserted)
{
    // The message's index is that of the last medium. Index 2 with type 99 lists media 0, 1 and 2;
    // index 2 with another type lists medium 2 alone.
    const int32_t last = inserted.index;
    const int32_t first = inserted.value2 == TYPE_PER_PARTITION ? 0 : inserted.index;
    for (int32_t i = first; i <= last; ++i) {
        int32_t type = inserted.value2;
        if (inserted.value2 == TYPE_PER_PARTITION) {
            type = m_App.callInts(108, {i}).getInt();
        }
        const std::string id = m_App.callInts(103, {i}).getString();
        const std::string name = m_App.callInts(104, {i}).getString();
        std::printf("medium %d type %d id %s name %s\n", i, type, id.c_str(), name.c_str());
    }
    std::fflush(stdout);
}

int StepRunner::awaitInserted(uint32_t timeoutMs)
{
    // The search starts at message 0, so an Inserted message that came before this call is found
    // too.
    const int at = m_App.waitForMessage(KIND_INSERTED, 0, timeoutMs);
    if (at < 0) {
        std::fprintf(stderr, "devtask: no Inserted message within %u ms\n", timeoutMs);
        return m_Stop ? EXIT_STOPPED : EXIT_TIMEOUT;
    }
    m_Mark = static_cast<size_t>(at) + 1;
    return EXIT_OK;
}

int StepRunner::runSteps(const std::vector<std::string>& steps)
{
    for (const std::string& step : steps) {
        const int result = runStep(step);
        if (result != EXIT_OK) {
            return result;
        }
    }
    return EXIT_OK;
}

int StepRunner::defaultRun(int mode, int trackCount)
{
    int result = list(0);
    if (result == EXIT_OK) {
        result = runStep("mode " + std::to_string(mode));
    }
    if (result == EXIT_OK) {
        result = runStep("first");
    }
    if (result == EXIT_OK) {
        result = tracks(trackCount);
    }
    // Both steps follow even after a failure, so that the task is not left playing; once the stop
    // flag is set, runStep sends nothing. The earliest failure decides the result.
    const int stopped = runStep("stop");
    const int ejected = runStep("eject");
    return result != EXIT_OK ? result : stopped != EXIT_OK ? stopped : ejected;
}

// Moves the mark behind the match, so one message cannot satisfy two waits. With the mark at 5 and
// a match at 8 the next search starts at 9, and messages 5 to 7 are passed over. After a time-out
// the mark stays.
bool StepRunner::wait(int32_t kind, uint32_t timeoutMs)
{
    const int at = m_App.waitForMessage(kind, m_Mark, timeoutMs);
    if (at < 0) {
        return false;
    }
    m_Mark = static_cast<size_t>(at) + 1;
    return true;
}

int StepRunner::tracks(int count)
{
    int seen = 0;
    bool failed = false;
    // Keeps its place between calls of the condition below, so that no message is counted twice.
    size_t next = m_Mark;
    const bool done = runUntil(
        [&] {
            for (; next < m_App.messages().size(); ++next) {
                const int32_t kind = m_App.messages()[next].kind;
                seen += kind == KIND_TRACK ? 1 : 0;
                failed = failed || kind == KIND_NO_TRACK || kind == KIND_STOPPED_ERROR;
            }
            // With a count of 2 the third track message ends the wait: two tracks have then been
            // followed by another. A failure also ends it, and is told apart afterwards by
            // `failed`.
            return seen > count || failed;
        },
        TRACK_TIMEOUT_MS * static_cast<uint32_t>(count));
    m_Mark = next;
    if (!done) {
        std::fprintf(stderr, "devtask: %d of %d tracks changed in time\n", seen, count);
        return m_Stop ? EXIT_STOPPED : EXIT_TIMEOUT;
    }
    if (failed) {
        std::fprintf(stderr, "devtask: playback ended early after %d track changes\n", seen);
        return EXIT_FEWER_TRACKS;
    }
    return EXIT_OK;
}

int StepRunner::list(int32_t slot)
{
    for (;;) {
        // Set before the call, because message 30 may arrive while the call is still waiting for
        // its reply. A reply of 1 means wait for that message and ask again; any other reply ends
        // the loop.
        m_Mark = m_App.messages().size();
        RpcBuffer reply = m_App.callInts(200, {0, slot, 0});
        if (reply.getSize() < 4 || reply.getInt() != 1) {
            break;
        }
        if (!wait(KIND_LIST_DONE, WAIT_MS)) {
            std::fprintf(stderr, "devtask: list %d: no message 30\n", slot);
            return m_Stop ? EXIT_STOPPED : EXIT_TIMEOUT;
        }
    }
    const int32_t count = m_App.callInts(250, {slot}).getInt();
    for (int32_t i = 0; i < count; ++i) {
        RpcBuffer entry;
        for (;;) {
            m_Mark = m_App.messages().size();
            entry = m_App.callInts(252, {slot, i});
            // Peeking leaves the value in place, since in a finished entry it is the flags read
            // below. Zero means that the entry is not there yet: wait for message 32 and ask
            // again.
            if (entry.getSize() < 4 || entry.peekInt() != 0) {
                break;
            }
            if (!wait(KIND_ENTRY_DONE, WAIT_MS)) {
                std::fprintf(stderr, "devtask: list %d: no message 32 for entry %d\n", slot, i);
                return m_Stop ? EXIT_STOPPED : EXIT_TIMEOUT;
            }
        }
        // An empty reply has nothing to print; the index still counts, so the printed numbers can
        // have gaps.
        if (entry.getSize() == 0) {
            continue;
        }
        const uint32_t flags = static_cast<uint32_t>(entry.getInt());
        const int64_t id = entry.getInt64();
        const std::string name = entry.getString();
        const std::string title = entry.getString();
        const int32_t item5 = entry.getInt();
        std::printf("entry\t%d\t0x%x\t%lld\t%s\t%s\t%d", i, flags, static_cast<long long>(id), name.c_str(),
                    title.c_str(), item5);
        if ((flags & ENTRY_FLAG_DETAILS) != 0) {
            const std::string album = entry.getString();
            // Not printed, but it has to be read to reach the artist behind it.
            entry.getInt();
            const std::string artist = entry.getString();
            std::printf("\t%s\t%s", album.c_str(), artist.c_str());
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    return EXIT_OK;
}

int StepRunner::position()
{
    RpcBuffer reply = m_App.callInts(105, {0});
    const int64_t id = reply.getInt64();
    const int32_t seconds = reply.getInt();
    const int32_t length = reply.getInt();
    std::printf("position %lld %d %d\n", static_cast<long long>(id), seconds, length);
    std::fflush(stdout);
    return EXIT_OK;
}

// Needs at least two words, which runStep checks. "call 7 5 l:9 c:65 s:abc" calls 7 with the int
// 5, the 64-bit 9, the character 'A' and the string "abc". The words were split at white space, so
// a string argument cannot contain a blank.
int StepRunner::call(const std::vector<std::string>& words)
{
    const int32_t id = number(words[1]);
    RpcBuffer arguments;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.compare(0, 2, "l:") == 0) {
            arguments.storeInt64(std::strtoll(w.c_str() + 2, nullptr, 0));
        } else if (w.compare(0, 2, "c:") == 0) {
            arguments.storeChar(static_cast<char>(number(w.substr(2))));
        } else if (w.compare(0, 2, "s:") == 0) {
            arguments.storeString(w.substr(2));
        } else {
            arguments.storeInt(number(w));
        }
    }
    bool ok = false;
    RpcBuffer reply = m_App.call(id, arguments, &ok);
    std::printf("reply %d %s%s\n", id, qrn::tools::CommandPrinter::hex(reply.getData(), reply.getSize()).c_str(),
                ok ? "" : " (no reply)");
    std::fflush(stdout);
    return EXIT_OK;
}

int StepRunner::runStep(const std::string& step)
{
    const std::vector<std::string> w = split(step);
    if (w.empty() || m_Stop) {
        return m_Stop ? EXIT_STOPPED : EXIT_OK;
    }
    const std::string& s = w[0];
    const int32_t arg = w.size() > 1 ? number(w[1]) : 0;
    if (s == "wait") {
        const uint32_t ms = w.size() > 2 ? static_cast<uint32_t>(number(w[2])) : WAIT_MS;
        if (!wait(arg, ms)) {
            std::fprintf(stderr, "devtask: wait %d: no such message within %u ms\n", arg, ms);
            return m_Stop ? EXIT_STOPPED : EXIT_TIMEOUT;
        }
        return EXIT_OK;
    }
    if (s == "sleep") {
        // The condition is never true, so this lasts the full time unless stopped, while the app
        // goes on handling messages.
        runUntil([] { return false; }, static_cast<uint32_t>(arg));
        return m_Stop ? EXIT_STOPPED : EXIT_OK;
    }
    if (s == "heard" && w.size() > 2) {
        // Takes the rest of the step as written, blanks included. The search begins behind the
        // count, so that "heard 1 1 x" looks for "1 x" and does not take the count for the text.
        return heard(static_cast<size_t>(arg), step.substr(step.find(w[2], step.find(w[1]) + w[1].size())));
    }
    if (s == "peer") {
        // Skips the word and one blank: "peer disconnect" writes "disconnect" and a newline.
        const std::string text = step.substr(step.find("peer") + 5) + "\n";
        if (m_PeerIn < 0 || ::write(m_PeerIn, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::fprintf(stderr, "devtask: no stand-in takes \"%s\"\n", step.c_str());
        }
        return EXIT_OK;
    }
    // Placed before the command goes out, so a following wait sees its messages and no older ones.
    // The steps above return before this line and do not reset the mark: after "play" and "sleep
    // 500", "wait 10" still finds a message 10 that came during the sleep.
    m_Mark = m_App.messages().size();
    if (s == "play") {
        m_App.sendInts(2, {0});
    } else if (s == "stop") {
        m_App.sendInts(3, {0, 0});
    } else if (s == "skip") {
        m_App.sendInts(4, {0, arg});
    } else if (s == "mode") {
        m_App.sendInts(5, {0, arg});
    } else if (s == "chapter") {
        m_App.sendInts(19, {0, arg});
    } else if (s == "first") {
        m_App.sendInts(15, {0});
    } else if (s == "eject") {
        m_App.sendInts(1, {0});
        // Gives the message up to 10 s to arrive and be printed; the step's result does not depend
        // on it.
        wait(KIND_EJECTED, WAIT_MS);
    } else if (s == "position") {
        return position();
    } else if (s == "list") {
        return list(arg);
    } else if (s == "call" && w.size() > 1) {
        return call(w);
    } else {
        std::fprintf(stderr, "devtask: unknown step \"%s\"\n", step.c_str());
        return EXIT_FEWER_TRACKS;
    }
    // For a sent command this says only that it was handed to the app; what the task made of it
    // shows in a later wait.
    return EXIT_OK;
}

}}}
