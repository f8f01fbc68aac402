// The CD task's subscription to the drive manager's events: one call
// {8, 887} kept pending on "qrn.media.cdm.app2", whose answer {event, value}
// is one drive event; each answer re-arms the call at once. A short answer
// is logged and the call re-armed at once; a failed call (the drive manager
// gone or going) is logged and re-armed after a pause, so that the task
// hears the drive again once it is back. Used on the task's thread only.
#pragma once

#include <cstdint>

#include "app/media/common/task/Timer.h"
#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace media { namespace common {
class Loggable;
}}}

namespace qrn { namespace halden2 { namespace media { namespace cd {

class CdEventReceiver {
public:
    static constexpr uint32_t REARM_PAUSE_MS = 1000;

    explicit CdEventReceiver(qrn::media::common::Loggable& log);
    ~CdEventReceiver();
    void setEventObject(qrn::common::ipc::Object* object) { m_Events = object; }
    // Arms the call (again); when it cannot be armed, tries again after the pause.
    void armEvents();
    // True for the answer of the pending call or the end of a pause; `event`
    // and `value` then hold the drive event (event 0 for none), and the call
    // is armed again.
    bool takeEvent(const qrn::common::ipc::Transfer* transfer, int32_t& event, int32_t& value);

private:
    qrn::media::common::Loggable& m_Log;
    qrn::common::ipc::Object* m_Events;
    qrn::common::ipc::Transfer m_Request;
    qrn::common::ipc::Transfer m_Reply;
    uint8_t m_RequestBytes[8];
    uint8_t m_ReplyBytes[8];
    bool m_Armed;
    qrn::halden2::media::common::Timer m_Pause;
};

}}}}
