// From the start of the last-state memory to the seventh restored medium
// (configuration, stored user, root, vehicle memory, then the seven slots'
// segments handed to task doubles, one after the other), beside the same
// persistence work done with the synchronous client in a row: 51 items
// configured, the stored user, the root and seven segments loaded. Both run
// against qrn-persmaster as its own process (with qrn-commgr and qrn-carcom
// for the vehicle memory), in one run of this program.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/media/app/DeviceId.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediumState.h"
#include "common/dispatch/TransmissionController.h"
#include "common/ipc/Ipc.h"
#include "common/ipc/RpcBuffer.h"
#include "communication/CommunicationClient.h"
#include "persistence/client/PersClient.h"
#include "tests/support/ChildProcess.h"
#include "tools/taskdouble/FakeTask.h"
#include "tools/taskdouble/LastStateAnswers.h"

namespace {

using namespace qrn::halden2::media::app;
using qrn::halden2::persistence::client::PersClient;
using qrn::halden2::persistence::client::PersConfigItem;

const std::string c_Bin = QRN_BINARY_DIR "/bin/";
const int c_WaitMs = 20000;
// Each pair holds the arguments of getMediumState. The two USB devices appear twice, with 0 and 1,
// which makes seven slots for the seven preloaded segments.
const std::vector<std::pair<int32_t, int32_t>> SLOTS = {{di_Disc, 0}, {di_Card1, 0}, {di_Card2, 0}, {di_Usb1, 0},
                                                        {di_Usb1, 1}, {di_Usb2, 0},  {di_Usb2, 1}};

// Owns the processes both benchmarks run against. Members are destroyed in reverse order: the
// client first, then qrn-carcom, qrn-commgr and qrn-persmaster, and last the temporary directory,
// which therefore outlives the processes that were given it as their root.
struct StandIns {
    qrn::test::TempDir root;
    std::unique_ptr<qrn::test::ChildProcess> master;
    std::unique_ptr<qrn::test::ChildProcess> commgr;
    std::unique_ptr<qrn::test::ChildProcess> carcom;
    std::unique_ptr<qrn::communication::CommunicationClient> client;

    static void write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    // User 0 with all seven segments stored, 200 bytes each.
    bool start()
    {
        ::unsetenv("QRN_IPC_DIR");
        ::setenv("QRN_ROOT", root.path().c_str(), 1);
        // The setenv above serves this process; the children get the same root through this
        // string.
        const std::string env = "QRN_ROOT=" + root.path();
        qrn::common::ipc::RpcBuffer rootRecord;
        // The record is a plain sequence, so the order of the store calls is its format: a char
        // and a string for each of seven users, then three single chars. Only user 0 gets values
        // other than zero and the empty string.
        for (int user = 0; user < 7; ++user) {
            rootRecord.storeChar(static_cast<char>(user == 0 ? 0x7F : 0));
            rootRecord.storeString(user == 0 ? "de_DE" : "");
        }
        rootRecord.storeChar(0);
        rootRecord.storeChar(0);
        rootRecord.storeChar(0);
        write(root.path() + "/root", std::vector<uint8_t>(rootRecord.getData(),
                                                           rootRecord.getData() + rootRecord.getSize()));
        write(root.path() + "/segment", std::vector<uint8_t>(200, 0x5A));
        std::vector<std::string> argv = {c_Bin + "qrn-persmaster", "--db", root.path() + "/records.sqlite",
                                         "--preload", "0x80000006:0=" + root.path() + "/root"};
        // Key 0 above holds the root record, keys 1 to 7 all get the same segment file. Key 3, for
        // example, becomes "0x80000006:3=<root>/segment".
        for (int key = 1; key <= 7; ++key) {
            argv.push_back("--preload");
            argv.push_back("0x80000006:" + std::to_string(key) + "=" + root.path() + "/segment");
        }
        master = std::make_unique<qrn::test::ChildProcess>(argv, std::vector<std::string>{env});
        commgr = std::make_unique<qrn::test::ChildProcess>(
            std::vector<std::string>{c_Bin + "qrn-commgr", "--tcp", "off"}, std::vector<std::string>{env});
        // The first two processes are launched together and then waited for in turn. qrn-carcom is
        // launched only once both have reported ready, and the client connects after all three
        // have.
        if (!master->waitForLine("qrn-persmaster: ready, records in " + root.path() + "/records.sqlite", c_WaitMs) ||
            !commgr->waitForLine("qrn-commgr: ready", c_WaitMs)) {
            return false;
        }
        carcom = std::make_unique<qrn::test::ChildProcess>(std::vector<std::string>{c_Bin + "qrn-carcom"},
                                                           std::vector<std::string>{env});
        if (!carcom->waitForLine("qrn-carcom: ready", c_WaitMs)) {
            return false;
        }
        client = std::make_unique<qrn::communication::CommunicationClient>();
        client->connect("MEDIA", nullptr, false);
        return true;
    }
};

// Benchmark functions receive nothing but their State, so main passes the running processes
// through this pointer. It is not owned, and it is set before the benchmarks run.
StandIns* g_StandIns = nullptr;

// Holds the application's mutex over the whole scan, so the seven states belong to one moment. The
// first slot that is not pr_Ready ends the scan.
bool allRestored(MediaApplication& app)
{
    qrn::common::system::MutexGuard guard(app.getMutex());
    for (const auto& slot : SLOTS) {
        if (app.getMediumState(slot.first, slot.second)->m_Presence != MediumState::pr_Ready) {
            return false;
        }
    }
    return true;
}

// Times only the span from start() until every slot is pr_Ready. Building and destroying the
// application and the task doubles happens while the timer is paused.
void BM_StartToSeventhRestoredMedium(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::map<std::string, std::unique_ptr<qrn::tools::FakeTask>> tasks;
        for (const std::string& device : qrn::tools::FakeTask::deviceNames()) {
            auto task = std::make_unique<qrn::tools::FakeTask>(device, qrn::common::ipc::rn_LocalOnly);
            qrn::tools::answerLastState(*task, qrn::tools::LastStateScript());
            task->start();
            tasks[device] = std::move(task);
        }
        auto app = std::make_unique<MediaApplication>(nullptr, nullptr, 0, g_StandIns->client.get());
        {
            // This block ends before start() is called, so the mutex is free again by then. The
            // slots are set to pr_Known, which allRestored does not accept, so the wait below
            // cannot end until the application itself has moved each of them to pr_Ready.
            qrn::common::system::MutexGuard guard(app->getMutex());
            for (const auto& slot : SLOTS) {
                MediumState* medium = app->getMediumState(slot.first, slot.second);
                medium->m_MediumType = 4;
                medium->m_Presence = MediumState::pr_Known;
            }
        }
        state.ResumeTiming();
        app->start();
        // Gives up after 20 seconds. The steady clock keeps the limit right when the system time
        // is set meanwhile.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(c_WaitMs);
        while (!allRestored(*app) && std::chrono::steady_clock::now() < end) {
            qrn::common::dispatch::TransmissionController::waitForTransmission(5);
        }
        state.PauseTiming();
        if (!allRestored(*app)) {
            state.SkipWithError("the media were not restored");
        }
        // Destroyed by hand while the timer is paused; left to the end of the loop body, the
        // destructors would run after ResumeTiming and be counted. The application goes first, so
        // the task doubles are still there while it shuts down.
        app.reset();
        tasks.clear();
        state.ResumeTiming();
    }
}

