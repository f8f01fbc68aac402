/*
 * Drives a file-system player from a single wait loop on the calling thread. step takes the next
 * finished transfer from ipc::wait, and dispatch offers it in turn to the medium check, the
 * player, the message queue, the application's end and onTransfer. The wait helpers are built on
 * that loop, so completions and messages are taken in while a caller waits, not in the background.
 * Commands go straight into the player; its messages come back through the queue and a connection
 * pair into m_Messages. A medium goes in through startMediumCheck, finishMediumCheck and activate,
 * and leaves through eject.
 */
#include "tools/fsplay/FSPlayerHarness.h"

#include <chrono>

#include "app/media/common/database/Database.h"
#include "app/media/decoder/DecoderThread.h"
#include "common/ipc/Ipc.h"
#include "common/system/Runnable.h"
#include "common/utils/MountedMediaRoots.h"
#include "common/utils/Paths.h"
#include "lib/media/database/Manager.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace ipc = qrn::common::ipc;
using qrn::common::ipc::RpcBuffer;

namespace {

const char* const DECODER_CONNECTION = "qrn.media.decoder.player";
const char* const DECODER_MUTEX = "qrn.media.decoder.mutex";
const int32_t CMD_SET_LANGUAGE = 10;
const int32_t CMD_MUTE_COMPLETE = 16;
const int32_t CMD_BACKGROUND = 23;
const uint8_t MAX_OPEN_DATABASES = 6;

}

// The device task's medium check, run on the worker.
class FSPlayerHarness::MediumCheck : public qrn::common::system::Runnable {
public:
    // Copies the strings, because the job runs later on the worker, when the caller's arguments
    // may be gone.
    MediumCheck(FSPlayer& player, const std::string& path, const std::string& identifier, const std::string& volume)
        : m_Player(player), m_Path(path), m_Identifier(identifier), m_Volume(volume)
    {
    }
    void run() override
    {
        // The partition has to be added first, since the names are then set on the same index 0.
        m_Player.addPartition(0, m_Path);
        m_Player.setPartitionNames(0, m_Identifier, m_Volume);
    }

private:
    FSPlayer& m_Player;
    std::string m_Path;
    std::string m_Identifier;
    std::string m_Volume;
};

FSPlayerHarness::FSPlayerHarness(const std::string& taskName, ipc::Object* audioSink)
    : m_Worker(taskName + ".Worker"), m_DecoderEnd(nullptr), m_PlayerEnd(nullptr),
      m_Semaphore(ipc::createNestableSemaphore()), m_TaskEnd(nullptr), m_AppEnd(nullptr), m_MessagesHeld(false),
      m_CheckRunning(false), m_HeldCompletion(nullptr)
{
    // Both ends and the semaphore are registered by name before the decoder and the player are
    // built, so a lookup from either already finds them.
    ipc::createConnectionPair(m_DecoderEnd, m_PlayerEnd);
    ipc::registerNamedObject(DECODER_CONNECTION, m_PlayerEnd);
    ipc::registerNamedObject(DECODER_MUTEX, m_Semaphore);
    m_Decoder.reset(new qrn::halden2::media::decoder::DecoderThread(m_DecoderEnd, audioSink, false));
    if (audioSink != nullptr) {
        m_Decoder->enableAudioOutput();
    }
    m_Decoder->startWithStackSize(qrn::halden2::media::decoder::DecoderThread::STACK_SIZE);
    ipc::createConnectionPair(m_TaskEnd, m_AppEnd);
    m_Queue.setConnection(m_TaskEnd);
    m_AppTransfer.init(m_Record, sizeof m_Record);
    // The first receive is armed before the player exists, so that its earliest message already
    // has a record to land in.
    m_AppEnd->asynchronousReceive(m_AppTransfer);
    m_Player.reset(new FSPlayer(taskName, m_Queue, m_Worker));
}

FSPlayerHarness::~FSPlayerHarness()
{
    // A completion still held would keep the worker from becoming idle, and held messages would
    // keep the queue from draining, so both are released before the eject waits on them.
    releaseWorker();
    releaseMessages();
    if (m_Player->isActive()) {
        eject();
    }
    waitForIdleWorker();
    runFor(100);
    // The player goes before the decoder it is connected to, and before m_Manager, through which
    // it closes its databases.
    m_Player.reset();
    m_Decoder->stopEngine();
    m_Decoder->join();
    m_Decoder.reset();
    // The pending receive points at m_Record, a member, so it is cancelled before the connection
    // and this object go away.
    m_AppEnd->cancel(m_AppTransfer);
    ipc::unregisterNamedObject(DECODER_CONNECTION);
    ipc::unregisterNamedObject(DECODER_MUTEX);
    ipc::unlinkObject(m_AppEnd);
    ipc::unlinkObject(m_TaskEnd);
    ipc::unlinkObject(m_PlayerEnd);
    ipc::unlinkObject(m_DecoderEnd);
    ipc::unlinkObject(m_Semaphore);
}

