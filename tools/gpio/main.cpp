// qrn-gpio: stand-in for the unit's GPIO server. Registers
// "qrn.halden2.main.gpio" and answers read requests (operation 0, line) with
// the line's value as the reply's first integer. The default values describe
// the intended unit: revision code 3 on line 0, variant code 0x0A (line 1
// 0x0B with bits 1 to 7, line 2 0 for bit 0), whose variant has the disc
// drive and both card slots.
//
//   qrn-gpio [--line0 N] [--line1 N] [--line2 N] [--silent] [--verbose]
//
// A request for another operation or line gets an empty reply. --silent
// takes requests and never answers them; --verbose prints each request.
// Runs until SIGTERM or SIGINT.
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/ipc/Ipc.h"
#include "tools/peer/ArgText.h"
#include "tools/common/Help.h"
#include "tools/common/StopSignals.h"

using namespace qrn::common::ipc;
using qrn::tools::peer::parseNumber;

namespace {

const char* const NAME = "qrn.halden2.main.gpio";
const uint32_t POLL_MS = 200;

struct Options {
    uint32_t lines[3] = {3, 0x0B, 0};
    bool silent = false;
    bool verbose = false;
};

void usage(FILE* out = stderr)
{
    std::fprintf(out, "usage: qrn-gpio [--line0 N] [--line1 N] [--line2 N] [--silent] [--verbose]\n");
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--silent") {
            o.silent = true;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg.size() == 7 && arg.compare(0, 6, "--line") == 0 && arg[6] >= '0' && arg[6] <= '2' &&
                   i + 1 < argc && parseNumber(argv[i + 1], o.lines[arg[6] - '0'])) {
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

void serve(Object* end, const Options& options, qrn::tools::StopSignals& stop)
{
    std::list<std::unique_ptr<Transfer>> unanswered;
    uint8_t room[64];
    while (!stop.asked()) {
        std::unique_ptr<Transfer> call(new Transfer);
        call->init(room, sizeof room);
        if (!end->receive(*call, POLL_MS) || !call->isCall()) {
            continue;
        }
        RpcBuffer request(room, sizeof room, call->getLength());
        int32_t operation = request.getInt();
        uint32_t line = static_cast<uint32_t>(request.getInt());
        bool known = !request.hasError() && operation == 0 && line < 3;
        if (options.verbose) {
            std::printf("qrn-gpio: read line %u%s\n", line, options.silent ? " (not answered)" : "");
            std::fflush(stdout);
        }
        if (options.silent) {
            unanswered.push_back(std::move(call));
            continue;
        }
        RpcBuffer reply;
        if (known) {
            reply.storeInt(static_cast<int32_t>(options.lines[line]));
        }
        end->reply(*call, reply.getData(), reply.getSize());
    }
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
    Object* named = nullptr;
    Object* local = nullptr;
    if (!createConnectionPair(named, local) || !registerNamedObject(NAME, named)) {
        std::fprintf(stderr, "qrn-gpio: cannot register %s\n", NAME);
        return 1;
    }
    std::printf("qrn-gpio: ready, lines %u %u %u\n", options.lines[0], options.lines[1], options.lines[2]);
    std::fflush(stdout);
    serve(local, options, stop);
    unregisterNamedObject(NAME);
    unlinkObject(named);
    unlinkObject(local);
    return 0;
}
