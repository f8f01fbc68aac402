// qrn-btsvc: the Bluetooth service with one phone on the communication
// manager, the media application's Bluetooth task's peer in end-to-end runs.
//
//   qrn-btsvc [--address ADDR] [--avrcp N] [--name TEXT] [--tree FOLDER] [--speed N]
//
// The phone's media are FOLDER's tree or a built-in tree of 3 folders of 4
// tracks. When the task announces itself (NOTIFY_MEDIA_READY), and when the
// phone connects again (the input line connect), the phone is reported:
// application ready, AVRCP version N (default 3), supported repeat
// and shuffle modes, capabilities, connected with its name, stopped. Prints
// "qrn-btsvc: ready" once subscribed, "recv NAME FIELD..." for every event
// received and "sent NAME" for every event sent. Input lines: connect,
// disconnect, send ID FIELD... (fields as qrn-comtool --send takes them),
// quiet NAME (that event is no longer sent), answer NAME (it is sent again).
// Runs until SIGTERM or SIGINT.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/errors/BaseException.h"
#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "tools/btsvc/PhoneService.h"
#include "tools/common/Help.h"
#include "tools/comtool/RawEvent.h"

using namespace qrn;
using tools::btsvc::PhoneService;

namespace {

std::atomic<bool> g_Stop{false};

void onSignal(int) { g_Stop = true; }

const char* const USAGE = "usage: qrn-btsvc [--address ADDR] [--avrcp N] [--name TEXT] [--tree FOLDER] [--speed N]\n";

bool parse(int argc, char** argv, std::string& address, PhoneService::Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string v = argv[++i];
        if (a == "--address") {
            address = v;
        } else if (a == "--avrcp") {
            o.avrcp = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
        } else if (a == "--name") {
            o.name = v;
        } else if (a == "--tree") {
            o.tree = v;
        } else if (a == "--speed") {
            o.speed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
        } else {
            return false;
        }
    }
    return o.speed >= 1;
}

// The service's own event through the manager: once it is back, the
// manager has taken the subscriptions made before it.
class Sync : public communication::IComReceive {
public:
    void receiveEvent(communication::event::QrnEventPtr&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Done = true;
        m_Changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_Done; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Done = false;
};

void readInput(PhoneService& service)
{
    std::string pending;
    bool open = true;
    while (!g_Stop) {
        pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (!open || ::poll(&p, 1, 100) <= 0) {
            if (!open) {
                ::usleep(100000);
            }
            continue;
        }
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            open = false;
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            service.command(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
}

}

int main(int argc, char** argv)
{
    if (tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    std::string address;
    PhoneService::Options options;
    if (!parse(argc, argv, address, options)) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    PhoneService service(options);
    Sync sync;
    tools::comtool::RawEventSerializer raw;
    const uint32_t syncId = 0x7E000000u | (static_cast<uint32_t>(::getpid()) & 0xFFFFFFu);
    auto* registry = communication::QrnEventSerializer::getInstance();
    registry->registerSerializer(&service, PhoneService::requestIds());
    registry->registerSerializer(&raw, std::vector<uint32_t>{syncId});
    auto* client = communication::CommunicationClient::getInstance();
    int result = 0;
    try {
        client->connect("BTSVC", address.empty() ? nullptr : address.c_str(), false);
        client->registerObserver(&service, PhoneService::requestIds());
        client->registerObserver(&sync, std::vector<uint32_t>{syncId});
        communication::event::QrnEventPtr ping(new tools::comtool::RawEvent(syncId));
        if (!client->send(ping) || !sync.wait()) {
            std::fprintf(stderr, "qrn-btsvc: the manager does not answer\n");
            result = 2;
        }
    } catch (const common::errors::BaseException& e) {
        std::fprintf(stderr, "qrn-btsvc: cannot connect: %s\n", e.what());
        result = 3;
    }
    if (result == 0) {
        std::printf("qrn-btsvc: ready\n");
        std::fflush(stdout);
        readInput(service);
        client->unregisterObserver(&service);
        client->unregisterObserver(&sync);
    }
    communication::CommunicationClient::destroyInstance();
    registry->unregisterSerializer(&service);
    registry->unregisterSerializer(&raw);
    return result;
}
