/*
 * Collects database maintenance as bits in one mask and runs one operation per performOperation
 * call. Reported change counts go through checkLimits, which queues a commit inside a transaction
 * and checkpoints outside one. A commit in turn queues the checkpoints and, if a transaction is
 * still wanted, a new begin. Foreign key cleanup gets its turn when the mask is empty. Failures of
 * these operations are logged and kept in m_Failed and m_LastFailure until clearFailures.
 */
#include "lib/media/database/PendingOperations.h"

#include <exception>

#include "common/errors/Assert.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/media/database/CommitFailedException.h"
#include "lib/media/database/IForeignKeyManager.h"
#include "lib/media/database/IMediaConnection.h"
#include "lib/media/database/QueryDiagnostics.h"

namespace qrn { namespace media { namespace database {

namespace {
const char kOperationName[] = "PendingOperations::performOperation";
}

PendingOperations::PendingOperations(IMediaConnection* connection)
    : m_Connection(connection), m_Pending(0), m_TotalChanges(0), m_MainChanges(0), m_MainChangeLimit(50),
      m_CoverArtChanges(0), m_CoverArtChangeLimit(3), m_TransactionWanted(false), m_Failed(0) {}

PendingOperations::~PendingOperations() = default;

void PendingOperations::addOperation(uint32_t mask)
{
    uint32_t filteredoperation = mask & AllOperations;
    QRN_ASSERT_FATAL(filteredoperation);
    m_Pending |= filteredoperation;
}

// Must agree with chooseNextOperation: true exactly when that would return an operation.
bool PendingOperations::hasWorkLeft() const
{
    return m_Pending != 0 || (m_ForeignKeyManager && m_ForeignKeyManager->hasWorkLeft());
}

// Beginning takes effect at once, ending only queues a Commit for performOperation. If
// beginTransaction throws, the flag is left unchanged and the wish can be repeated.
void PendingOperations::setTransactionWanted(bool wanted)
{
    if (wanted == m_TransactionWanted) {
        return;
    }
    if (wanted) {
        m_Connection->beginTransaction();
    } else {
        addOperation(Commit);
    }
    m_TransactionWanted = wanted;
}

void PendingOperations::setForeignKeyManager(std::unique_ptr<IForeignKeyManager> manager)
{
    m_ForeignKeyManager = std::move(manager);
}

void PendingOperations::addMainChanges(uint32_t count)
{
    m_TotalChanges += count;
    m_MainChanges += count;
    checkLimits();
}

void PendingOperations::addCoverArtChanges(uint32_t count)
{
    m_TotalChanges += count;
    m_CoverArtChanges += count;
    checkLimits();
}

// With the constructor's limits, a running transaction gets a commit queued from 50 changes in all
// or 3 cover art changes. Outside one, integer division gives 50 / 4 = 12 and 3 / 4 = 0, so the
// thirteenth main change or the first cover art change queues a checkpoint.
void PendingOperations::checkLimits()
{
    if (m_Connection->isTransactionRunning()) {
        if (m_TotalChanges >= m_MainChangeLimit || m_MainChanges >= m_MainChangeLimit ||
            m_CoverArtChanges >= m_CoverArtChangeLimit) {
            addOperation(Commit);
        }
        return;
    }
    // A quarter of the limit outside a transaction is worth a checkpoint.
    if (m_MainChanges > m_MainChangeLimit / 4) {
        addOperation(CheckpointMain);
    }
    if (m_CoverArtChanges > m_CoverArtChangeLimit / 4) {
        addOperation(CheckpointCoverArt);
    }
}

uint32_t PendingOperations::chooseNextOperation()
{
    if (m_Pending != 0) {
        // Isolates the lowest set bit, so smaller values run first: for pending bits 0110, the
        // two's complement ends in 1010 and the result is 0010.
        return m_Pending & (~m_Pending + 1);
    }
    if (m_ForeignKeyManager && m_ForeignKeyManager->hasWorkLeft()) {
        m_Pending |= ForeignKeyCleanup;
        return ForeignKeyCleanup;
    }
    return 0;
}

// Returns the operation that succeeded, and 0 both when there was nothing to do and when the
// operation failed; a failure is recorded in m_Failed.
uint32_t PendingOperations::performOperation()
{
    uint32_t operation = chooseNextOperation();
    if (operation == 0) {
        return 0;
    }
    uint32_t result = 0;
    try {
        runOperation(operation);
        result = operation;
    } catch (const qrn::cppsqlite::LowLevelException& e) {
        logCppSqliteException(kOperationName, e, m_Connection->getLogger());
        noteFailure(operation, e.what());
    } catch (const CommitFailedException& e) {
        logException(kOperationName, e, m_Connection->getLogger());
        noteFailure(operation, std::string(e.what()) + " " + e.getCause());
    } catch (const std::exception& e) {
        logException(kOperationName, e, m_Connection->getLogger());
        noteFailure(operation, e.what());
    } catch (...) {
        logUnknownException(kOperationName, m_Connection->getLogger());
        noteFailure(operation, "unknown error");
    }
    // A failed operation is not retried.
    m_Pending &= ~operation;
    return result;
}

void PendingOperations::noteFailure(uint32_t operation, const std::string& text)
{
    m_Failed |= operation;
    m_LastFailure = text;
    if (operation == Commit && !m_Connection->isTransactionRunning()) {
        // Rolled back: the next wish for a transaction begins a new one.
        m_TransactionWanted = false;
        m_Pending &= ~BeginTransaction;
    }
}

void PendingOperations::clearFailures()
{
    m_Failed = 0;
    m_LastFailure.clear();
}

void PendingOperations::runOperation(uint32_t operation)
{
    switch (operation) {
    case Commit:
        commit();
        break;
    case CheckpointMain:
        m_Connection->checkpoint();
        // Keeps only the changes the other database still has outstanding: 40 main and 2 cover art
        // changes leave a total of 2. If the checkpoint throws, the counters stay.
        m_TotalChanges = m_CoverArtChanges;
        m_MainChanges = 0;
        break;
    case CheckpointCoverArt:
        m_Connection->checkpoint_CADB();
        m_TotalChanges = m_MainChanges;
        m_CoverArtChanges = 0;
        break;
    case BeginTransaction:
        m_Connection->beginTransaction();
        break;
    case ForeignKeyCleanup:
        cleanupForeignKeys();
        break;
    case CreateFileTitleIndex:
        m_Connection->createFileTitleIndex();
        break;
    default:
        break;
    }
}

void PendingOperations::commit()
{
    m_Connection->commitTransaction(false);
    // The counters stay until the checkpoints have run.
    if (m_TransactionWanted) {
        m_Pending |= BeginTransaction;
    }
    if (m_MainChanges != 0) {
        m_Pending |= CheckpointMain;
    }
    if (m_CoverArtChanges != 0) {
        m_Pending |= CheckpointCoverArt;
    }
}

// Does one step per call; chooseNextOperation comes back here while the manager has work left and
// nothing else is pending.
void PendingOperations::cleanupForeignKeys()
{
    if (m_ForeignKeyManager && m_ForeignKeyManager->doCleanupStep()) {
        m_Pending |= BeginTransaction | CheckpointMain;
    }
}

}}}
