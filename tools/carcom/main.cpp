// qrn-carcom: stand-in for the vehicle-communication microcontroller's memory
// area of 256 bytes, as the media process's vehicle memory sees it. A client
// of the communication manager, it takes the requests 0x573 (read: offset,
// count) and 0x568 (write: offset, count, bytes), sent with data 3 = 0, and
// answers each on the same id with data 2 and data 3 = 16: a read with a
// leading 0 byte and the bytes read, a write with an empty body. The memory
// is kept in FILE, zeros at first, and written through on every write.
//
//   qrn-carcom [--memory FILE] [--silent] [--verbose] [--address ADDR]
//
// --silent takes requests and never answers; --verbose prints
// "read OFFSET COUNT" and "write OFFSET COUNT HEX" per request. It holds the
// IPC name "qrn.carcom.ucmemory", so a second one exits 1. A request with a
// count of 0, above 10, or beyond the 256 bytes is answered with no bytes.
// Runs until SIGTERM or SIGINT.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/ipc/Ipc.h"
#include "common/utils/Paths.h"
#include "communication/carcom/interface/carcomevents/CarComEvent.h"
#include "tools/common/Help.h"
#include "tools/common/StopSignals.h"
#include "tools/peer/ArgText.h"
#include "tools/peer/PeerClient.h"

using namespace qrn;
using carcom::interface::carcomevents::CarComBody;
using carcom::interface::carcomevents::CarComEvent;
using carcom::interface::carcomevents::toMessageId;
using carcom::interface::carcomevents::toWireId;
using communication::event::QrnEventPtr;

namespace {

const char* const NAME = "qrn.carcom.ucmemory";
const char* const DEFAULT_MEMORY = "/qrn/var/carcom/ucmemory.bin";
const uint32_t MSG_READ = 0x573;
const uint32_t MSG_WRITE = 0x568;
const uint32_t RESPONSE_DATA3 = 16;
const uint32_t MEMORY_SIZE = 256;
const uint32_t PIECE_MAX = 10;
const int POLL_MS = 200;

struct Options {
    std::string memory;
    const char* address = nullptr;
    bool silent = false;
    bool verbose = false;
};

void usage(FILE* out = stderr)
{
    std::fprintf(out, "usage: qrn-carcom [--memory FILE] [--silent] [--verbose] [--address ADDR]\n");
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--silent") {
            o.silent = true;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "--memory" && i + 1 < argc) {
            o.memory = argv[++i];
        } else if (arg == "--address" && i + 1 < argc) {
            o.address = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

QrnEventPtr build(uint32_t id, common::ipc::RpcBuffer& buffer)
{
    QrnEventPtr event(new CarComEvent(id));
    event->deserialize(buffer);
    return buffer.hasError() ? QrnEventPtr() : std::move(event);
}

class Memory {
public:
    explicit Memory(const std::string& path) : m_Path(path), m_Bytes(MEMORY_SIZE, 0)
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            in.read(reinterpret_cast<char*>(m_Bytes.data()), MEMORY_SIZE);
        }
    }

    bool write(uint32_t offset, const uint8_t* bytes, uint32_t count)
    {
        std::copy(bytes, bytes + count, m_Bytes.begin() + offset);
        return flush();
    }

    bool flush()
    {
        std::ofstream out(m_Path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(m_Bytes.data()), MEMORY_SIZE);
        return static_cast<bool>(out);
    }

    const uint8_t* at(uint32_t offset) const { return m_Bytes.data() + offset; }

private:
    std::string m_Path;
    std::vector<uint8_t> m_Bytes;
};

// The piece a request names, when it lies inside the memory.
bool pieceOf(const std::vector<uint8_t>& body, uint32_t& offset, uint32_t& count)
{
    if (body.size() < 2) {
        return false;
    }
    offset = body[0];
    count = body[1];
    return count >= 1 && count <= PIECE_MAX && offset + count <= MEMORY_SIZE;
}

void answer(tools::peer::PeerClient& peer, uint32_t messageId, uint32_t data2, std::vector<uint8_t> bytes)
{
    CarComBody body(new std::vector<uint8_t>(std::move(bytes)));
    peer.send(QrnEventPtr(new CarComEvent(toWireId(messageId), body, data2, RESPONSE_DATA3)));
}

void serve(tools::peer::PeerClient& peer, Memory& memory, const Options& options, tools::StopSignals& stop)
{
    while (!stop.asked()) {
        QrnEventPtr event = peer.next(POLL_MS);
        const auto* request = dynamic_cast<const CarComEvent*>(event.get());
        // Our own answers come back too (same ids): only requests are served.
        if (request == nullptr || request->getData3() != 0) {
            continue;
        }
        const uint32_t messageId = toMessageId(request->getEventId());
        const std::vector<uint8_t> body = request->getData1() ? *request->getData1() : std::vector<uint8_t>();
        uint32_t offset = 0;
        uint32_t count = 0;
        const bool valid = pieceOf(body, offset, count);
        std::vector<uint8_t> reply;
        if (messageId == MSG_READ) {
            if (options.verbose) {
                std::printf("read %u %u\n", body.size() > 0 ? body[0] : 0u, body.size() > 1 ? body[1] : 0u);
            }
            reply.push_back(0);
            if (valid) {
                reply.insert(reply.end(), memory.at(offset), memory.at(offset) + count);
            }
        } else if (messageId == MSG_WRITE) {
            const bool complete = valid && body.size() >= count + 2;
            if (options.verbose) {
                std::printf("write %u %u %s\n", body.size() > 0 ? body[0] : 0u, body.size() > 1 ? body[1] : 0u,
                            body.size() > 2 ? tools::peer::hexText(body.data() + 2,
                                                                   static_cast<uint32_t>(body.size() - 2)).c_str()
                                            : "");
            }
            if (complete && !memory.write(offset, body.data() + 2, count)) {
                std::fprintf(stderr, "qrn-carcom: cannot write the memory file\n");
            }
        } else {
            continue;
        }
        std::fflush(stdout);
        if (!options.silent) {
            answer(peer, messageId, request->getData2(), reply);
        }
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
    tools::StopSignals stop;
    common::ipc::Object* held = common::ipc::createCountingSemaphore(0);
    if (held == nullptr || !common::ipc::registerNamedObject(NAME, held)) {
        std::fprintf(stderr, "qrn-carcom: cannot register %s\n", NAME);
        return 1;
    }
    if (options.memory.empty()) {
        options.memory = common::utils::Paths::resolve(DEFAULT_MEMORY);
        const size_t slash = options.memory.rfind('/');
        common::utils::Paths::makeDirectories(options.memory.substr(0, slash));
    }
    Memory memory(options.memory);
    int status = 0;
    if (!memory.flush()) {
        std::fprintf(stderr, "qrn-carcom: cannot write %s\n", options.memory.c_str());
        status = 1;
    } else {
        tools::peer::PeerClient peer({toWireId(MSG_READ), toWireId(MSG_WRITE)}, build);
        std::string error;
        if (!peer.connect("CARCOM", options.address, 10000, error)) {
            std::fprintf(stderr, "qrn-carcom: %s\n", error.c_str());
            status = 1;
        } else {
            std::printf("qrn-carcom: ready\n");
            std::fflush(stdout);
            serve(peer, memory, options, stop);
        }
    }
    common::ipc::unregisterNamedObject(NAME);
    common::ipc::unlinkObject(held);
    return status;
}