// The order matters: the end of a medium check is recognised first and so is never held back, and
// a completion that is held must not reach the player yet.
void FSPlayerHarness::dispatch(ipc::Transfer* transfer)
{
    if (m_CheckRunning && m_Worker.workerCheck(transfer)) {
        m_CheckRunning = false;
        return;
    }
    if (m_HoldWhen && m_Worker.isCompletion(transfer) && m_HoldWhen()) {
        m_HeldCompletion = transfer;
        return;
    }
    if (m_Player->handleEvent(transfer) || m_Queue.transmissionDone(transfer)) {
        return;
    }
    if (transfer == &m_AppTransfer) {
        RpcBuffer b(m_Record, sizeof m_Record, transfer->getLength());
        // The message is decoded into a copy before the receive is armed again, because the next
        // record overwrites m_Record. Arming it before onMessage lets that callback run the loop
        // or hold messages itself.
        const Message m = Message::load(b);
        m_Messages.push_back(m);
        m_AppEnd->asynchronousReceive(m_AppTransfer);
        if (onMessage) {
            onMessage(m);
        }
        // Plays the application's part in a micro-mute: index 1 with value 0 is answered with
        // command 16, other combinations are just recorded.
        if (m.kind == FSPlayer::msg_MicroMute && m.index == 1 && m.value == 0) {
            command(CMD_MUTE_COMPLETE);
        }
        return;
    }
    if (onTransfer) {
        onTransfer(transfer);
    }
}

void FSPlayerHarness::holdMessages()
{
    // The flag keeps cancel and receive in pairs, so repeated calls neither cancel twice nor arm
    // the same transfer twice.
    if (!m_MessagesHeld) {
        m_MessagesHeld = true;
        m_AppEnd->cancel(m_AppTransfer);
    }
}

void FSPlayerHarness::releaseMessages()
{
    if (m_MessagesHeld) {
        m_MessagesHeld = false;
        m_AppEnd->asynchronousReceive(m_AppTransfer);
    }
}

void FSPlayerHarness::holdWorkerWhen(const std::function<bool()>& when) { m_HoldWhen = when; }

void FSPlayerHarness::releaseWorker()
{
    // The condition and the held pointer are both cleared before dispatching. Otherwise dispatch
    // could hold the same completion again, and isWorkerHeld would still be true while the player
    // handles it.
    m_HoldWhen = nullptr;
    ipc::Transfer* held = m_HeldCompletion;
    m_HeldCompletion = nullptr;
    if (held != nullptr) {
        dispatch(held);
    }
}

bool FSPlayerHarness::isDatabaseReportedUsable() const
{
    // Without a partition or an active database the answer is false; an inactive database does not
    // count here.
    FSPartitionContext* partition = m_Player->getPartition(0);
    return partition != nullptr && partition->getDatabase() != nullptr &&
           (partition->getDatabase()->getReportedFlags() & 1) != 0;
}

bool FSPlayerHarness::step(uint32_t ms)
{
    ipc::Transfer* t = ipc::wait(ms);
    if (t == nullptr) {
        return false;
    }
    dispatch(t);
    return true;
}

// The condition is tested before the clock, so it is checked at least once even with a timeout of
// 0. Each pass waits at most 10 ms for a transfer, which bounds how late a condition changed
// elsewhere is noticed.
bool FSPlayerHarness::runUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        step(10);
    }
    return true;
}

void FSPlayerHarness::runFor(uint32_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        step(5);
    }
}

