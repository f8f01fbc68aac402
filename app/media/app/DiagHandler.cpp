#include "app/media/app/DiagHandler.h"

#include "app/media/app/MediaApplication.h"
#include "common/system/Mutex.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

void DiagHandler::saveMechaState(qrn::common::ipc::RpcBuffer& buffer)
{
    qrn::common::system::MutexGuard guard(m_Application->getMutex());
    buffer.storeChar(static_cast<char>(m_MechaErrorCount));
}

void DiagHandler::loadMechaState(qrn::common::ipc::RpcBuffer& buffer)
{
    qrn::common::system::MutexGuard guard(m_Application->getMutex());
    const uint8_t count = static_cast<uint8_t>(buffer.getChar());
    m_MechaErrorCount = count > MECHA_ERROR_MAX ? 0 : count;
    m_MechaMonitoring = true;
    m_MechaCount = 0;
}

}}}}
