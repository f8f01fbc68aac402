/*
 * Serves one cover at a time: openID looks up the album's row and keeps its image type, then the
 * first read fetches the whole blob into a buffer from which pieces are copied. The reader's own
 * mutex guards the connection and statements, but position and size also change outside it, so
 * streaming calls belong on one thread. Queries take the checkpoint mutex as well, after the
 * reader's own. Query failures are logged and reach the caller as false or 0 bytes.
 */
#include "lib/media/database/CoverArtReader.h"

#include <algorithm>
#include <cstring>

#include "cppsqlite/LowLevelException.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/QueryDiagnostics.h"

namespace qrn { namespace media { namespace database {

using qrn::common::system::MutexGuard;

namespace {

// Logs a failure of a reader query the way every reader operation does.
template <class Work>
void guarded(const char* name, const Work& work)
{
    try {
        work();
    } catch (const qrn::cppsqlite::LowLevelException& e) {
        logCppSqliteException(name, e);
    } catch (const std::exception& e) {
        logExceptionHighlighted(name, e);
    } catch (...) {
        logUnknownExceptionHighlighted(name);
    }
}

// Resetting ends the statement's read, which could otherwise hold back a checkpoint after the
// locks are released. Errors are swallowed so that they can't replace the one a catch block is
// about to rethrow.
void release(qrn::cppsqlite::Statement& statement)
{
    try {
        statement.clearBindings();
        statement.reset();
    } catch (...) {
    }
}

}

CoverArtReader::CoverArtReader(qrn::media::common::Loggable* logger, const std::string& identifier,
                               const std::string& path, const Settings& settings)
    : m_Connection(new Connection(logger, path, settings, false)), m_Identifier(identifier), m_Loaded(false),
      m_AlbumId(0), m_ImageType(0), m_Size(0), m_Position(0)
{
    m_TypeStatement = m_Connection->createStatement("SELECT ImageType FROM CoverArts WHERE AlbumID=?1 AND FileID != 0");
    m_ImageStatement = m_Connection->createStatement("SELECT Image FROM CoverArts WHERE AlbumID=?1");
}

CoverArtReader::~CoverArtReader()
{
    closeConnection();
}

// The caller must hold m_Mutex. A connection without a checkpoint mutex counts as not connected,
// because the queries lock that mutex.
bool CoverArtReader::isConnectedHeld() const
{
    return m_Connection && m_Connection->getCACheckpointMutex() != nullptr;
}

bool CoverArtReader::isConnected()
{
    MutexGuard guard(m_Mutex);
    return isConnectedHeld();
}

bool CoverArtReader::openID(uint32_t albumId)
{
    close();
    guarded("CoverArtReader::openID", [&] {
        MutexGuard guard(m_Mutex);
        if (!isConnectedHeld()) {
            return;
        }
        MutexGuard checkpointGuard(*m_Connection->getCACheckpointMutex());
        try {
            m_TypeStatement.bind_int64(1, albumId);
            m_TypeStatement.step();
            if (!m_TypeStatement.atEnd()) {
                // The type is read before the id is set: if this throws, m_AlbumId stays 0 and
                // openID returns false.
                m_ImageType = m_TypeStatement.readIntColumn(0, 0);
                m_AlbumId = albumId;
            }
        } catch (...) {
            release(m_TypeStatement);
            throw;
        }
        release(m_TypeStatement);
    });
    return m_AlbumId != 0;
}

void CoverArtReader::load()
{
    guarded("CoverArtReader::read", [&] {
        MutexGuard guard(m_Mutex);
        if (!isConnectedHeld()) {
            return;
        }
        MutexGuard checkpointGuard(*m_Connection->getCACheckpointMutex());
        try {
            m_ImageStatement.bind_int64(1, m_AlbumId);
            m_ImageStatement.step();
            if (!m_ImageStatement.atEnd()) {
                int length = 0;
                const unsigned char* bytes = m_ImageStatement.readBlobColumn(0, length);
                if (bytes != nullptr && length > 0) {
                    m_Buffer.assign(bytes, bytes + length);
                    m_Size = static_cast<uint32_t>(length);
                    m_Loaded = true;
                }
            }
        } catch (...) {
            release(m_ImageStatement);
            throw;
        }
        release(m_ImageStatement);
    });
}

uint32_t CoverArtReader::read(uint8_t* destination, uint32_t length)
{
    if (length == 0) {
        return 0;
    }
    // Must come before the subtraction, since m_Size is 0 until the blob is loaded. A failed load
    // leaves m_Loaded false, so the next read tries again.
    if (!m_Loaded) {
        load();
    }
    // With size 1000, position 900 and length 256, n is 100; the next call returns 0.
    const uint32_t n = std::min(length, m_Size - m_Position);
    if (n == 0 || !m_Loaded) {
        return 0;
    }
    std::memcpy(destination, m_Buffer.data() + m_Position, n);
    m_Position += n;
    return n;
}

uint32_t CoverArtReader::skip(uint32_t count)
{
    const uint32_t n = std::min(count, m_Size - m_Position);
    m_Position += n;
    return n;
}

void CoverArtReader::close()
{
    if (m_AlbumId == 0) {
        return;
    }
    m_Buffer.clear();
    m_Buffer.shrink_to_fit();
    m_Loaded = false;
    m_AlbumId = 0;
    m_ImageType = 0;
    m_Size = 0;
    m_Position = 0;
}

void CoverArtReader::closeConnection()
{
    MutexGuard guard(m_Mutex);
    if (m_Connection) {
        // SQLite needs statements finalized before their connection closes. A picture already
        // buffered stays readable.
        m_TypeStatement.finalize();
        m_ImageStatement.finalize();
        m_Connection.reset();
    }
}

}}}
