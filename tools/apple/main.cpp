// qrn-apple: a stand-in for the Apple-device driver with one device, on the
// communication manager. It answers the media application's requests as
// the driver does, plays on RESUME at --speed times real time, and prints
// "qrn-apple: ready", then "recv NAME FIELD..." per request and "sent NAME"
// per event. Standard input takes "send ID FIELD..." (any event, fields as
// qrn-comtool --send takes them, handle included), "quiet NAME" (no longer
// answer that request), "answer NAME" (answer it again) and "disconnect".
// Ends on SIGTERM, SIGINT or the end of its input.
//
//   qrn-apple [--address ADDR] [--handle N] [--tracks N] [--current I] [--shuffle S]
//             [--repeat R] [--empty] [--app NAME] [--id TEXT] [--name TEXT] [--speed N]
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/errors/BaseException.h"
#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "tools/apple/AppleDriver.h"
#include "tools/common/Help.h"

using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;
using qrn::tools::apple::AppleDriver;
namespace api = qrn::halden2::drivers::apple::api;

namespace {

const char* const USAGE =
    "usage: qrn-apple [--address ADDR] [--handle N] [--tracks N] [--current I] [--shuffle S]\n"
    "                 [--repeat R] [--empty] [--app NAME] [--id TEXT] [--name TEXT] [--speed N]\n"
    "input: send ID FIELD... | quiet NAME | answer NAME | disconnect\n";
// An id of the tool's own, to learn when the manager has taken the subscriptions.
const uint32_t SYNC_ID = 0x095FFFFF;

std::atomic<bool> g_Stop{false};

void onSignal(int) { g_Stop = true; }

// Requests from the delivery thread, handled on the main thread.
class Inbox : public qrn::communication::IComReceive, public qrn::communication::IEventSerializer {
public:
    void receiveEvent(QrnEventPtr& event) override
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (event && event->getEventId() == SYNC_ID) {
            m_Synced = true;
        } else if (event) {
            m_Events.push_back(std::move(event));
        }
        m_Cond.notify_all();
    }
    QrnEventPtr deserialize(qrn::common::ipc::RpcBuffer& buffer) override
    {
        const uint32_t id = static_cast<uint32_t>(buffer.peekInt());
        if (id == SYNC_ID) {
            buffer.getInt();
            return QrnEventPtr(new api::HandleEvent(SYNC_ID));
        }
        QrnEventPtr event = api::makeRequestEvent(id);
        if (!event) {
            return event;
        }
        buffer.getInt();
        event->deserialize(buffer);
        return buffer.hasError() ? QrnEventPtr() : std::move(event);
    }
    bool waitForSync(int ms)
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        return m_Cond.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_Synced; });
    }
    std::deque<QrnEventPtr> take(int ms)
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        m_Cond.wait_for(hold, std::chrono::milliseconds(ms), [this] { return !m_Events.empty(); });
        std::deque<QrnEventPtr> out;
        out.swap(m_Events);
        return out;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::deque<QrnEventPtr> m_Events;
    bool m_Synced = false;
};

bool parse(int argc, char** argv, std::string& address, AppleDriver::Settings& s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--empty") {
            s.empty = true;
        } else if (!more) {
            return false;
        } else if (a == "--address") {
            address = argv[++i];
        } else if (a == "--handle") {
            s.handle = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (a == "--tracks") {
            s.tracks = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (a == "--current") {
            s.current = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (a == "--shuffle") {
            s.shuffle = std::atoi(argv[++i]);
        } else if (a == "--repeat") {
            s.repeat = std::atoi(argv[++i]);
        } else if (a == "--app") {
            s.app = argv[++i];
        } else if (a == "--id") {
            s.id = argv[++i];
        } else if (a == "--name") {
            s.name = argv[++i];
        } else if (a == "--speed") {
            s.speed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else {
            return false;
        }
    }
    return s.speed >= 1;
}

// Complete input lines; false at the end of the input.
bool readLines(std::string& pending, std::vector<std::string>& lines)
{
    struct pollfd p = {0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
        return true;
    }
    char buffer[1024];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    return true;
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    std::string address;
    AppleDriver::Settings settings;
    if (!parse(argc, argv, address, settings)) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<uint32_t> ids;
    for (uint32_t id = api::REQUEST_BASE; id <= api::REQUEST_LAST; ++id) {
        ids.push_back(id);
    }
    ids.push_back(SYNC_ID);
    Inbox inbox;
    qrn::communication::QrnEventSerializer::getInstance()->registerSerializer(&inbox, ids);
    auto* client = qrn::communication::CommunicationClient::getInstance();
    try {
        client->connect("APPLE", address.empty() ? nullptr : address.c_str(), false);
    } catch (const qrn::common::errors::BaseException& e) {
        std::fprintf(stderr, "qrn-apple: cannot connect: %s\n", e.what());
        return 3;
    }
    client->registerObserver(&inbox, ids);
    client->send(QrnEventPtr(new api::HandleEvent(SYNC_ID)));
    if (!inbox.waitForSync(10000)) {
        std::fprintf(stderr, "qrn-apple: the manager does not answer\n");
        return 2;
    }
    AppleDriver driver(settings, [client](QrnEventPtr event) { client->send(event); });
    std::printf("qrn-apple: ready\n");
    std::fflush(stdout);
    std::string pending;
    auto last = std::chrono::steady_clock::now();
    bool input = true;
    while (!g_Stop) {
        for (QrnEventPtr& event : inbox.take(20)) {
            driver.handleRequest(*event);
        }
        std::vector<std::string> lines;
        input = input && readLines(pending, lines);
        for (const std::string& line : lines) {
            if (!line.empty() && !driver.handleLine(line)) {
                std::fprintf(stderr, "qrn-apple: unknown input \"%s\"\n", line.c_str());
            }
        }
        const auto now = std::chrono::steady_clock::now();
        driver.tick(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
        last = now;
    }
    client->unregisterObserver(&inbox);
    qrn::communication::CommunicationClient::destroyInstance();
    qrn::communication::QrnEventSerializer::getInstance()->unregisterSerializer(&inbox);
    return 0;
}
