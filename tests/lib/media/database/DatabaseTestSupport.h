// Test support for the supporting classes of the media database: a log
// back-end that keeps the texts written, and a connection over a real
// SQLite file in WAL mode that does the transaction, checkpoint and index
// work the way the media database's connection does and records what it
// ran.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/LogBackEnd.h"
#include "cppsqlite/Database.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/IMediaConnection.h"

namespace qrn { namespace media { namespace database { namespace test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // The texts written so far, without colour sequences and line ends.
    std::vector<std::string> texts() const;
    void clear();

private:
    struct BackEnd : qrn::common::logging::LogBackEnd {
        void write(const qrn::common::logging::LogRecord& record) override;
        mutable std::mutex mutex;
        std::vector<std::string> records;
    };
    std::shared_ptr<BackEnd> m_BackEnd;
};

class TestConnection : public qrn::cppsqlite::Database, public IMediaConnection {
public:
    // Opens (creates) the file in WAL mode; withCoverArt attaches a second
    // WAL file as schema "coverdb".
    TestConnection(const std::string& path, bool withCoverArt = false);
    ~TestConnection() override;

    qrn::cppsqlite::Database& getDatabase() override { return *this; }
    qrn::media::common::Loggable* getLogger() override { return &m_Logger; }
    bool isTransactionRunning() const override { return m_TransactionRunning; }
    void beginTransaction() override;
    void commitTransaction(bool force) override;
    void checkpoint() override;
    void checkpoint_CADB() override;
    void createFileTitleIndex() override;
    CoverArtLinkFunction getCoverArtLinkFunction() const override { return m_CoverArtLink; }
    FirstLetterCountFunction getFirstLetterCountFunction() const override { return m_FirstLetterCount; }
    void* getFirstLetterCountContext() const override { return m_FirstLetterCountContext; }

    void setCoverArtLinkFunction(CoverArtLinkFunction function) { m_CoverArtLink = function; }
    void setFirstLetterCountFunction(FirstLetterCountFunction function, void* context)
    {
        m_FirstLetterCount = function;
        m_FirstLetterCountContext = context;
    }

    // SQLite's own view: true while a transaction is open on the handle.
    bool inTransaction() const;
    // The work run, in order: "BEGIN", "COMMIT", "checkpoint", ...
    std::vector<std::string> m_Ran;
    // Frames in the log of the last main checkpoint and how many of them
    // went into the database.
    int m_LastLogFrames = -1;
    int m_LastCheckpointedFrames = -1;

private:
    void walCheckpoint(const std::string& schema);

    qrn::media::common::Loggable m_Logger;
    bool m_CoverArt;
    bool m_TransactionRunning = false;
    CoverArtLinkFunction m_CoverArtLink = nullptr;
    FirstLetterCountFunction m_FirstLetterCount = nullptr;
    void* m_FirstLetterCountContext = nullptr;
};

}}}}
