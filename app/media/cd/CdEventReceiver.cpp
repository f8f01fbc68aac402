/*
 * Keeps one call to the drive manager pending and turns its answers into event and value pairs.
 * The owner hands in the object, arms once, then offers each received transfer to takeEvent(),
 * which re-arms by itself. m_Armed records whether a call is pending, and the pause timer covers
 * the time when none could be made.
 */
#include "app/media/cd/CdEventReceiver.h"

#include <cstring>

#include "common/ipc/Ipc.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace cd {

namespace ipc = qrn::common::ipc;

CdEventReceiver::CdEventReceiver(qrn::media::common::Loggable& log)
    : m_Log(log), m_Events(nullptr), m_RequestBytes(), m_ReplyBytes(), m_Armed(false)
{
    // The request is encoded once, and armEvents() sends the same bytes each time.
    ipc::RpcBuffer request(m_RequestBytes, sizeof m_RequestBytes);
    request.storeInt(8);
    request.storeInt(887);
}

CdEventReceiver::~CdEventReceiver()
{
    m_Pause.stop();
    // A pending call still refers to the member buffers, so it is cancelled before they go.
    if (m_Armed && m_Events != nullptr) {
        m_Events->cancel(m_Request);
    }
    ipc::unlinkObject(m_Events);
}

void CdEventReceiver::armEvents()
{
    if (m_Events == nullptr) {
        return;
    }
    m_Request.init(m_RequestBytes, sizeof m_RequestBytes);
    m_Reply.init(m_ReplyBytes, sizeof m_ReplyBytes);
    m_Armed = m_Events->asynchronousCall(m_Request, m_Reply);
    if (!m_Armed) {
        m_Log.logLevel(4, "drive events cannot be asked for; asking again in %u ms", REARM_PAUSE_MS);
        m_Pause.start(REARM_PAUSE_MS);
    }
}

bool CdEventReceiver::takeEvent(const ipc::Transfer* transfer, int32_t& event, int32_t& value)
{
    event = 0;
    value = 0;
    if (m_Pause.expired(transfer)) {
        armEvents();
        return true;
    }
    if (transfer != &m_Request) {
        return false;
    }
    m_Armed = false;
    // A failed call waits for the pause, since asking again at once could fail in a tight loop.
    if (m_Request.getStatus() != ipc::Transfer::Finished) {
        m_Log.logLevel(4, "drive event call failed; asking again in %u ms", REARM_PAUSE_MS);
        m_Pause.start(REARM_PAUSE_MS);
        return true;
    }
    if (m_Reply.getLength() < 8) {
        m_Log.logLevel(4, "drive event answer of %u bytes ignored", m_Reply.getLength());
    } else {
        ipc::RpcBuffer answer(m_ReplyBytes, sizeof m_ReplyBytes, 8);
        event = answer.getInt();
        value = answer.getInt();
    }
    // Re-arming comes after both values are read, as the next answer lands in the same reply
    // bytes.
    armEvents();
    return true;
}

}}}}
