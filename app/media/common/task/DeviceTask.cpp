/*
 * Runs a task's state functions on its thread and ends them with an exception from the wait they
 * share. shutdown() releases a semaphore on which run() keeps a receive armed, so the stop arrives
 * as one more transfer. nextTransfer turns it into Stop, which unwinds body() into run().
 */
#include "app/media/common/task/DeviceTask.h"

#include "common/ipc/Ipc.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace ipc = qrn::common::ipc;

DeviceTask::DeviceTask(const std::string& threadName)
    : Thread(threadName), m_TaskEnd(nullptr), m_StopSignal(ipc::createCountingSemaphore(0)), m_Stopping(false)
{
}

DeviceTask::~DeviceTask()
{
    // Too late for a concrete task's own members, which are gone by now; hence its destructor
    // joins first.
    stopAndJoin();
    ipc::unlinkObject(m_TaskEnd);
    ipc::unlinkObject(m_StopSignal);
}

bool DeviceTask::bindTaskEnd(const std::string& taskObjectName)
{
    m_TaskEnd = ipc::getNamedObject(taskObjectName.c_str());
    MessageQueue::setConnection(m_TaskEnd);
    CommandReceiver::setConnection(m_TaskEnd);
    return m_TaskEnd != nullptr;
}

void DeviceTask::run()
{
    m_StopTransfer.init(nullptr, 0);
    m_StopSignal->asynchronousReceive(m_StopTransfer);
    try {
        body();
    } catch (const Stop&) {
        // From here nextTransfer no longer throws, so cleanUp() can still wait for transfers.
        m_Stopping = true;
    }
    cleanUp();
}

void DeviceTask::shutdown() { ipc::releaseSemaphore(m_StopSignal); }

void DeviceTask::stopAndJoin()
{
    if (isStarted()) {
        shutdown();
        join();
    }
}

ipc::Transfer* DeviceTask::nextTransfer(uint32_t timeoutMs)
{
    ipc::Transfer* transfer = ipc::wait(timeoutMs);
    if (transfer == &m_StopTransfer && !m_Stopping) {
        throw Stop();
    }
    return transfer;
}

bool DeviceTask::asCommand(ipc::Transfer* transfer, Command& command)
{
    if (transfer == nullptr || !getCommand(transfer, command.in, command.out)) {
        return false;
    }
    command.id = command.in.getInt();
    return true;
}

}}}}
