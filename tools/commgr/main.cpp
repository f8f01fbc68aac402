// qrn-commgr: a stand-in for the unit's communication manager. It serves the
// communication client's two transports, the named channel and TCP, routes
// every event to the clients that subscribed its id and pings the clients
// for their watchdogs. It runs until SIGINT or SIGTERM.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/errors/BaseException.h"
#include "common/system/Clock.h"
#include "tools/common/Help.h"
#include "tools/common/StopSignals.h"
#include "tools/commgr/QnxServer.h"
#include "tools/commgr/Router.h"
#include "tools/commgr/TcpServer.h"

using namespace qrn::tools::commgr;

namespace {

// The defaults here are repeated as plain text in usage(), so a change needs both: 32u * 1024 *
// 1024 is the 33554432 shown there. The text "off" in `tcp` or `channel` makes main() skip that
// transport.
struct Options {
    std::string tcp = "127.0.0.1:8911";
    std::string channel = "qrn.communication.commgr";
    uint32_t pingMs = 5000;
    // Given to both servers as the limit for one client, whereas the total below goes to the
    // router, which sees all clients.
    size_t maxBacklog = 32u * 1024 * 1024;
    size_t maxTotalBacklog = 64u * 1024 * 1024;
    size_t maxSenderBacklog = 1024u * 1024;
    size_t maxClients = 64;
    size_t maxSubscriptions = 4096;
    size_t maxHmiSubscriptions = 16384;
};

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: qrn-commgr [--tcp HOST:PORT|off] [--channel NAME|off] [--ping-ms MS] [--max-backlog BYTES]\n"
                 "                  [--max-total-backlog BYTES] [--max-sender-backlog BYTES] [--max-clients N]\n"
                 "                  [--max-subscriptions N] [--max-hmi-subscriptions N]\n"
                 "  --tcp                TCP address to serve, the HMI's transport: TCP clients may send only the\n"
                 "                       HMI's requests (default 127.0.0.1:8911; port 0 picks a free one)\n"
                 "  --channel            named channel to serve, the system services' transport\n"
                 "                       (default qrn.communication.commgr)\n"
                 "  --ping-ms            watchdog ping interval, 0 for none; a client that has not answered a\n"
                 "                       ping when the next is due is dropped (default 5000)\n"
                 "  --max-backlog        bytes of events queued for one client before it is dropped (default 33554432);\n"
                 "                       at a system service those of the TCP clients count apart: past this many,\n"
                 "                       the TCP client whose event does not fit is dropped\n"
                 "  --max-total-backlog  bytes queued for all clients together; past it the client with the\n"
                 "                       largest backlog is dropped (default 67108864); what a TCP client sent\n"
                 "                       counts as its own backlog\n"
                 "  --max-sender-backlog bytes of a TCP client's events waiting at system services before the\n"
                 "                       manager stops reading from it until they are taken (default 1048576)\n"
                 "  --max-clients        TCP clients connected at once; more are refused (default 64)\n"
                 "  --max-subscriptions  distinct event ids one client may subscribe; a client that asks for\n"
                 "                       more is refused and dropped (default 4096)\n"
                 "  --max-hmi-subscriptions\n"
                 "                       subscriptions of all TCP clients together; the client that would pass\n"
                 "                       it is refused and dropped (default 16384)\n");
}

// strtoul() takes a leading minus and negates the result, so "-1" would come out as a huge limit
// without the check of the first character. Testing *text refuses the empty string, *end refuses
// trailing text such as "12k", and errno, cleared beforehand, shows an overflow. `value` is
// written even when the result is false.
bool parseNumber(const char* text, unsigned long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return *text && *end == 0 && errno == 0 && text[0] != '-';
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Options come strictly in pairs, so a name at the end without its value fails. With no
        // arguments the loop does not run and the defaults stand.
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        unsigned long number = 0;
        if (arg == "--tcp") {
            options.tcp = value;
        } else if (arg == "--channel") {
            options.channel = value;
        } else if (arg == "--ping-ms" && parseNumber(value, number) && number <= 3600000) {
            // Zero is accepted for this option alone among the numeric ones, as it turns the pings
            // off. The upper bound of one hour keeps the cast lossless and the interval far below
            // the signed range used in serveUntilSignal().
            options.pingMs = static_cast<uint32_t>(number);
        } else if (arg == "--max-backlog" && parseNumber(value, number) && number > 0) {
            options.maxBacklog = number;
        } else if (arg == "--max-total-backlog" && parseNumber(value, number) && number > 0) {
            options.maxTotalBacklog = number;
        } else if (arg == "--max-sender-backlog" && parseNumber(value, number) && number > 0) {
            options.maxSenderBacklog = number;
        } else if (arg == "--max-clients" && parseNumber(value, number) && number > 0 && number <= 4096) {
            options.maxClients = number;
        } else if (arg == "--max-subscriptions" && parseNumber(value, number) && number > 0) {
            options.maxSubscriptions = number;
        } else if (arg == "--max-hmi-subscriptions" && parseNumber(value, number) && number > 0) {
            options.maxHmiSubscriptions = number;
        } else {
            // The number and range tests are part of the branch conditions, so a known name with a
            // bad value ends here just as an unknown name does: "--max-clients 5000" matches its
            // name, fails the 4096 bound and matches no later branch.
            return false;
        }
    }
    return true;
}

