// Helper program of the cross-process tests: serves a connection end under
// the name in argv[1], sends the number in argv[2] on the other end (a
// client of another process receives it through the socket) and ends at
// once when the send returned true: exit status 0, else 1.
#include <cstdlib>
#include <unistd.h>

#include "common/ipc/Ipc.h"

using namespace qrn::common::ipc;

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    Object *named = nullptr, *other = nullptr;
    if (!createConnectionPair(named, other) || !registerNamedObject(argv[1], named)) {
        ::_exit(1);
    }
    RpcBuffer message;
    message.storeInt(std::atoi(argv[2]));
    ::_exit(send(other, message, 10000) ? 0 : 1);
}