void BM_SameLoadsBySynchronousClient(benchmark::State& state)
{
    // The client is made and initialised once, outside the loop, so its set-up is not part of the
    // measured time.
    PersClient client(MediaLSM::CLIENT_ID, nullptr, nullptr);
    if (!client.init()) {
        state.SkipWithError("no persistence master");
        return;
    }
    std::vector<PersConfigItem> items = {{MediaLSM::USER_NAMESPACE, MediaLSM::USER_KEY, 2, 4, 84},
                                         {MediaLSM::LSM_NAMESPACE, 0, 16, MediaLSM::ROOT_SIZE, 52}};
    // The user item, the root and these 49 keys make the 51 items. All are configured, though only
    // keys 0 to 7 are loaded below.
    for (uint32_t key = 1; key <= 49; ++key) {
        items.push_back({MediaLSM::LSM_NAMESPACE, key, 16, MediaLSM::SEGMENT_SIZE, 52});
    }
    uint8_t room[MediaLSM::BUFFER_SIZE];
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.syncConfigure(items, -1));
        qrn::common::ipc::RpcBuffer buffer(room, sizeof room);
        client.syncLoad(MediaLSM::USER_NAMESPACE, MediaLSM::USER_KEY, buffer, -1);
        // Key 0 is the root and 1 to 7 are the segments, so with the user record each round does
        // nine loads in a row.
        for (uint32_t key = 0; key <= 7; ++key) {
            // All loads share one piece of memory; init makes its full size available again before
            // each one.
            buffer.init(room, sizeof room);
            if (client.syncLoad(MediaLSM::LSM_NAMESPACE, key, buffer, -1) != 0) {
                state.SkipWithError("a load failed");
            }
        }
    }
}

// Much of the work is done by other processes, which this process's CPU time would not show, so
// real time is measured. The iteration count is fixed at five rather than left to the library.
BENCHMARK(BM_StartToSeventhRestoredMedium)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SameLoadsBySynchronousClient)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}

int main(int argc, char** argv)
{
    // Written out instead of BENCHMARK_MAIN because the processes must be up before a benchmark
    // runs. They are started once for both benchmarks and live until main returns, after Shutdown.
    StandIns standIns;
    if (!standIns.start()) {
        std::fprintf(stderr, "the stand-ins did not start\n");
        return 1;
    }
    g_StandIns = &standIns;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