// Waits for SIGINT or SIGTERM; meanwhile destroys the links that went and
// pings the clients.
void serveUntilSignal(Router& router, uint32_t pingMs, qrn::tools::StopSignals& stop)
{
    using qrn::common::system::Clock;
    // Unsigned arithmetic may wrap here: 4294967000 + 5000 gives 4704. The signed difference below
    // still works, since 4294967000 - 4704 read as int32_t is -5000, not yet due. A plain
    // comparison of the two counters would ping at once.
    uint32_t nextPing = Clock::getTickCounter() + pingMs;
    for (;;) {
        // This wait also paces the loop: without a signal it takes up to 100 ms, so links are
        // reaped and the ping time is checked about ten times a second.
        if (stop.asked(100)) {
            return;
        }
        router.reap();
        if (pingMs && static_cast<int32_t>(Clock::getTickCounter() - nextPing) >= 0) {
            router.pingAll();
            // Counted from the time the ping was due, not from now, so lateness does not add up:
            // due at 5000 and sent at 5080, the next is still due at 10000.
            nextPing += pingMs;
        }
    }
}

}

int main(int argc, char** argv)
{
    // Tested before parseOptions(), which would refuse a lone "--help" as an option without a
    // value.
    if (qrn::tools::asksForHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage(stderr);
        return 1;
    }
    // Has to stand before the servers are made, because threads started earlier would not have the
    // two signals blocked.
    qrn::tools::StopSignals stop;
    // A write to a connection the peer has closed then fails with EPIPE instead of ending the
    // whole process.
    std::signal(SIGPIPE, SIG_IGN);

    Router::Limits limits;
    limits.totalBacklog = options.maxTotalBacklog;
    limits.subscriptionsPerClient = options.maxSubscriptions;
    limits.hmiSubscriptions = options.maxHmiSubscriptions;
    // Declared before the servers, which keep using it, so that on every return from main() it is
    // destroyed after them.
    Router router(limits);
    std::unique_ptr<TcpServer> tcp;
    std::unique_ptr<QnxServer> qnx;
    try {
        if (options.tcp != "off") {
            tcp.reset(new TcpServer(router, options.tcp, options.maxBacklog, options.maxSenderBacklog,
                                    options.maxClients));
            // The address is asked of the server, not repeated from the option, since with port 0
            // the port is known only after binding.
            std::printf("qrn-commgr: tcp %s\n", tcp->getAddress().c_str());
        }
        if (options.channel != "off") {
            qnx.reset(new QnxServer(router, options.channel, options.maxBacklog));
            std::printf("qrn-commgr: channel %s\n", options.channel.c_str());
        }
    } catch (const qrn::common::errors::BaseException& e) {
        // What was printed comes before the error in a log that holds both.
        std::fflush(stdout);
        std::fprintf(stderr, "qrn-commgr: %s\n", e.what());
        return 1;
    }
    std::printf("qrn-commgr: ready\n");
    // Standard output is fully buffered when it goes to a pipe or file, so without the flush a
    // process waiting for the ready line would not see it.
    std::fflush(stdout);

    serveUntilSignal(router, options.pingMs, stop);
    // The TCP server goes before closeAll(), so that it does not accept a client after the links
    // have been closed.
    tcp.reset();
    // Links of clients that vanished without closing still hold a request
    // on the channel: they are answered before the channel goes.
    if (qnx) {
        qnx->stop();
    }
    router.closeAll();
    // The serving loop no longer runs, so this last call destroys the links just closed. It comes
    // before qnx.reset() because links may still need the channel.
    router.reap();
    qnx.reset();
    return 0;
}
