// qrn-comtool: a communication client on the command line, the HMI-side and
// peer-side driver of end-to-end tests. It connects under a client name,
// subscribes event ids, sends one event given as an id and typed fields, and
// prints every event it receives:
//
//   recv 0x00001234 int:7 str:hello      (with --decode int,str)
//   recv 0x00001234 0700000068656c6c6f00 (without: the field bytes in hex)
//
// "ready" is printed once the manager has taken the subscriptions (the tool
// sends itself an event through the manager and waits for it), so a peer
// started after that line is sure to reach it. Over TCP, the HMI's transport,
// the manager takes only the HMI's requests from the tool; system services'
// events go through the local channel (no --address). Exit codes: 0 done,
// 1 usage, 2 time-out, 3 no connection.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/BaseException.h"
#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "tools/common/Help.h"
#include "tools/comtool/FieldText.h"
#include "tools/comtool/RawEvent.h"

using namespace qrn;
using communication::event::QrnEventPtr;
using tools::comtool::FieldText;
using tools::comtool::RawEvent;

namespace {

struct Options {
    const char* address = nullptr;
    std::string name = "COMTOOL";
    std::vector<uint32_t> subscribe;
    bool sending = false;
    uint32_t sendId = 0;
    std::vector<uint8_t> sendFields;
    unsigned repeat = 1;
    unsigned expect = 0;
    unsigned timeoutMs = 10000;
    unsigned busyMs = 0;
    std::vector<std::string> decode;
};

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: qrn-comtool [--address ADDR] [--name NAME] [--subscribe ID,...] [--expect N]\n"
                 "                   [--timeout-ms MS] [--busy-ms MS] [--decode TYPE,...] [--repeat N]\n"
                 "                   [--send ID FIELD...]\n"
                 "  FIELD is int:N, int64:N, bool:0|1, char:C, str:TEXT or hex:HEX (raw bytes);\n"
                 "  TYPE is int, int64, bool, char, str,\n"
                 "  itrdrive or itrmedia (status reports, printed in their text form)\n"
                 "  --busy-ms  time each delivery takes (a slow receiver)\n");
}

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

bool parseUnsigned(const std::string& text, unsigned long& value)
{
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return !text.empty() && *end == 0 && text[0] != '-' && value <= 0xFFFFFFFFul;
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        std::string value = argv[++i];
        unsigned long number = 0;
        if (arg == "--address") {
            o.address = argv[i];
        } else if (arg == "--name") {
            o.name = value;
        } else if (arg == "--subscribe") {
            for (const std::string& id : split(value)) {
                if (!parseUnsigned(id, number)) {
                    return false;
                }
                o.subscribe.push_back(static_cast<uint32_t>(number));
            }
        } else if (arg == "--decode") {
            o.decode = split(value);
        } else if (arg == "--send") {
            std::string error;
            if (!parseUnsigned(value, number) ||
                !FieldText::encode(std::vector<std::string>(argv + i + 1, argv + argc), o.sendFields, error)) {
                std::fprintf(stderr, "qrn-comtool: %s\n", error.empty() ? "bad event id" : error.c_str());
                return false;
            }
            o.sending = true;
            o.sendId = static_cast<uint32_t>(number);
            return true;
        } else if (parseUnsigned(value, number) && (arg == "--repeat" || arg == "--expect" || arg == "--timeout-ms" ||
                                                    arg == "--busy-ms")) {
            unsigned& target = arg == "--repeat" ? o.repeat
                               : arg == "--expect" ? o.expect
                               : arg == "--timeout-ms" ? o.timeoutMs
                                                       : o.busyMs;
            target = static_cast<unsigned>(number);
        } else {
            return false;
        }
    }
    return true;
}

// Prints received events and counts them; the tool's own sync events are
// counted apart.
class Printer : public communication::IComReceive {
public:
    Printer(uint32_t syncId, const Options& options) : m_SyncId(syncId), m_Options(options) {}

    void receiveEvent(QrnEventPtr& event) override
    {
        const RawEvent& raw = static_cast<const RawEvent&>(*event);
        if (raw.getEventId() == m_SyncId) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_Syncs;
            m_Changed.notify_all();
            return;
        }
        std::printf("recv 0x%08x %s\n", raw.getEventId(), FieldText::decode(raw.getFields(), m_Options.decode).c_str());
        std::fflush(stdout);
        if (m_Options.busyMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_Options.busyMs));
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Received;
        m_Changed.notify_all();
    }

    bool waitForSyncs(unsigned count, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_until(lock, until, [&] { return m_Syncs >= count; });
    }

    bool waitForEvents(unsigned count, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_until(lock, until, [&] { return m_Received >= count; });
    }

private:
    uint32_t m_SyncId;
    const Options& m_Options;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    unsigned m_Syncs = 0;
    unsigned m_Received = 0;
};

// Sends an event to the tool itself and waits for it: everything the tool
// sent before has then been taken by the manager.
bool sync(communication::CommunicationClient& client, Printer& printer, uint32_t syncId, unsigned& syncs,
          std::chrono::steady_clock::time_point until)
{
    QrnEventPtr event(new RawEvent(syncId));
    return client.send(event) && printer.waitForSyncs(++syncs, until);
}

int run(const Options& o)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeoutMs);
    // An id of the tool's own, taken from the unused administrative-free range.
    uint32_t syncId = 0x7E000000u | (static_cast<uint32_t>(::getpid()) & 0xFFFFFFu);
    std::vector<uint32_t> ids = o.subscribe;
    ids.push_back(syncId);
    tools::comtool::RawEventSerializer serializer;
    communication::QrnEventSerializer::getInstance()->registerSerializer(&serializer, ids);
    Printer printer(syncId, o);
    auto* client = communication::CommunicationClient::getInstance();
    // The client and its queue go before the receiver and the deserializer.
    struct TearDown {
        tools::comtool::RawEventSerializer* serializer;
        ~TearDown()
        {
            communication::CommunicationClient::destroyInstance();
            communication::QrnEventSerializer::getInstance()->unregisterSerializer(serializer);
        }
    } tearDown{&serializer};
    try {
        client->connect(o.name.c_str(), o.address, false);
    } catch (const common::errors::BaseException& e) {
        std::fprintf(stderr, "qrn-comtool: cannot connect: %s\n", e.what());
        return 3;
    }
    unsigned syncs = 0;
    if (!client->registerObserver(&printer, ids) || !sync(*client, printer, syncId, syncs, until)) {
        std::fprintf(stderr, "qrn-comtool: the manager does not answer\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (unsigned i = 0; o.sending && i < o.repeat; ++i) {
        QrnEventPtr event(new RawEvent(o.sendId, o.sendFields));
        if (!client->send(event)) {
            std::fprintf(stderr, "qrn-comtool: send failed\n");
            return 3;
        }
    }
    if (!sync(*client, printer, syncId, syncs, until) || !printer.waitForEvents(o.expect, until)) {
        std::fprintf(stderr, "qrn-comtool: timed out\n");
        return 2;
    }
    client->unregisterObserver(&printer);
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
        usage(stderr);
        return 1;
    }
    return run(options);
}
