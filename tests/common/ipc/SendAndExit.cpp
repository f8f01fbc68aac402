// Helper program of the cross-process tests: serves a connection end under
// the name in argv[1], sends the number in argv[2] on the other end (a
// client of another process receives it through the socket) and ends at
// once when the send returned true: exit status 0, else 1. With a third
// argument "serve" it goes on receiving what others send to the name.
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include "common/ipc/Ipc.h"

using namespace qrn::common::ipc;

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "serve")) {
        return 2;
    }
    Object *named = nullptr, *other = nullptr;
    if (!createConnectionPair(named, other) || !registerNamedObject(argv[1], named)) {
        ::_exit(1);
    }
    RpcBuffer message;
    message.storeInt(std::atoi(argv[2]));
    bool sent = send(other, message, 10000);
    if (argc == 3 || !sent) {
        ::_exit(sent ? 0 : 1);
    }
    std::vector<uint8_t> buffer(4 * 1024 * 1024);
    for (;;) {
        Transfer t;
        t.init(buffer.data(), static_cast<uint32_t>(buffer.size()));
        other->receive(t, WAIT_FOREVER);
    }
}
