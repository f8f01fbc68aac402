// qrn-logserver: stand-in for the unit's log server. Through the
// communication manager it receives the log output of processes and sends
// them logging configurations. Every text frame received (event 0x070a0066)
// is appended byte for byte to the output file; every item is also printed,
// one line each:
//
//   request                                   a process asked for its configuration
//   frame 13 80070d800a0a68656c6c6f...        a text frame: its length and bytes in hex
//   event level=3 logger=qrn.x thread=T process=P text=...   a whole log event
//
//   qrn-logserver [--address ADDR] [--out FILE] [--timeout-ms MS] STEP...
//
// Steps, run in order ("ready" is printed before the first):
//   await-request          wait for a configuration request
//   describe NAME TEXT     add a logger description to the next configuration
//   send-config            send the configuration (0x070a0068) and start a new one
//   send-file PATH         send the path of a configuration file (0x070a0067)
//   await N                wait until N frames and events have come in all
//   sleep MS               wait, printing what comes meanwhile
//   serve                  print what comes until terminated
// Exit codes: 0 done, 1 usage, 2 something awaited did not come in time,
// 3 no connection.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/logging/common/LogSrvEvents.h"
#include "tools/peer/ArgText.h"
#include "tools/peer/PeerClient.h"
#include "tools/common/Help.h"
#include "tools/common/StopSignals.h"

using namespace qrn;
using communication::event::QrnEvent;
using communication::event::QrnEventPtr;
using halden2::logging::common::LogSrvConfigEvent;
using halden2::logging::common::LogSrvConfigFileEvent;
using halden2::logging::common::LogSrvIds;
using halden2::logging::common::LogSrvLogEvent;
using halden2::logging::common::LogSrvTextEvent;
using halden2::logging::common::RpcLogConfiguration;
using tools::peer::hexText;
using tools::peer::parseNumber;

namespace {

void usage(FILE* out = stderr)
{
    std::fprintf(out,
                 "usage: qrn-logserver [--address ADDR] [--out FILE] [--timeout-ms MS] STEP...\n"
                 "  STEP: await-request | describe NAME TEXT | send-config | send-file PATH | await N |\n"
                 "        sleep MS | serve\n");
}

struct Options {
    const char* address = nullptr;
    std::string out;
    uint32_t timeoutMs = 10000;
    std::vector<std::string> steps;
};

bool parseOptions(int argc, char** argv, Options& o)
{
    int i = 1;
    for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
        std::string arg = argv[i];
        if (arg == "--address") {
            o.address = argv[i + 1];
        } else if (arg == "--out") {
            o.out = argv[i + 1];
        } else if (arg != "--timeout-ms" || !parseNumber(argv[i + 1], o.timeoutMs)) {
            return false;
        }
    }
    o.steps.assign(argv + i, argv + argc);
    return !o.steps.empty();
}

QrnEventPtr build(uint32_t id, common::ipc::RpcBuffer& buffer)
{
    QrnEventPtr event;
    if (id == LogSrvIds::LOG_TEXT) {
        event.reset(new LogSrvTextEvent(id));
    } else if (id == LogSrvIds::LOG_EVENT) {
        event.reset(new LogSrvLogEvent(id));
    } else {
        event.reset(new QrnEvent(id));
    }
    buffer >> *event;
    return buffer.hasError() ? nullptr : std::move(event);
}

class Server {
public:
    Server(const Options& options, qrn::tools::StopSignals& stop)
        : m_Options(options), m_Stop(stop), m_Peer({LogSrvIds::LOG_TEXT, LogSrvIds::LOG_EVENT, LogSrvIds::CONFIG_REQUEST}, build)
    {
    }

