// qrn-engmenu: stand-in for the unit's engineering menu. Through the
// communication manager it sends read and write requests to a service's
// engineering-menu client and prints what comes back, one line each:
//
//   answer request=1 key=5 status=0 value=1000000000000003000000040000000500000000 (u32:5)
//   result request=2 key=7 status=0
//
// The value is printed byte for byte in hex, then read as the menu's value
// format (or "(malformed: ...)").
//
//   qrn-engmenu [--address ADDR] [--base ID] [--timeout-ms MS] STEP...
//
// Steps, run in order ("ready" is printed before the first):
//   read REQUEST KEY        read request (base + 3), wait for its answer
//   ask REQUEST KEY         read request without waiting
//   write REQUEST KEY HEX   write request (base + 4) with the value bytes in
//                           hex ("-" for none); nothing answers it
//   sleep MS                wait, printing what comes meanwhile
// The base defaults to the media process's, 0x07010200.
// Exit codes: 0 done, 1 usage, 2 an answer did not come in time, 3 no connection.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "persistence/common/TWKEventStore.h"
#include "persistence/common/TWKEvents.h"
#include "persistence/common/TWKValueReader.h"
#include "tools/peer/ArgText.h"
#include "tools/peer/PeerClient.h"
#include "tools/common/Help.h"

using namespace qrn;
using communication::event::QrnEventPtr;
using halden2::persistence::common::TWKIds;
using halden2::persistence::common::TWKReadAnswerEvent;
using halden2::persistence::common::TWKReadRequestEvent;
using halden2::persistence::common::TWKValueReader;
using halden2::persistence::common::TWKWriteRequestEvent;
using halden2::persistence::common::TWKWriteResultEvent;
using tools::peer::hexText;
using tools::peer::parseHex;
using tools::peer::parseNumber;

namespace {

void usage(FILE* out = stderr)
{
    std::fprintf(out,
                 "usage: qrn-engmenu [--address ADDR] [--base ID] [--timeout-ms MS] STEP...\n"
                 "  STEP: read REQUEST KEY | ask REQUEST KEY | write REQUEST KEY HEX | sleep MS\n");
}

struct Options {
    const char* address = nullptr;
    uint32_t base = TWKIds::MEDIA_BASE;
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
        } else if (arg == "--base") {
            if (!parseNumber(argv[i + 1], o.base)) {
                return false;
            }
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
    if (id == TWKIds::READ_ANSWER) {
        event.reset(new TWKReadAnswerEvent(id));
    } else {
        event.reset(new TWKWriteResultEvent(id));
    }
    buffer >> *event;
    return buffer.hasError() ? nullptr : std::move(event);
}

class Menu {
public:
    explicit Menu(const Options& options)
        : m_Options(options), m_Peer({TWKIds::READ_ANSWER, TWKIds::WRITE_RESULT}, build)
    {
    }

    bool connect()
    {
        std::string error;
        if (!m_Peer.connect("TWK", m_Options.address, static_cast<int>(m_Options.timeoutMs), error)) {
            std::fprintf(stderr, "qrn-engmenu: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    void read(uint32_t request, uint32_t key)
    {
        m_Peer.send(QrnEventPtr(new TWKReadRequestEvent(m_Options.base + TWKIds::READ_OFFSET, request, key)));
    }

    void write(uint32_t request, uint32_t key, const std::vector<uint8_t>& value)
    {
        common::ipc::RpcBuffer bytes;
        if (!value.empty()) {
            bytes.storeBlob(value.data(), static_cast<uint32_t>(value.size()));
        }
        m_Peer.send(QrnEventPtr(new TWKWriteRequestEvent(m_Options.base + TWKIds::WRITE_OFFSET, request, key, bytes)));
        std::printf("sent write request=%u key=%u value=%s\n", request, key, hexText(value.data(),
                    static_cast<uint32_t>(value.size())).c_str());
        std::fflush(stdout);
    }

    // Prints what comes until the answer to `request` (or, when not waiting
    // for one, until nothing came for the time given).
    bool await(bool forAnswer, uint32_t request, uint32_t timeoutMs)
    {
        for (;;) {
            QrnEventPtr event = m_Peer.next(static_cast<int>(timeoutMs));
            if (!event) {
                return !forAnswer;
            }
            if (const auto* answer = dynamic_cast<const TWKReadAnswerEvent*>(event.get())) {
                print(*answer);
                if (forAnswer && answer->getData1() == request) {
                    return true;
                }
            } else if (const auto* result = dynamic_cast<const TWKWriteResultEvent*>(event.get())) {
                std::printf("result request=%u key=%u status=%d\n", result->getData1(), result->getData2(),
                            result->getData3());
                std::fflush(stdout);
            }
        }
    }

private:
    static void print(const TWKReadAnswerEvent& answer)
    {
        const auto& value = answer.getData4();
        std::vector<TWKValueReader::Item> items;
        std::string error;
        std::string text = TWKValueReader::read(value.getData(), value.getSize(), items, error)
                               ? TWKValueReader::describe(items)
                               : "malformed: " + error;
        std::printf("answer request=%u key=%u status=%d value=%s (%s)\n", answer.getData1(), answer.getData2(),
                    answer.getData3(), hexText(value.getData(), value.getSize()).c_str(), text.c_str());
        std::fflush(stdout);
    }

    const Options& m_Options;
    tools::peer::PeerClient m_Peer;
};

int runSteps(Menu& menu, const Options& o)
{
    const std::vector<std::string>& s = o.steps;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t a = 0;
        uint32_t b = 0;
        std::vector<uint8_t> bytes;
        if ((s[i] == "read" || s[i] == "ask") && i + 2 < s.size() && parseNumber(s[i + 1], a) &&
            parseNumber(s[i + 2], b)) {
            menu.read(a, b);
            if (s[i] == "read" && !menu.await(true, a, o.timeoutMs)) {
                std::fprintf(stderr, "qrn-engmenu: no answer to request %u\n", a);
                return 2;
            }
            i += 2;
        } else if (s[i] == "write" && i + 3 < s.size() && parseNumber(s[i + 1], a) && parseNumber(s[i + 2], b) &&
                   parseHex(s[i + 3], bytes)) {
            menu.write(a, b, bytes);
            i += 3;
        } else if (s[i] == "sleep" && i + 1 < s.size() && parseNumber(s[i + 1], a)) {
            menu.await(false, 0, a);
            i += 1;
        } else {
            std::fprintf(stderr, "qrn-engmenu: bad step '%s'\n", s[i].c_str());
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
    Menu menu(options);
    if (!menu.connect()) {
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return runSteps(menu, options);
}
