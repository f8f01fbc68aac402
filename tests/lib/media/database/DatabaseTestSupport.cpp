/*
 * Captures log texts and runs a recording connection over a real SQLite file, so that tests can
 * check both what was logged and which database work ran in which order. The capture installs a
 * back-end in the global logging manager and takes it out again when destroyed. The connection
 * keeps its own transaction flag beside SQLite's state, and its transaction, checkpoint and index
 * methods append to one shared list.
 */
#include "DatabaseTestSupport.h"

#include <stdexcept>

#include "common/logging/LoggingManager.h"

namespace qrn { namespace media { namespace database { namespace test {

using qrn::common::logging::LogConfig;
using qrn::common::logging::LoggingManager;
using qrn::common::logging::LogRecord;

LogCapture::LogCapture() : m_BackEnd(std::make_shared<BackEnd>())
{
    LogConfig config;
    config.threshold = 1;
    LoggingManager::getInstance().init(config);
    LoggingManager::getInstance().setLogBackEnds({m_BackEnd});
}

LogCapture::~LogCapture()
{
    LoggingManager::getInstance().setLogBackEnds({});
}

void LogCapture::BackEnd::write(const LogRecord& record)
{
    std::string text = record.text;
    size_t esc;
    while ((esc = text.find('\033')) != std::string::npos) {
        // Removes the escape character up to and including the next m: five characters for a
        // sequence such as ESC[31m.
        text.erase(esc, text.find('m', esc) - esc + 1);
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::lock_guard<std::mutex> guard(mutex);
    records.push_back(text);
}

std::vector<std::string> LogCapture::texts() const
{
    std::lock_guard<std::mutex> guard(m_BackEnd->mutex);
    return m_BackEnd->records;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> guard(m_BackEnd->mutex);
    m_BackEnd->records.clear();
}

TestConnection::TestConnection(const std::string& path, bool withCoverArt)
    : m_Logger("qrn.media.test.Connection"), m_CoverArt(withCoverArt)
{
    // The default VFS lets the sqlite3 tool read the file while it is open.
    open(fileUri(path, "unix"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, "NORMAL", false);
    // Checkpoints only when asked, as the project's databases run.
    executeQuery("PRAGMA journal_mode=WAL");
    executeSql("PRAGMA wal_autocheckpoint=0");
    if (withCoverArt) {
        executeSql("ATTACH DATABASE '" + path + ".coverart' AS coverdb");
        executeQuery("PRAGMA coverdb.journal_mode=WAL");
    }
}

TestConnection::~TestConnection()
{
    close();
}

void TestConnection::beginTransaction()
{
    // A nested begin does nothing, as SQLite refuses BEGIN inside a transaction, and the list gets
    // no second entry.
    if (m_TransactionRunning) {
        return;
    }
    executeSql("BEGIN");
    m_Ran.push_back("BEGIN");
    m_TransactionRunning = true;
}

void TestConnection::commitTransaction(bool force)
{
    if (!m_TransactionRunning && !force) {
        return;
    }
    m_Ran.push_back("COMMIT");
    try {
        executeSql("COMMIT");
    } catch (...) {
        // A failing rollback is swallowed so that the flag is still cleared and the caller gets
        // the one commit error.
        try {
            executeSql("ROLLBACK");
        } catch (...) {
        }
        m_TransactionRunning = false;
        throw std::runtime_error("Commit failed, issued Rollback.");
    }
    m_TransactionRunning = false;
}

void TestConnection::walCheckpoint(const std::string& schema)
{
    qrn::cppsqlite::Query result = executeQuery("PRAGMA " + schema + ".wal_checkpoint(RESTART)");
    if (schema == "main") {
        m_LastLogFrames = result.readIntColumn(1);
        m_LastCheckpointedFrames = result.readIntColumn(2);
    }
}

void TestConnection::checkpoint()
{
    m_Ran.push_back("checkpoint");
    walCheckpoint("main");
}

void TestConnection::checkpoint_CADB()
{
    if (!m_CoverArt) {
        return;
    }
    m_Ran.push_back("checkpoint_CADB");
    walCheckpoint("coverdb");
}

void TestConnection::createFileTitleIndex()
{
    m_Ran.push_back("createFileTitleIndex");
    executeSql("CREATE INDEX IF NOT EXISTS FileTitleIndex ON Files(Title)");
}

bool TestConnection::inTransaction() const
{
    // SQLite turns autocommit off between BEGIN and its end, so this answer does not depend on
    // m_TransactionRunning.
    return sqlite3_get_autocommit(getHandle()) == 0;
}

}}}}
