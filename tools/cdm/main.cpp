// Stand-in for the unit's CD drive manager, for tests and desktop runs:
// takes requests {request, argument} on "qrn.media.cdm.app1" (one way or as
// calls) and answers the event call {8, 887} on "qrn.media.cdm.app2" with
// one drive event {event, value} at a time. The disc is a cue sheet over a
// WAVE or raw CD-DA file, or a data disc; its audio goes to OUT.wav at N
// times real time while it plays.
//
//   qrn-cdm [--disc DISC.cue | --data] [--wav OUT.wav] [--speed N] [--load-ms MS]
//
// Standard input takes lines: "insert CUE", "insert-data", "eject",
// "event E V" (an event as the drive would send it), "short" (the next
// answer of the event call is 4 bytes, as a broken drive manager might send),
// "silent" (positions and progress of the current track stop until another
// track is played). It prints "qrn-cdm: ready", then "request R A",
// "call R A", "event E V" and "short answer" lines.
// SIGTERM or SIGINT end it; the WAV header gets its sizes then.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "common/ipc/Ipc.h"
#include "tools/cdm/CdDrive.h"
#include "tools/common/Help.h"
#include "tools/common/StopSignals.h"

using namespace qrn::common::ipc;
using qrn::tools::cdm::CdDrive;

namespace {

const char* const REQUESTS = "qrn.media.cdm.app1";
const char* const EVENTS = "qrn.media.cdm.app2";
const char* const USAGE = "usage: qrn-cdm [--disc DISC.cue | --data] [--wav OUT.wav] [--speed N] [--load-ms MS]\n";

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A name served for other processes: the named end and the end read here.
struct NamedEnd {
    Object* named = nullptr;
    Object* local = nullptr;
    bool publish(const char* name) { return createConnectionPair(named, local) && registerNamedObject(name, named); }
    void withdraw(const char* name)
    {
        unregisterNamedObject(name);
        unlinkObject(named);
        unlinkObject(local);
    }
};

class Server {
public:
    explicit Server(CdDrive& drive) : m_Drive(drive), m_EventCallPending(false), m_ShortAnswer(false) {}

    // The next answer of the event call is cut to 4 bytes.
    void answerShort() { m_ShortAnswer = true; }

    bool start()
    {
        if (!m_Requests.publish(REQUESTS) || !m_Events.publish(EVENTS)) {
            return false;
        }
        m_RequestTransfer.init(m_RequestBytes, sizeof m_RequestBytes);
        m_Requests.local->asynchronousReceive(m_RequestTransfer);
        m_EventTransfer.init(m_EventBytes, sizeof m_EventBytes);
        m_Events.local->asynchronousReceive(m_EventTransfer);
        return true;
    }
    void stop()
    {
        m_Requests.local->cancel(m_RequestTransfer);
        m_Events.local->cancel(m_EventTransfer);
        m_Requests.withdraw(REQUESTS);
        m_Events.withdraw(EVENTS);
    }

    void serve(uint32_t waitMs)
    {
        Transfer* t = wait(waitMs);
        if (t == &m_RequestTransfer) {
            takeRequest();
        } else if (t == &m_EventTransfer) {
            m_EventCallPending = m_EventTransfer.isCall();
            if (!m_EventCallPending) {
                m_Events.local->asynchronousReceive(m_EventTransfer);
            }
        }
        m_Drive.advance(nowMs());
        deliverEvent();
    }

private:
    void takeRequest()
    {
        RpcBuffer in(m_RequestBytes, sizeof m_RequestBytes, m_RequestTransfer.getLength());
        const int32_t req = in.getInt();
        const int32_t argument = in.getInt();
        const bool call = m_RequestTransfer.isCall();
        std::printf("%s %d %d\n", call ? "call" : "request", req, argument);
        std::fflush(stdout);
        const std::string answer = m_Drive.request(req, argument, nowMs());
        if (call) {
            m_Requests.local->reply(m_RequestTransfer, answer.data(), static_cast<uint32_t>(answer.size()));
        }
        if (m_RequestTransfer.getStatus() != Transfer::Finished) {
            m_Requests.local->cancel(m_RequestTransfer);
        }
        m_RequestTransfer.init(m_RequestBytes, sizeof m_RequestBytes);
        m_Requests.local->asynchronousReceive(m_RequestTransfer);
    }

