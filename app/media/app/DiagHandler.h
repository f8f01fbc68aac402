// The diagnosis handler: the drives' diagnosis data and the disc drive's
// temperature watch. The application starts it; the media base asks whether
// the disc is overheated; the last-state memory keeps its mechanism-error
// count in the root record (saveMechaState / loadMechaState). The drive
// watch is not filled in yet: never overheated; start is recorded.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class DiagHandler : public CallRecorder {
public:
    explicit DiagHandler(MediaApplication* application) : m_Application(application) {}

    void start() { record("start"); }
    bool isDiscOverheated(int32_t) const { return false; }
    MediaApplication* getApplication() const { return m_Application; }

    // The mechanism-error count 0..3 as one char of the root record; a
    // stored value above 3 reads as 0. Loading turns mechanism monitoring
    // on. Both take the application mutex.
    void saveMechaState(qrn::common::ipc::RpcBuffer& buffer);
    void loadMechaState(qrn::common::ipc::RpcBuffer& buffer);
    uint8_t getMechaErrorCount() const { return m_MechaErrorCount; }
    void setMechaErrorCount(uint8_t count) { m_MechaErrorCount = count; }
    bool isMechaMonitoring() const { return m_MechaMonitoring; }

private:
    static constexpr uint8_t MECHA_ERROR_MAX = 3;

    MediaApplication* m_Application;
    uint8_t m_MechaErrorCount = 0;
    uint8_t m_MechaCount = 0;
    bool m_MechaMonitoring = false;
};

}}}}
