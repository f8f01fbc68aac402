/*
 * Ties one prepared statement to its handles and its connection through a shared link that has its
 * own lock. Finalising clears the statement and connection pointers and takes the link out under
 * m_Lock, then unregisters under the link's lock; m_Lock is released before the link's lock is
 * taken. After that the require checks throw.
 */
#include "cppsqlite/VmHandlerBase.h"

#include <exception>

#include "cppsqlite/Database.h"
#include "cppsqlite/Fatal.h"
#include "cppsqlite/SQLiteMutexGuard.h"

namespace qrn { namespace cppsqlite {

using qrn::common::system::MutexGuard;

VmHandlerBase::VmHandlerBase() : m_DatabaseHandle(nullptr), m_Statement(nullptr) {}

VmHandlerBase::VmHandlerBase(Database& database, sqlite3_stmt* statement, bool registerWithDatabase)
    : m_DatabaseHandle(database.getHandle()), m_Statement(statement),
      m_Link(new DatabaseVMLink(this, &database))
{
    // The link is not shared yet, so its lock is not needed here (the
    // connection may build handlers under m_HandleMutex).
    if (!registerWithDatabase) {
        // Without a connection in the link, finalize skips unregisterVm and reportResult notifies
        // nobody.
        m_Link->setDatabase(nullptr);
        return;
    }
    CPPSQLITE_ASSERT(m_Link->getDatabase() != nullptr, "NULL Database handle");
    m_Link->getDatabase()->registerVm(m_Link);
}

VmHandlerBase::~VmHandlerBase()
{
    finalize(true);
}

void VmHandlerBase::finalize(bool force)
{
    DatabaseVMLinkPtr link;
    {
        MutexGuard guard(m_Lock);
        if (m_Statement != nullptr) {
            SQLiteMutexGuard sqliteGuard(m_DatabaseHandle);
            // Without force, a statement that has not started, has run to its end or was reset
            // stays prepared and registered.
            if (!force && !sqlite3_stmt_busy(m_Statement)) {
                return;
            }
            sqlite3_finalize(m_Statement);
            m_Statement = nullptr;
        }
        m_DatabaseHandle = nullptr;
        // The swap gives the link to one caller only, so a second finalize, such as the
        // destructor's after an explicit one, returns below.
        link.swap(m_Link);
    }
    if (!link) {
        return;
    }
    MutexGuard linkGuard(link->getLock());
    try {
        if (link->getDatabase() != nullptr) {
            link->getDatabase()->unregisterVm(link);
        }
    } catch (const std::exception&) {
        CPPSQLITE_FATAL("FATAL - Unable to unregister VM");
    }
    // No longer registered: nobody holding a copy of the link may reach the
    // connection any more (it may be destroyed once its registry is empty).
    link->setDatabase(nullptr);
    // The link holds a plain pointer to this handler, which may be about to be destroyed.
    link->setHandler(nullptr);
}

void VmHandlerBase::requireDatabase() const
{
    if (m_DatabaseHandle == nullptr) {
        throw LowLevelException(LowLevelException::CPPSQLITE_ERROR, 0, "Database not open", "");
    }
}

void VmHandlerBase::requireStatement() const
{
    if (m_Statement == nullptr) {
        throw LowLevelException(LowLevelException::CPPSQLITE_ERROR, 0, "NULL Virtual Machine pointer", "");
    }
}

void VmHandlerBase::reportResult(int resultCode)
{
    bool readOnly = false;
    DatabaseVMLinkPtr link;
    {
        // Both facts are copied under m_Lock and used after its release. A handler already
        // finalised has no link and reports nothing.
        MutexGuard guard(m_Lock);
        readOnly = m_Statement != nullptr && sqlite3_stmt_readonly(m_Statement) != 0;
        link = m_Link;
    }
    if (!link) {
        return;
    }
    MutexGuard linkGuard(link->getLock());
    if (link->getDatabase() != nullptr) {
        link->getDatabase()->notifySqlError(resultCode, readOnly);
    }
}

std::string VmHandlerBase::mainFileName() const
{
    const char* name = m_DatabaseHandle ? sqlite3_db_filename(m_DatabaseHandle, "main") : nullptr;
    return name ? name : "";
}

// Reads the connection's latest error, so m_DatabaseHandle must still be set and this must
// directly follow the failed call.
LowLevelException VmHandlerBase::sqliteError(int resultCode) const
{
    return LowLevelException(resultCode, sqlite3_extended_errcode(m_DatabaseHandle),
                             sqlite3_errmsg(m_DatabaseHandle), mainFileName());
}

}}