    bool connect()
    {
        if (!m_Options.out.empty() && (m_Out = std::fopen(m_Options.out.c_str(), "ab")) == nullptr) {
            std::fprintf(stderr, "qrn-logserver: cannot open %s\n", m_Options.out.c_str());
            return false;
        }
        std::string error;
        if (!m_Peer.connect("LOGSRV", m_Options.address, static_cast<int>(m_Options.timeoutMs), error)) {
            std::fprintf(stderr, "qrn-logserver: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    ~Server()
    {
        if (m_Out) {
            std::fclose(m_Out);
        }
    }

    void describe(const std::string& name, const std::string& text) { m_Config.setLoggerDescription(name, text); }

    void sendConfig()
    {
        m_Peer.send(QrnEventPtr(new LogSrvConfigEvent(LogSrvIds::CONFIG, m_Config)));
        m_Config = RpcLogConfiguration();
    }

    void sendFile(const std::string& path)
    {
        m_Peer.send(QrnEventPtr(new LogSrvConfigFileEvent(LogSrvIds::CONFIG_FILE, std::string(), path)));
    }

    // Prints what comes until the condition holds; false when nothing came
    // for `timeoutMs` before (with `forever`, only a stop ends it).
    template <class Done>
    bool await(Done done, uint32_t timeoutMs, bool forever = false)
    {
        while (!done() && !m_Stop.asked()) {
            QrnEventPtr event = m_Peer.next(static_cast<int>(timeoutMs));
            if (!event) {
                if (forever) {
                    continue;
                }
                return false;
            }
            print(*event);
        }
        return true;
    }

    unsigned received() const { return m_Received; }
    unsigned requests() const { return m_Requests; }

private:
    void print(const QrnEvent& event)
    {
        if (const auto* text = dynamic_cast<const LogSrvTextEvent*>(&event)) {
            const std::string& frame = text->getData1();
            if (m_Out) {
                std::fwrite(frame.data(), 1, frame.size(), m_Out);
                std::fflush(m_Out);
            }
            std::printf("frame %zu %s\n", frame.size(),
                        hexText(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size()))
                            .c_str());
            ++m_Received;
        } else if (const auto* log = dynamic_cast<const LogSrvLogEvent*>(&event)) {
            const auto& e = log->getData1();
            std::printf("event level=%d logger=%s thread=%s process=%s text=%s\n", e.level, e.logger.c_str(),
                        e.thread.c_str(), e.process.c_str(), e.text.c_str());
            ++m_Received;
        } else {
            std::printf("request\n");
            ++m_Requests;
        }
        std::fflush(stdout);
    }

    const Options& m_Options;
    qrn::tools::StopSignals& m_Stop;
    tools::peer::PeerClient m_Peer;
    RpcLogConfiguration m_Config;
    std::FILE* m_Out = nullptr;
    unsigned m_Received = 0;
    unsigned m_Requests = 0;
};

int runSteps(Server& server, const Options& o)
{
    const std::vector<std::string>& s = o.steps;
    unsigned requestsSeen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t n = 0;
        if (s[i] == "await-request") {
            unsigned wanted = ++requestsSeen;
            if (!server.await([&] { return server.requests() >= wanted; }, o.timeoutMs)) {
                std::fprintf(stderr, "qrn-logserver: no configuration request\n");
                return 2;
            }
        } else if (s[i] == "describe" && i + 2 < s.size()) {
            server.describe(s[i + 1], s[i + 2]);
            i += 2;
        } else if (s[i] == "send-config") {
            server.sendConfig();
        } else if (s[i] == "send-file" && i + 1 < s.size()) {
            server.sendFile(s[++i]);
        } else if (s[i] == "await" && i + 1 < s.size() && parseNumber(s[i + 1], n)) {
            if (!server.await([&] { return server.received() >= n; }, o.timeoutMs)) {
                std::fprintf(stderr, "qrn-logserver: %u of %u frames came\n", server.received(), n);
                return 2;
            }
            ++i;
        } else if (s[i] == "sleep" && i + 1 < s.size() && parseNumber(s[i + 1], n)) {
            server.await([] { return false; }, n);
            ++i;
        } else if (s[i] == "serve") {
            server.await([] { return false; }, 200, true);
        } else {
            std::fprintf(stderr, "qrn-logserver: bad step '%s'\n", s[i].c_str());
            return 1;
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
    qrn::tools::StopSignals stop;
    Server server(options, stop);
    if (!server.connect()) {
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return runSteps(server, options);
}
