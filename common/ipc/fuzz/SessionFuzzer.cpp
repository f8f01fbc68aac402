// Bytes from another process: whatever arrives on a named object's socket
// must leave the serving process running and its objects consistent. The
// first byte picks the object (a connection end, a counting semaphore, a
// nestable semaphore, a timer); the rest is written to a session as the
// client's stream.
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/ipc/Ipc.h"
#include "common/ipc/Kernel.h"
#include "common/ipc/ServerSession.h"

namespace ipc = qrn::common::ipc;

namespace {
ipc::Object* target(uint8_t which)
{
    // Made once and kept for the whole run (the pair's other end too, so
    // that nothing made here counts as leaked).
    static ipc::Object* objects[4] = {};
    static ipc::Object* other = nullptr;
    if (!objects[0]) {
        ipc::createConnectionPair(objects[0], other);
        objects[1] = ipc::createCountingSemaphore(0);
        objects[2] = ipc::createNestableSemaphore();
        objects[3] = ipc::createTimer();
    }
    return objects[which % 4];
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 0;
    }
    ipc::detail::ServerSession::start(fds[1], ipc::linkObject(target(data[0])));
    (void)!::send(fds[0], data + 1, size - 1, MSG_NOSIGNAL);
    ::shutdown(fds[0], SHUT_WR);
    // Drain the answers until the session has closed its end.
    char buffer[4096];
    for (;;) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, 2000) <= 0 || ::recv(fds[0], buffer, sizeof buffer, 0) <= 0) {
            break;
        }
    }
    ::close(fds[0]);
    return 0;
}
