// ipccall: one call or one-way send to a named IPC object of this machine
// (a device task's ends, the decoder, a stand-in), with a buffer built from
// the command line, in order:
//
//   ipccall [--send] [--timeout MS] NAME ITEM...
//   ITEM: N or i:N (32-bit), l:N (64-bit), c:N (byte), s:TEXT (string), x:HEX (raw bytes)
//
// Numbers are decimal or 0x hexadecimal, with an optional sign. A call prints
// "reply LENGTH HEX", a send "sent"; exit 0. Nothing in time (3000 ms unless
// --timeout): "no reply", exit 2. A name nobody registered: "not found NAME",
// exit 3. A bad command line: the usage, exit 1.
//
//   ipccall qrn.media.decoder.player 7           asks the decoder
//   ipccall --send qrn.media.sd1.task 2 0 1 3    posts a status message
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ipc/Ipc.h"
#include "tools/common/Help.h"
#include "tools/common/NumberOption.h"
#include "tools/taskdouble/CommandPrinter.h"

namespace {

namespace ipc = qrn::common::ipc;

const uint32_t DEFAULT_TIMEOUT_MS = 3000;
const uint32_t BUFFER_BYTES = 65536;

void usage(FILE* out)
{
    std::fputs("usage: ipccall [--send] [--timeout MS] NAME ITEM...\n"
               "  ITEM: N or i:N (32-bit), l:N (64-bit), c:N (byte), s:TEXT (string), x:HEX (raw bytes)\n"
               "  A call prints 'reply LENGTH HEX', a send 'sent' (exit 0); 'no reply' (exit 2);\n"
               "  'not found NAME' (exit 3).\n",
               out);
}

bool parseInteger(const std::string& text, int64_t low, int64_t high, int64_t& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool parseHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// Appends one ITEM; false when it does not parse.
bool storeItem(const std::string& item, ipc::RpcBuffer& buffer)
{
    const std::string kind = item.size() >= 2 && item[1] == ':' ? item.substr(0, 1) : "";
    const std::string text = kind.empty() ? item : item.substr(2);
    int64_t value = 0;
    if (kind.empty() || kind == "i") {
        if (!parseInteger(text, INT32_MIN, UINT32_MAX, value)) {
            return false;
        }
        buffer.storeInt(static_cast<int32_t>(static_cast<uint32_t>(value)));
    } else if (kind == "l") {
        if (!parseInteger(text, INT64_MIN, INT64_MAX, value)) {
            return false;
        }
        buffer.storeInt64(value);
    } else if (kind == "c") {
        if (!parseInteger(text, INT8_MIN, UINT8_MAX, value)) {
            return false;
        }
        buffer.storeChar(static_cast<char>(value));
    } else if (kind == "s") {
        buffer.storeString(text);
    } else if (kind == "x") {
        std::vector<uint8_t> bytes;
        if (!parseHex(text, bytes)) {
            return false;
        }
        if (!bytes.empty()) {
            buffer.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
    } else {
        return false;
    }
    return true;
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    bool sendOnly = false;
    uint32_t timeoutMs = DEFAULT_TIMEOUT_MS;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--send") {
            sendOnly = true;
        } else if (arg == "--timeout" && i + 1 < argc &&
                   qrn::tools::parseNumberOption(argv[i + 1], 0, 3600000, timeoutMs)) {
            ++i;
        } else {
            break;
        }
    }
    if (i >= argc || std::string(argv[i]).rfind("--", 0) == 0 || !ipc::isValidName(argv[i])) {
        usage(stderr);
        return 1;
    }
    const char* name = argv[i++];
    ipc::RpcBuffer request(BUFFER_BYTES);
    for (; i < argc; ++i) {
        if (!storeItem(argv[i], request)) {
            std::fprintf(stderr, "ipccall: bad item '%s'\n", argv[i]);
            usage(stderr);
            return 1;
        }
    }
    if (!request.fits()) {
        std::fprintf(stderr, "ipccall: more than %u bytes\n", BUFFER_BYTES);
        return 1;
    }
    ipc::Object* object = ipc::getNamedObject(name);
    if (!object) {
        std::printf("not found %s\n", name);
        return 3;
    }
    int code = 0;
    if (sendOnly) {
        code = ipc::send(object, request, timeoutMs) ? 0 : 2;
        std::puts(code == 0 ? "sent" : "no reply");
    } else {
        ipc::RpcBuffer reply;
        if (ipc::call(object, request, reply, timeoutMs)) {
            std::printf("reply %u %s\n", reply.getSize(),
                        qrn::tools::CommandPrinter::hex(reply.getData(), reply.getSize()).c_str());
        } else {
            std::puts("no reply");
            code = 2;
        }
    }
    ipc::unlinkObject(object);
    return code;
}
