// The CD task's subscription to the drive manager's events: one call
// {8, 887} kept pending on "qrn.media.cdm.app2", whose answer {event, value}
// is one drive event; each answer re-arms the call at once. Used on the
// task's thread only.
#pragma once

#include <cstdint>

#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace halden2 { namespace media { namespace cd {

class CdEventReceiver {
public:
    CdEventReceiver();
    ~CdEventReceiver();
    void setEventObject(qrn::common::ipc::Object* object) { m_Events = object; }
    // Arms the call (again).
    void armEvents();
    // True for the answer of the pending call; `event` and `value` then
    // hold it (event 0 when the call failed), and the call is re-armed.
    bool takeEvent(const qrn::common::ipc::Transfer* transfer, int32_t& event, int32_t& value);

private:
    qrn::common::ipc::Object* m_Events;
    qrn::common::ipc::Transfer m_Request;
    qrn::common::ipc::Transfer m_Reply;
    uint8_t m_RequestBytes[8];
    uint8_t m_ReplyBytes[8];
    bool m_Armed;
};

}}}}
