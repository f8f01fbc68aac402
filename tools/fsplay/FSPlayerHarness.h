// Plays what a device task and the application do for a file-system player:
// the task thread's wait loop and its worker, the medium check (partitions
// added and named on the worker, then the player activated), the eject
// (start, wait for an idle worker, finish); and the application's side:
// the decoder thread with its connection and semaphore registered under
// their names, the language sent before the medium is read, background work
// uncorked, every message collected and each micro-mute answered with
// command 16. The folder of the inserted medium is registered as a mounted
// media root while it is in, as a card task does; with enableDatabase the
// player gets the media-database manager over the media folder below
// $QRN_ROOT. The fsplay tool and the player's tests run the player in it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/media/common/FSPlayer.h"
#include "app/media/common/task/Message.h"
#include "app/media/common/task/MessageQueue.h"
#include "app/media/common/task/Worker.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {
class DecoderThread;
}}}}

namespace qrn { namespace media { namespace database {
class Manager;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {

class FSPlayerHarness {
public:
    // `audioSink` is handed to the decoder thread (null: no audio output).
    FSPlayerHarness(const std::string& taskName, qrn::common::ipc::Object* audioSink);
    ~FSPlayerHarness();

    FSPlayer& player() { return *m_Player; }
    std::vector<Message>& messages() { return m_Messages; }
    // Called for every message as it arrives.
    std::function<void(const Message&)> onMessage;
    // Offered every transfer the harness does not know (a task's command
    // connection, for one); true when it was taken.
    std::function<bool(qrn::common::ipc::Transfer*)> onTransfer;

    // Runs the wait loop once for up to `ms`; true when something came.
    bool step(uint32_t ms);
    bool runUntil(const std::function<bool()>& done, uint32_t timeoutMs = 10000);
    void runFor(uint32_t ms);
    // Runs until a message of that kind (and index, when not -1) arrived
    // after message number `from`; its position, or -1.
    int waitForMessage(int32_t kind, size_t from, uint32_t timeoutMs = 10000, int32_t index = -1);
    bool waitForIdleWorker(uint32_t timeoutMs = 10000);
    // Idle worker, and every message posted so far has arrived.
    bool waitForQuiet(uint32_t timeoutMs = 10000);
    // Keeps back the worker's completions once `when` holds as one arrives,
    // so that the player's background turns pause where they are and a test
    // can act between two turns; releaseWorker hands the kept completion on.
    void holdWorkerWhen(const std::function<bool()>& when);
    void releaseWorker();
    bool isWorkerHeld() const { return m_HeldCompletion != nullptr; }
    // Stops taking the task's records at the application end, as a busy
    // application does: the task's queue fills up. releaseMessages takes
    // them again.
    void holdMessages();
    void releaseMessages();
    MessageQueue& queue() { return m_Queue; }
    // Partition 0's database has been reported usable (Message 23 bit 0
    // posted, not necessarily arrived yet).
    bool isDatabaseReportedUsable() const;

    // One command as the application sends it; the reply.
    qrn::common::ipc::RpcBuffer command(int32_t id, const std::vector<int64_t>& ints = {},
                                        const std::vector<bool>& wide = {});
    qrn::common::ipc::RpcBuffer command(int32_t id, qrn::common::ipc::RpcBuffer& arguments);
    void setLanguage(const std::string& language);
    void uncork();
    // The medium check on the worker, then activate.
    void insert(const std::string& path, const std::string& identifier = "ID", const std::string& volume = "VOL");
    // The two halves of the medium check without the activation: the worker
    // counts as busy from the start until the finish has seen its end.
    void startMediumCheck(const std::string& path, const std::string& identifier = "ID",
                          const std::string& volume = "VOL");
    void finishMediumCheck();
    void eject();

    // The device id under which the medium's folder is a mounted root.
    static constexpr int MEDIA_ROOT_DEVICE = 3;
    // Gives the player the media-database manager over the media folder
    // below $QRN_ROOT (made when missing); false when it cannot be made.
    bool enableDatabase();
    qrn::media::database::Manager* databaseManager() const { return m_Manager.get(); }
    // The file of partition 0's open database; empty when none is open.
    std::string databaseFile() const;
    // The database file that was open when the last eject started; empty
    // when none was.
    const std::string& ejectedDatabaseFile() const { return m_EjectedDatabase; }

private:
    class MediumCheck;

    void dispatch(qrn::common::ipc::Transfer* transfer);

    MessageQueue m_Queue;
    Worker m_Worker;
    qrn::common::ipc::Object* m_DecoderEnd;
    qrn::common::ipc::Object* m_PlayerEnd;
    qrn::common::ipc::Object* m_Semaphore;
    std::unique_ptr<qrn::halden2::media::decoder::DecoderThread> m_Decoder;
    // Outlives the player, which closes its databases through it.
    std::unique_ptr<qrn::media::database::Manager> m_Manager;
    std::string m_EjectedDatabase;
    std::unique_ptr<FSPlayer> m_Player;
    qrn::common::ipc::Object* m_TaskEnd;
    qrn::common::ipc::Object* m_AppEnd;
    qrn::common::ipc::Transfer m_AppTransfer;
    uint8_t m_Record[Message::WIRE_SIZE];
    std::vector<Message> m_Messages;
    bool m_MessagesHeld;
    std::unique_ptr<MediumCheck> m_Check;
    bool m_CheckRunning;
    std::function<bool()> m_HoldWhen;
    qrn::common::ipc::Transfer* m_HeldCompletion;
};

}}}}
