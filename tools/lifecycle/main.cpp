// qrn-lifecycle: stand-in for the unit's lifecycle manager. Through the
// communication manager it sends lifecycle requests to a service and prints
// the service's replies, one line each:
//
//   reply service=7 kind=3 value=2 text="Passed Time=12000 ms, of Thread Main"
//
//   qrn-lifecycle [--address ADDR] [--root N] [--service ID] [--timeout-ms MS] [--object NAME] STEP...
//
// --object NAME registers the IPC name NAME for other processes while it
// runs: a service started with -control=NAME finds the manager's object.
//
// Steps, run in order ("ready" is printed before the first):
//   await-alive       wait for an alive reply (a service sends one when it starts)
//   alive             alive request, wait for the alive reply
//   watchdog          watchdog poll, wait for the watchdog reply
//   health            health check, wait for the watchdog reply
//   soft              soft terminate (no reply)
//   hard-ok           hard terminate with success state (no reply)
//   hard-fail         hard terminate with failure state (no reply)
//   request KIND VALUE  any request (no wait)
//   state VALUE TEXT TEXT  the user event "ServiceStateInfo"
//   target ID         address later requests to service ID (all: 0xFFFFFFF0)
//   sleep MS          wait, printing the replies that come meanwhile
//   serve             print the replies that come until SIGTERM or SIGINT
// Requests go to event id ROOT|0x14010001, replies come on ROOT|0x14010002.
// Exit codes: 0 done, 1 usage, 2 a reply did not come in time, 3 no connection.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ipc/Ipc.h"
#include "platform/system/mcp/client/LifecycleEvents.h"
#include "tools/peer/ArgText.h"
#include "tools/peer/PeerClient.h"
#include "tools/common/Help.h"
#include "tools/common/StopSignals.h"

using namespace qrn;
using communication::event::QrnEventPtr;
using system::mcp::client::LifecycleIds;
using system::mcp::client::MCPReplyEvent;
using system::mcp::client::MCPRequestEvent;
using system::mcp::client::ServiceStateInfoEvent;
using tools::peer::parseNumber;

namespace {

// How often serve looks for a stop signal.
const uint32_t SERVE_POLL_MS = 200;

void usage(FILE* out = stderr)
{
    std::fprintf(out,
                 "usage: qrn-lifecycle [--address ADDR] [--root N] [--service ID] [--timeout-ms MS] [--object NAME]\n"
                 "                     STEP...\n"
                 "  STEP: await-alive | alive | watchdog | health | soft | hard-ok | hard-fail |\n"
                 "        request KIND VALUE | state VALUE TEXT TEXT | target ID | sleep MS | serve\n");
}

struct Options {
    const char* address = nullptr;
    uint32_t root = 0;
    uint32_t service = LifecycleIds::ALL_SERVICES;
    uint32_t timeoutMs = 10000;
    std::string object;
    std::vector<std::string> steps;
};

bool parseOptions(int argc, char** argv, Options& o)
{
    int i = 1;
    for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
        std::string arg = argv[i];
        if (arg == "--address") {
            o.address = argv[i + 1];
        } else if (arg == "--object") {
            o.object = argv[i + 1];
            if (!common::ipc::isValidName(o.object.c_str())) {
                return false;
            }
        } else if (!parseNumber(argv[i + 1], arg == "--root"         ? o.root
                                             : arg == "--service"    ? o.service
                                             : arg == "--timeout-ms" ? o.timeoutMs
                                                                     : o.root) ||
                   (arg != "--root" && arg != "--service" && arg != "--timeout-ms")) {
            return false;
        }
    }
    o.steps.assign(argv + i, argv + argc);
    return !o.steps.empty();
}

class Manager {
public:
    Manager(const Options& options, tools::StopSignals& stop)
        : m_Options(options), m_Stop(stop), m_Target(options.service),
          m_Peer({LifecycleIds::replyId(options.root)},
                 [](uint32_t id, common::ipc::RpcBuffer& buffer) {
                     QrnEventPtr event(new MCPReplyEvent(id));
                     buffer >> *event;
                     return buffer.hasError() ? nullptr : std::move(event);
                 })
    {
    }