    void deliverEvent()
    {
        int32_t event = 0;
        int32_t value = 0;
        if (!m_EventCallPending) {
            return;
        }
        RpcBuffer answer;
        if (m_ShortAnswer) {
            m_ShortAnswer = false;
            answer.storeInt(2);
            std::printf("short answer\n");
            std::fflush(stdout);
        } else if (m_Drive.takeEvent(event, value)) {
            answer.storeInt(event);
            answer.storeInt(value);
        } else {
            return;
        }
        m_Events.local->reply(m_EventTransfer, answer.getData(), answer.getSize());
        m_EventCallPending = false;
        m_EventTransfer.init(m_EventBytes, sizeof m_EventBytes);
        m_Events.local->asynchronousReceive(m_EventTransfer);
    }

    CdDrive& m_Drive;
    NamedEnd m_Requests;
    NamedEnd m_Events;
    Transfer m_RequestTransfer;
    Transfer m_EventTransfer;
    uint8_t m_RequestBytes[64];
    uint8_t m_EventBytes[64];
    bool m_EventCallPending;
    bool m_ShortAnswer;
};

// Lines of standard input, without blocking.
class InputLines {
public:
    InputLines() { ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK); }
    bool next(std::string& line)
    {
        char buffer[1024];
        ssize_t n;
        while ((n = ::read(0, buffer, sizeof buffer)) > 0) {
            m_Pending.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = m_Pending.find('\n');
        if (end == std::string::npos) {
            return false;
        }
        line = m_Pending.substr(0, end);
        m_Pending.erase(0, end + 1);
        return true;
    }

private:
    std::string m_Pending;
};

void command(CdDrive& drive, Server& server, const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "insert") {
        std::string cue;
        in >> cue;
        if (!drive.insert(cue, nowMs())) {
            std::fprintf(stderr, "qrn-cdm: %s\n", drive.error().c_str());
        }
    } else if (word == "insert-data") {
        drive.insertData(nowMs());
    } else if (word == "eject") {
        drive.eject(nowMs());
    } else if (word == "event") {
        int32_t event = 0;
        int32_t value = 0;
        in >> event >> value;
        drive.queueEvent(event, value);
    } else if (word == "short") {
        server.answerShort();
    } else if (word == "silent") {
        drive.silence();
    } else if (!word.empty()) {
        std::fprintf(stderr, "qrn-cdm: unknown input \"%s\"\n", line.c_str());
    }
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    std::string disc;
    std::string wav;
    bool data = false;
    uint32_t speed = 1;
    uint32_t loadMs = 500;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--disc" && more) {
            disc = argv[++i];
        } else if (a == "--data") {
            data = true;
        } else if (a == "--wav" && more) {
            wav = argv[++i];
        } else if (a == "--speed" && more) {
            speed = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else if (a == "--load-ms" && more) {
            loadMs = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else {
            std::fputs(USAGE, stderr);
            return 1;
        }
    }
    if (speed < 1 || (data && !disc.empty())) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    qrn::tools::StopSignals stop;
    CdDrive drive(wav, speed, loadMs);
    Server server(drive);
    if (!server.start()) {
        std::fprintf(stderr, "qrn-cdm: cannot serve %s and %s: another process serves them\n", REQUESTS, EVENTS);
        return 1;
    }
    if (!disc.empty() && !drive.insert(disc, nowMs())) {
        std::fprintf(stderr, "qrn-cdm: %s\n", drive.error().c_str());
        server.stop();
        return 1;
    }
    if (data) {
        drive.insertData(nowMs());
    }
    std::printf("qrn-cdm: ready\n");
    std::fflush(stdout);
    InputLines input;
    std::string line;
    while (!stop.asked()) {
        server.serve(drive.idleMs(nowMs()));
        while (input.next(line)) {
            command(drive, server, line);
        }
    }
    server.stop();
    return 0;
}
