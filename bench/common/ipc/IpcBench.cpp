// Round trip of a 4-byte call with a 4-byte reply:
//  - between two threads: ipc::call on a connection pair, and a plain pipe
//    ping-pong for comparison;
//  - between two processes: ipc::call on a named object of a forked child,
//    and a plain Unix-socket ping-pong for comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/ipc/Ipc.h"

namespace ipc = qrn::common::ipc;

namespace {

// Both sides end on this value. The ping-pong values start at 0 and grow by one per round trip, so
// normal counting does not hit -1 early.
const int32_t kStop = -1;

// Answers every call with its value + 1 until it gets kStop.
void serveCalls(ipc::Object* end)
{
    int32_t value = 0;
    ipc::Transfer t;
    for (;;) {
        // The transfer is set up again for every message, so each receive writes into value from
        // its start.
        t.init(&value, sizeof value);
        if (!end->receive(t, ipc::WAIT_FOREVER)) {
            return;
        }
        int32_t answer = value + 1;
        // A message that is not a call has nobody waiting for an answer, so only calls get a
        // reply.
        if (t.isCall()) {
            end->reply(t, &answer, sizeof answer);
        }
        // Checked after the reply, so the caller's final call also returns: it sends -1 and gets 0
        // instead of waiting out its timeout.
        if (value == kStop) {
            return;
        }
    }
}

// Each reply becomes the next request (0, 1, 2 and so on), so no round trip can start before the
// previous one has finished.
void callLoop(benchmark::State& state, ipc::Object* object)
{
    int32_t value = 0;
    std::vector<uint8_t> reply;
    for (auto _ : state) {
        // The size check also guards the copy below, which reads exactly 4 bytes.
        if (!object->call(&value, sizeof value, reply, 5000) || reply.size() != 4) {
            state.SkipWithError("call failed");
            break;
        }
        std::memcpy(&value, reply.data(), 4);
    }
    benchmark::DoNotOptimize(value);
    // Sent after a failed loop too, because the callers next wait for the server thread or process
    // to end.
    int32_t stop = kStop;
    object->call(&stop, sizeof stop, reply, 5000);
}

void BM_CallBetweenThreads(benchmark::State& state)
{
    ipc::Object *client, *server;
    ipc::createConnectionPair(client, server);
    std::thread t(serveCalls, server);
    callLoop(state, client);
    // The thread uses the server end until it has answered kStop, so the ends may be unlinked only
    // after the join.
    t.join();
    ipc::unlinkObject(client);
    ipc::unlinkObject(server);
}
// Wall time counts here, since half of the work and the wake-ups happen outside the calling
// thread.
BENCHMARK(BM_CallBetweenThreads)->UseRealTime();

void BM_PipePingPongBetweenThreads(benchmark::State& state)
{
    // A pipe carries data one way only, so a round trip needs two.
    int toServer[2], toClient[2];
    if (::pipe(toServer) != 0 || ::pipe(toClient) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    std::thread t([&] {
        int32_t v;
        // Unlike serveCalls, this loop leaves on kStop without answering, so the stop below is
        // written and no reply is read.
        while (::read(toServer[0], &v, 4) == 4 && v != kStop) {
            ++v;
            if (::write(toClient[1], &v, 4) != 4) {
                return;
            }
        }
    });
    int32_t value = 0;
    for (auto _ : state) {
        if (::write(toServer[1], &value, 4) != 4 || ::read(toClient[0], &value, 4) != 4) {
            state.SkipWithError("pipe failed");
            break;
        }
    }
    int32_t stop = kStop;
    (void)!::write(toServer[1], &stop, 4);
    t.join();
    // Closed after the join, since the thread uses the descriptors by reference.
    for (int fd : {toServer[0], toServer[1], toClient[0], toClient[1]}) {
        ::close(fd);
    }
}
BENCHMARK(BM_PipePingPongBetweenThreads)->UseRealTime();

std::string socketDirectory()
{
    // The static initialiser runs once per process, so later calls keep the same directory and
    // environment.
    static std::string dir = [] {
        char pattern[] = "/tmp/qrn-ipc-bench-XXXXXX";
        std::string d = ::mkdtemp(pattern) ? pattern : "/tmp";
        ::setenv("QRN_IPC_DIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

void BM_CallBetweenProcesses(benchmark::State& state)
{
    // Must come before the fork, so that the child inherits the same QRN_IPC_DIR as the parent.
    socketDirectory();
    pid_t child = ::fork();
    if (child == 0) {
        ipc::Object *named, *other;
        // The child publishes one end under the name and serves the other, where calls made on the
        // published end arrive.
        ipc::createConnectionPair(named, other);
        ipc::registerNamedObject("qrn.bench.ipc.server", named);
        serveCalls(other);
        ::_exit(0);
    }
    ipc::Object* server = nullptr;
    // The child registers in its own time, so the parent retries with 1 ms pauses, for roughly
    // five seconds at least.
    for (int i = 0; i < 5000 && !server; ++i) {
        server = ipc::getNamedObject("qrn.bench.ipc.server");
        if (!server) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!server) {
        state.SkipWithError("server process not reached");
    } else {
        callLoop(state, server);
        ipc::unlinkObject(server);
    }
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_CallBetweenProcesses)->UseRealTime();

void BM_SocketPingPongBetweenProcesses(benchmark::State& state)
{
    // One socket pair carries both directions. It is made before the fork so both processes hold
    // it, and each closes the end it does not use.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        int32_t v;
        while (::read(fds[1], &v, 4) == 4 && v != kStop) {
            ++v;
            if (::write(fds[1], &v, 4) != 4) {
                break;
            }
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    int32_t value = 0;
    for (auto _ : state) {
        if (::write(fds[0], &value, 4) != 4 || ::read(fds[0], &value, 4) != 4) {
            state.SkipWithError("socket failed");
            break;
        }
    }
    int32_t stop = kStop;
    (void)!::write(fds[0], &stop, 4);
    ::waitpid(child, nullptr, 0);
    ::close(fds[0]);
}
BENCHMARK(BM_SocketPingPongBetweenProcesses)->UseRealTime();

}

BENCHMARK_MAIN();