    bool connect()
    {
        std::string error;
        if (!m_Peer.connect("MCP", m_Options.address, static_cast<int>(m_Options.timeoutMs), error)) {
            std::fprintf(stderr, "qrn-lifecycle: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    void request(uint32_t kind, uint32_t value)
    {
        m_Peer.send(QrnEventPtr(new MCPRequestEvent(LifecycleIds::requestId(m_Options.root), m_Target, kind, value)));
    }

    void state(uint32_t value, const std::string& first, const std::string& second)
    {
        m_Peer.send(QrnEventPtr(
            new ServiceStateInfoEvent(LifecycleIds::SERVICE_STATE_INFO, m_Target, value, first, second)));
    }

    void target(uint32_t id) { m_Target = id; }

    // Prints replies until one of the kind came (0: until the time passed;
    // with `forever`, until a stop signal).
    bool awaitReply(uint32_t kind, uint32_t timeoutMs, bool forever = false)
    {
        while (!forever || !m_Stop.asked()) {
            QrnEventPtr event = m_Peer.next(static_cast<int>(timeoutMs));
            if (!event) {
                if (forever) {
                    continue;
                }
                return kind == 0;
            }
            const MCPReplyEvent& reply = static_cast<const MCPReplyEvent&>(*event);
            std::printf("reply service=%d kind=%u value=%u text=\"%s\"\n", static_cast<int32_t>(reply.getData1()),
                        reply.getData2(), reply.getData3(), reply.getData4().c_str());
            std::fflush(stdout);
            if (kind != 0 && reply.getData2() == kind) {
                return true;
            }
        }
        return true;
    }

private:
    const Options& m_Options;
    tools::StopSignals& m_Stop;
    uint32_t m_Target;
    tools::peer::PeerClient m_Peer;
};

// Runs the steps; 0, or the exit code of the first that failed.
int runSteps(Manager& manager, const Options& o)
{
    const std::vector<std::string>& s = o.steps;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t a = 0;
        uint32_t b = 0;
        bool waited = true;
        if (s[i] == "await-alive") {
            waited = manager.awaitReply(1, o.timeoutMs);
        } else if (s[i] == "alive" || s[i] == "watchdog" || s[i] == "health") {
            uint32_t kind = s[i] == "alive" ? 1 : 3;
            manager.request(kind, s[i] == "health" ? 2 : 1);
            waited = manager.awaitReply(kind, o.timeoutMs);
        } else if (s[i] == "soft" || s[i] == "hard-ok" || s[i] == "hard-fail") {
            manager.request(2, s[i] == "soft" ? 1 : s[i] == "hard-ok" ? 2 : 3);
        } else if (s[i] == "request" && i + 2 < s.size() && parseNumber(s[i + 1], a) && parseNumber(s[i + 2], b)) {
            manager.request(a, b);
            i += 2;
        } else if (s[i] == "state" && i + 3 < s.size() && parseNumber(s[i + 1], a)) {
            manager.state(a, s[i + 2], s[i + 3]);
            i += 3;
        } else if (s[i] == "target" && i + 1 < s.size() && parseNumber(s[i + 1], a)) {
            manager.target(a);
            i += 1;
        } else if (s[i] == "sleep" && i + 1 < s.size() && parseNumber(s[i + 1], a)) {
            manager.awaitReply(0, a);
            i += 1;
        } else if (s[i] == "serve") {
            manager.awaitReply(0, SERVE_POLL_MS, true);
        } else {
            std::fprintf(stderr, "qrn-lifecycle: bad step '%s'\n", s[i].c_str());
            return 1;
        }
        if (!waited) {
            std::fprintf(stderr, "qrn-lifecycle: no reply to '%s'\n", s[i].c_str());
            return 2;
        }
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 1;
    }
    tools::StopSignals stop;
    Manager manager(options, stop);
    if (!manager.connect()) {
        return 3;
    }
    common::ipc::Object* object = nullptr;
    if (!options.object.empty()) {
        common::ipc::Object* other = nullptr;
        if (!common::ipc::createConnectionPair(object, other) ||
            !common::ipc::registerNamedObject(options.object.c_str(), object)) {
            std::fprintf(stderr, "qrn-lifecycle: cannot register %s\n", options.object.c_str());
            return 3;
        }
        common::ipc::unlinkObject(other);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const int code = runSteps(manager, options);
    if (object) {
        common::ipc::unregisterNamedObject(options.object.c_str());
        common::ipc::unlinkObject(object);
    }
    return code;
}
