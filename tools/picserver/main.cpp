// qrn-picserver: stand-in for the HMI's picture server. It registers the
// named object "qrn.hmi.picserver.media.app" and calls into it the way the
// picture server fetches picture bytes from the media process:
//
//   qrn-picserver [--timeout-ms MS] [--chunk N] fetch ID OUT [ID OUT]...
//     per id: "open ID R" (op 2); when R is 1: "type T" (op 4), reads of N
//     bytes (default 4096) into OUT until a count of 0, "read BYTES", and
//     "close R" (op 3). Exit 0 when every open gave 1.
//   qrn-picserver [--timeout-ms MS] op CODE [ARG]
//     one request (ARG a string for op 2, an int for ops 5 and 6); prints
//     "reply V" (the reply's first int) or, after MS, "no reply" (exit 1).
//
// MS (default 10000) is the wait for each answer, and so also for the media
// side to come. Exit 2 on a bad command line or when the name is taken.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ipc/Ipc.h"
#include "tools/common/Help.h"
#include "tools/common/NumberOption.h"

namespace {

namespace ipc = qrn::common::ipc;

const char NAME[] = "qrn.hmi.picserver.media.app";
const char USAGE[] =
    "usage: qrn-picserver [--timeout-ms MS] [--chunk N] fetch ID OUT [ID OUT]...\n"
    "       qrn-picserver [--timeout-ms MS] op CODE [ARG]\n";

struct Options {
    uint32_t timeoutMs = 10000;
    uint32_t chunk = 4096;
};

int usage()
{
    std::fputs(USAGE, stderr);
    return 2;
}

bool parseInt(const std::string& text, int32_t& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > UINT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// The picture server's end of the named object.
class PictureServerEnd {
public:
    bool publish() { return ipc::createConnectionPair(m_Named, m_Local) && ipc::registerNamedObject(NAME, m_Named); }
    ~PictureServerEnd()
    {
        ipc::unregisterNamedObject(NAME);
        ipc::unlinkObject(m_Local);
    }

    // One request; false when no reply came in time.
    bool call(const ipc::RpcBuffer& request, ipc::RpcBuffer& reply, uint32_t timeoutMs)
    {
        return ipc::call(m_Local, request, reply, timeoutMs);
    }

private:
    ipc::Object* m_Named = nullptr;
    ipc::Object* m_Local = nullptr;
};

bool simpleCall(PictureServerEnd& end, const Options& o, int32_t op, int32_t& value)
{
    ipc::RpcBuffer request;
    request.storeInt(op);
    ipc::RpcBuffer reply;
    if (!end.call(request, reply, o.timeoutMs)) {
        return false;
    }
    value = reply.getInt();
    return true;
}

// Fetches one picture into `out`; false when an answer did not come.
bool fetch(PictureServerEnd& end, const Options& o, const std::string& id, const std::string& out, bool& opened)
{
    ipc::RpcBuffer request;
    request.storeInt(2);
    request.storeString(id);
    ipc::RpcBuffer reply;
    if (!end.call(request, reply, o.timeoutMs)) {
        return false;
    }
    const int32_t result = reply.getInt();
    std::printf("open %s %d\n", id.c_str(), result);
    opened = result == 1;
    if (!opened) {
        return true;
    }
    int32_t type = 0;
    if (!simpleCall(end, o, 4, type)) {
        return false;
    }
    std::printf("type %d\n", type);
    FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "qrn-picserver: cannot write %s\n", out.c_str());
        return false;
    }
    uint64_t total = 0;
    for (;;) {
        ipc::RpcBuffer read;
        read.storeInt(5);
        read.storeInt(static_cast<int32_t>(o.chunk));
        ipc::RpcBuffer bytes;
        if (!end.call(read, bytes, o.timeoutMs)) {
            std::fclose(file);
            return false;
        }
        const uint32_t count = static_cast<uint32_t>(bytes.getInt());
        const uint8_t* data = count > 0 ? bytes.skip(count) : nullptr;
        if (count == 0 || data == nullptr) {
            break;
        }
        std::fwrite(data, 1, count, file);
        total += count;
    }
    std::fclose(file);
    std::printf("read %llu\n", static_cast<unsigned long long>(total));
    int32_t closed = 0;
    if (!simpleCall(end, o, 3, closed)) {
        return false;
    }
    std::printf("close %d\n", closed);
    return true;
}

int runFetch(PictureServerEnd& end, const Options& o, const std::vector<std::string>& args)
{
    if (args.size() < 3 || args.size() % 2 != 1) {
        return usage();
    }
    int status = 0;
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
        bool opened = false;
        if (!fetch(end, o, args[i], args[i + 1], opened)) {
            std::puts("no reply");
            std::fflush(stdout);
            return 1;
        }
        std::fflush(stdout);
        if (!opened) {
            status = 1;
        }
    }
    return status;
}

int runOp(PictureServerEnd& end, const Options& o, const std::vector<std::string>& args)
{
    int32_t code = 0;
    if (args.size() < 2 || args.size() > 3 || !parseInt(args[1], code)) {
        return usage();
    }
    ipc::RpcBuffer request;
    request.storeInt(code);
    if (args.size() == 3) {
        int32_t number = 0;
        if (code == 2) {
            request.storeString(args[2]);
        } else if (parseInt(args[2], number)) {
            request.storeInt(number);
        } else {
            return usage();
        }
    }
    ipc::RpcBuffer reply;
    if (!end.call(request, reply, o.timeoutMs)) {
        std::puts("no reply");
        return 1;
    }
    std::printf("reply %d\n", reply.getInt());
    return 0;
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    Options o;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--timeout-ms" && qrn::tools::parseNumberOption(argv[i + 1], 0, 3600000, o.timeoutMs)) {
            continue;
        }
        if (option == "--chunk" && qrn::tools::parseNumberOption(argv[i + 1], 1, 0x7FFFFFFF, o.chunk)) {
            continue;
        }
        break;
    }
    const std::vector<std::string> args(argv + i, argv + argc);
    if (args.empty() || (args[0] != "fetch" && args[0] != "op")) {
        return usage();
    }
    PictureServerEnd end;
    if (!end.publish()) {
        std::fprintf(stderr, "qrn-picserver: cannot register %s\n", NAME);
        return 2;
    }
    const int status = args[0] == "fetch" ? runFetch(end, o, args) : runOp(end, o, args);
    std::fflush(stdout);
    return status;
}
