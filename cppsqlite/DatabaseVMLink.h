// The tie between one statement handler and the connection's statement
// registry. Shared by the handler and the registry; whoever finalises the
// statement first (the handler itself, or the connection while it closes)
// unregisters it under the link's lock, so neither side ever reaches a
// statement or a handler that is gone.
#pragma once

#include <cstdint>

#include "common/props/Uncopyable.h"
#include "common/system/Mutex.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace cppsqlite {

class Database;
class VmHandlerBase;

class DatabaseVMLink : private qrn::common::props::Uncopyable {
public:
    DatabaseVMLink(VmHandlerBase* handler, Database* database)
        : m_Key(reinterpret_cast<uintptr_t>(handler)), m_Database(database), m_Handler(handler) {}

    uintptr_t getKey() const { return m_Key; }
    qrn::common::system::Mutex& getLock() { return m_Lock; }

    // Guarded by the link's lock.
    Database* getDatabase() const { return m_Database; }
    void setDatabase(Database* database) { m_Database = database; }
    VmHandlerBase* getHandler() const { return m_Handler; }
    void setHandler(VmHandlerBase* handler) { m_Handler = handler; }

private:
    const uintptr_t m_Key;
    qrn::common::system::Mutex m_Lock;
    Database* m_Database;
    VmHandlerBase* m_Handler;
};

typedef qrn::common::types::SmartPtr<DatabaseVMLink> DatabaseVMLinkPtr;

}}
