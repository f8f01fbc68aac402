/*
 * Creates a requesting thread's completion semaphore on first use and unlinks it when the last
 * reference goes.
 */
#include "persistence/client/PersThreadContext.h"

#include "common/ipc/Ipc.h"

namespace qrn { namespace halden2 { namespace persistence { namespace client {

// The count starts at 0, so a wait blocks until complete releases it.
PersThreadContext::PersThreadContext() : m_Semaphore(common::ipc::createCountingSemaphore(0)) {}

PersThreadContext::~PersThreadContext()
{
    common::ipc::unlinkObject(m_Semaphore);
}

std::shared_ptr<PersThreadContext> PersThreadContext::current()
{
    // Dropped when the thread ends; requests still in flight keep theirs.
    static thread_local std::shared_ptr<PersThreadContext> t_Context;
    if (!t_Context) {
        t_Context = std::make_shared<PersThreadContext>();
    }
    return t_Context;
}

}}}}
