#include "app/media/app/MediaPlayerImpl.h"

#include <string>

#include "app/media/app/DeviceConnection.h"
#include "app/media/app/MediaApplication.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

void MediaPlayerImpl::sendDeviceCommand(int32_t commandId, int32_t argument)
{
    DeviceConnection* connection = m_Application->getActiveDeviceConnection();
    if (!connection) {
        return;
    }
    qrn::common::ipc::RpcBuffer command(12);
    command.storeInt(commandId);
    command.storeInt(m_Application->getActiveMedium());
    command.storeInt(argument);
    connection->send(command);
}

void MediaPlayerImpl::playEntry(int64_t entryId)
{
    record("playEntry(" + std::to_string(entryId) + ")");
}

void MediaPlayerImpl::sendPlaybackMode()
{
    record("sendPlaybackMode");
}

}}}}
