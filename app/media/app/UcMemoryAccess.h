// Reads and writes byte ranges of the vehicle-communication microcontroller's
// memory in pieces of at most 10 bytes, through the messages 0x573 (read:
// offset, count) and 0x568 (write: offset, count, bytes). One transfer runs
// at a time; its end (done or failed) releases the caller's SemaphoreEvent.
// The last-state memory starts transfers on the main thread; responses come
// on the communication client's delivery thread, hence the mutex.
//
// A piece without a response within TIMEOUT_MS fails the transfer (checked
// by checkTimeout from the owner's timer): the controller may be absent, and
// the media must still be restored from persistence.
#pragma once

#include <cstdint>

#include "common/dispatch/SemaphoreEvent.h"
#include "common/system/Mutex.h"
#include "communication/carcom/interface/carcomevents/CarComEventReceive.h"
#include "communication/carcom/interface/carcomevents/CarComEventRequest.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class UcMemoryAccess : public qrn::carcom::interface::carcomevents::CarComEventReceive,
                       public qrn::media::common::Loggable {
public:
    static constexpr uint32_t MSG_READ = 0x573;
    static constexpr uint32_t MSG_WRITE = 0x568;
    static constexpr uint32_t DATA2 = 16;
    static constexpr uint32_t RESPONSE_DATA3 = 16;
    static constexpr uint32_t PIECE_MAX = 10;
    static constexpr uint32_t TIMEOUT_MS = 1000;

    enum State { Idle = 0, ReadNext = 1, ReadWaiting = 2, WriteNext = 3, WriteWaiting = 4 };

    explicit UcMemoryAccess(qrn::communication::ICommunicationClient* client = nullptr);
    ~UcMemoryAccess() override;

    void subscribe();
    void read(uint32_t offset, uint8_t* destination, uint32_t count, qrn::common::dispatch::SemaphoreEvent* notify);
    void write(uint32_t offset, const uint8_t* source, uint32_t count,
               qrn::common::dispatch::SemaphoreEvent* notify);
    // Fails the transfer when its piece has waited TIMEOUT_MS or more.
    void checkTimeout(uint32_t nowMs);
    bool isBusy() const;
    // Drops a running transfer without telling anyone: its owner is going.
    void detach();
    // Whether the transfer that ended last failed (time-out).
    bool lastFailed() const;

    void onResponse(uint32_t data3, uint32_t data2, uint32_t messageId, uint16_t length,
                    const uint8_t* body) override;

private:
    void start(State state, uint32_t offset, uint8_t* data, uint32_t count,
               qrn::common::dispatch::SemaphoreEvent* notify);
    void sendNext();
    void advance();
    void finish(bool failed);

    mutable qrn::common::system::Mutex m_Mutex;
    qrn::carcom::interface::carcomevents::CarComEventRequest m_Sender;
    State m_State = Idle;
    uint32_t m_Offset = 0;
    uint8_t* m_Data = nullptr;
    uint32_t m_Remaining = 0;
    uint32_t m_Piece = 0;
    qrn::common::dispatch::SemaphoreEvent* m_pNotify = nullptr;
    uint8_t m_Request[PIECE_MAX + 2] = {};
    uint32_t m_SentAt = 0;
    bool m_LastFailed = false;
};

}}}}
