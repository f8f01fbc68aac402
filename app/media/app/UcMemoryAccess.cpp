/*
 * Splits a read or write into request messages, sending each further piece once the previous one
 * is answered. start fills the transfer fields and sendNext sends a piece; onResponse goes through
 * advance back to sendNext until nothing remains, and finish then clears the fields and wakes the
 * caller. The private steps take no lock and rely on the method that entered them, such as start
 * or onResponse, to hold m_Mutex. The caller's buffer must stay alive until the semaphore is
 * released or detach is called.
 */
#include "app/media/app/UcMemoryAccess.h"

#include <cstring>

#include "common/errors/Assert.h"
#include "common/system/Clock.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::dispatch::SemaphoreEvent;
using qrn::common::system::MutexGuard;

UcMemoryAccess::UcMemoryAccess(qrn::communication::ICommunicationClient* client)
    : CarComEventReceive(client), Loggable("qrn.media.UCM", 0), m_Sender(client)
{
}

UcMemoryAccess::~UcMemoryAccess()
{
    withdraw();
}

void UcMemoryAccess::subscribe()
{
    const uint32_t ids[] = {MSG_READ, MSG_WRITE};
    CarComEventReceive::subscribe(ids, 2);
}

void UcMemoryAccess::read(uint32_t offset, uint8_t* destination, uint32_t count, SemaphoreEvent* notify)
{
    start(ReadNext, offset, destination, count, notify);
}

void UcMemoryAccess::write(uint32_t offset, const uint8_t* source, uint32_t count, SemaphoreEvent* notify)
{
    // The data pointer is only read from in a write.
    start(WriteNext, offset, const_cast<uint8_t*>(source), count, notify);
}

void UcMemoryAccess::start(State state, uint32_t offset, uint8_t* data, uint32_t count, SemaphoreEvent* notify)
{
    MutexGuard guard(m_Mutex);
    // Starting a transfer while another runs is fatal, so the caller has to know that the previous
    // one has ended.
    QRN_ASSERT_FATAL(m_State == Idle);
    QRN_ASSERT_FATAL(data != NULL);
    m_State = state;
    m_Offset = offset;
    m_Data = data;
    m_Remaining = count;
    m_Piece = 0;
    m_pNotify = notify;
    sendNext();
}

void UcMemoryAccess::sendNext()
{
    // A count of 0 ends here at once, so the semaphore is released before read or write returns.
    if (m_Remaining == 0) {
        finish(false);
        return;
    }
    // A 24-byte read at offset 8 goes out as (8, 10), (18, 10) and (28, 4).
    m_Piece = m_Remaining < PIECE_MAX ? m_Remaining : PIECE_MAX;
    m_Request[0] = static_cast<uint8_t>(m_Offset & 0xFF);
    m_Request[1] = static_cast<uint8_t>(m_Piece);
    m_SentAt = qrn::common::system::Clock::getTickCounter();
    if (m_State == ReadNext) {
        m_State = ReadWaiting;
        m_Sender.send(DATA2, MSG_READ, 2, m_Request, 0);
    } else {
        std::memcpy(m_Request + 2, m_Data, m_Piece);
        m_State = WriteWaiting;
        m_Sender.send(DATA2, MSG_WRITE, m_Piece + 2, m_Request, 0);
    }
}

void UcMemoryAccess::advance()
{
    m_Offset += m_Piece;
    m_Data += m_Piece;
    m_Remaining -= m_Piece;
    sendNext();
}

void UcMemoryAccess::finish(bool failed)
{
    QRN_ASSERT_FATAL(m_pNotify != NULL);
    SemaphoreEvent* notify = m_pNotify;
    m_State = Idle;
    m_Offset = 0;
    m_Data = nullptr;
    m_Remaining = 0;
    m_Piece = 0;
    m_pNotify = nullptr;
    m_LastFailed = failed;
    // Released last, because the woken caller may ask lastFailed and start the next transfer,
    // which needs the Idle state.
    notify->release();
}

void UcMemoryAccess::onResponse(uint32_t data3, uint32_t, uint32_t messageId, uint16_t length, const uint8_t* body)
{
    if (data3 != RESPONSE_DATA3) {
        return;
    }
    MutexGuard guard(m_Mutex);
    if (m_State == ReadWaiting && messageId == MSG_READ && length > 0) {
        // The first body byte is not copied, so a length of 11 yields 10 bytes; the cap at m_Piece
        // keeps the copy within the requested piece.
        const uint32_t got = static_cast<uint32_t>(length - 1) < m_Piece ? static_cast<uint32_t>(length - 1) : m_Piece;
        if (got > 0 && body != nullptr) {
            std::memcpy(m_Data, body + 1, got);
        }
        m_State = ReadNext;
        advance();
    } else if (m_State == WriteWaiting && messageId == MSG_WRITE) {
        m_State = WriteNext;
        advance();
    }
}

void UcMemoryAccess::checkTimeout(uint32_t nowMs)
{
    MutexGuard guard(m_Mutex);
    // The unsigned difference stays right when the counter wraps: sent at 0xFFFFFF00 and checked
    // at 0x300 gives 0x400, or 1024 ms.
    if ((m_State == ReadWaiting || m_State == WriteWaiting) && nowMs - m_SentAt >= TIMEOUT_MS) {
        logLevel(4, "vehicle memory %s at offset %u not answered within %u ms, transfer failed",
                 m_State == ReadWaiting ? "read" : "write", m_Offset, TIMEOUT_MS);
        finish(true);
    }
}

void UcMemoryAccess::detach()
{
    MutexGuard guard(m_Mutex);
    // In Idle a late response matches no waiting state, so it no longer touches the owner's
    // buffer.
    m_State = Idle;
    m_Data = nullptr;
    m_Remaining = 0;
    m_pNotify = nullptr;
}

bool UcMemoryAccess::isBusy() const
{
    MutexGuard guard(m_Mutex);
    return m_State != Idle;
}

bool UcMemoryAccess::lastFailed() const
{
    MutexGuard guard(m_Mutex);
    return m_LastFailed;
}

}}}}