// The scan starts again at `from` on each pass, so a message that is already there is found
// without waiting. Callers take messages().size() before the triggering command and pass it as
// `from`; older messages of the same kind are then ignored.
int FSPlayerHarness::waitForMessage(int32_t kind, size_t from, uint32_t timeoutMs, int32_t index)
{
    int found = -1;
    runUntil(
        [&] {
            for (size_t i = from; i < m_Messages.size(); ++i) {
                if (m_Messages[i].kind == kind && (index == -1 || m_Messages[i].index == index)) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool FSPlayerHarness::waitForIdleWorker(uint32_t timeoutMs)
{
    // An inactive worker alone is not enough: the player may be between two background turns, with
    // its operation still set.
    return runUntil([&] { return !m_Worker.workerActive() && m_Player->getCurrentOperation() == 0; }, timeoutMs);
}

bool FSPlayerHarness::waitForQuiet(uint32_t timeoutMs)
{
    return runUntil([&] {
        // The count covers messages still queued and isSending the one under way. While
        // holdMessages is in force the queue may not drain, and this then times out.
        return !m_Worker.workerActive() && m_Player->getCurrentOperation() == 0 && m_Queue.getCount() == 0 &&
               !m_Queue.isSending();
    }, timeoutMs);
}

// Each integer is stored as 32 bits unless its entry in `wide` is true; entries missing from a
// shorter `wide` count as false. With ints {0, 5000000000} and wide {false, true}, the second
// value keeps its full 64 bits instead of being cut.
RpcBuffer FSPlayerHarness::command(int32_t id, const std::vector<int64_t>& ints, const std::vector<bool>& wide)
{
    RpcBuffer arguments;
    for (size_t i = 0; i < ints.size(); ++i) {
        if (i < wide.size() && wide[i]) {
            arguments.storeInt64(ints[i]);
        } else {
            arguments.storeInt(static_cast<int32_t>(ints[i]));
        }
    }
    return command(id, arguments);
}

RpcBuffer FSPlayerHarness::command(int32_t id, RpcBuffer& arguments)
{
    RpcBuffer reply;
    if (!m_Player->handleCommand(id, arguments, reply)) {
        // Drops whatever a refused command had already stored, so the caller does not take it for
        // an answer.
        reply.reset();
    }
    return reply;
}

void FSPlayerHarness::setLanguage(const std::string& language)
{
    RpcBuffer arguments;
    arguments.storeString(language);
    command(CMD_SET_LANGUAGE, arguments);
}

void FSPlayerHarness::uncork() { command(CMD_BACKGROUND, {1, 0}); }

void FSPlayerHarness::insert(const std::string& path, const std::string& identifier, const std::string& volume)
{
    startMediumCheck(path, identifier, volume);
    finishMediumCheck();
    m_Player->activate();
}

void FSPlayerHarness::startMediumCheck(const std::string& path, const std::string& identifier,
                                       const std::string& volume)
{
    // m_Check holds one job at a time, so earlier work is waited for before the job is replaced.
    waitForIdleWorker();
    qrn::common::utils::MountedMediaRoots::set(MEDIA_ROOT_DEVICE, {path});
    m_Check.reset(new MediumCheck(*m_Player, path, identifier, volume));
    // Set before posting, because dispatch asks workerCheck about a transfer only while this flag
    // is true.
    m_CheckRunning = true;
    m_Worker.workerPost(m_Check.get());
}

void FSPlayerHarness::finishMediumCheck()
{
    runUntil([&] { return !m_CheckRunning; });
    // The worker was given a raw pointer, so the job is kept until the loop has seen its end.
    m_Check.reset();
    m_Player->finishMediumCheck();
}

bool FSPlayerHarness::enableDatabase()
{
    using qrn::common::utils::Paths;
    const std::string folder = Paths::resolve(Paths::MEDIA);
    if (!Paths::makeDirectories(folder)) {
        return false;
    }
    m_Manager.reset(new qrn::media::database::Manager(folder, database::Database::Settings, MAX_OPEN_DATABASES));
    // The player gets a plain pointer; ownership stays with m_Manager.
    m_Player->setDatabaseManager(m_Manager.get());
    return true;
}

std::string FSPlayerHarness::databaseFile() const
{
    FSPartitionContext* partition = m_Player->getPartition(0);
    if (!m_Manager || partition == nullptr || !partition->hasDatabase()) {
        return std::string();
    }
    // A partition can have a database that is not active; its file is reported as well.
    const database::Database* db =
        partition->getDatabase() != nullptr ? partition->getDatabase() : partition->getInactiveDatabase();
    return m_Manager->mainPath(db->getName());
}

void FSPlayerHarness::eject()
{
    // Recorded first, because the partition and its database may no longer be reachable once the
    // eject has begun.
    m_EjectedDatabase = databaseFile();
    m_Player->startEject();
    // finishEject belongs after the background work started or interrupted by startEject has
    // ended; the folder stays a mounted root until then.
    waitForIdleWorker();
    m_Player->finishEject();
    qrn::common::utils::MountedMediaRoots::clear(MEDIA_ROOT_DEVICE);
}

}}}}
