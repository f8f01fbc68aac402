/*
 * Runs file loads, saves and removals on a thread of its own, with the contents passed through one
 * memory buffer. post() sets a request bit and a path under the mutex and wakes run(), which takes
 * the bits one by one, does the work and reports through finish(). The buffer itself is not
 * locked, so callers must leave it alone from posting a load or save until that request has
 * finished.
 */
#include "app/media/app/FileIOThread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "filefactory/FileFactory.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

FileIOThread::FileIOThread() : Thread("qrn.media.app.FileIOThread"), Loggable("qrn.media.FileIO", 4) {}

// run() uses the members, so the thread has to end before they are destroyed.
FileIOThread::~FileIOThread()
{
    if (isStarted()) {
        stop();
        join();
    }
}

// Requests of one kind share a bit and all kinds share one path, so a post made before the worker
// took the last one replaces its path. Wait for the completion between posts.
void FileIOThread::post(uint32_t bit, const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Path = path;
        m_Requests |= bit;
        ++m_Wakes;
    }
    m_Wake.notify_one();
}

void FileIOThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests |= RQ_STOP;
        ++m_Wakes;
    }
    m_Wake.notify_one();
}

bool FileIOThread::take(uint32_t bit, std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if ((m_Requests & bit) == 0) {
        return false;
    }
    m_Requests &= ~bit;
    path = m_Path;
    return true;
}

void FileIOThread::appendToBuffer(const uint8_t* data, uint32_t count)
{
    if (count == 0) {
        return;
    }
    QRN_ASSERT_FATAL(data != NULL);
    m_Buffer.insert(m_Buffer.end(), data, data + count);
}

uint32_t FileIOThread::readFromBuffer(qrn::common::ipc::RpcBuffer& out, uint32_t offset, uint32_t maximum) const
{
    const uint32_t total = size();
    const uint32_t from = offset < total ? offset : total;
    // The offset is clamped first, so the subtraction cannot wrap. With 1000 bytes, offset 900 and
    // maximum 256 give 100; an offset of 1000 or more gives 0 and stores nothing.
    const uint32_t count = total - from < maximum ? total - from : maximum;
    if (count > 0) {
        out.storeBlob(m_Buffer.data() + from, count);
    }
    return count;
}

bool FileIOThread::lastSucceeded() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LastSucceeded;
}

std::vector<uint32_t> FileIOThread::lastPieces() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pieces;
}

// The result is stored before the semaphore is released, so a woken waiter finds the outcome in
// place.
void FileIOThread::finish(bool succeeded)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_LastSucceeded = succeeded;
    }
    if (m_Completion) {
        qrn::common::ipc::releaseSemaphore(m_Completion);
    }
}

// A missing or unreadable file leaves the buffer empty: the device then
// starts its mix afresh.
bool FileIOThread::loadFile(const std::string& path)
{
    std::printf("Load: '%s'\n", path.c_str());
    clearBuffer();
    std::vector<uint32_t> pieces;
    // Only an exception makes a load fail; a file that does not open counts as a success.
    bool ok = true;
    try {
        filefactory::FileFactory file(path, std::ios::in | std::ios::binary);
        if (file.isOpen()) {
            uint8_t piece[READ_PIECE];
            for (;;) {
                const std::streamsize got = file.getStream().rdbuf()->sgetn(reinterpret_cast<char*>(piece), READ_PIECE);
                if (got <= 0) {
                    break;
                }
                appendToBuffer(piece, static_cast<uint32_t>(got));
                pieces.push_back(static_cast<uint32_t>(got));
            }
        }
    } catch (const std::exception& e) {
        logLevel(5, "Load of %s stopped: %s", path.c_str(), e.what());
        ok = false;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Pieces = pieces;
    return ok;
}

// A failed save leaves no partial file behind: the device would otherwise
// get a cut mix history at the next restore.
bool FileIOThread::saveFile(const std::string& path)
{
    std::printf("Save: %d bytes, '%s'\n", static_cast<int>(size()), path.c_str());
    bool ok = false;
    try {
        filefactory::FileFactory file(path, std::ios::out | std::ios::binary | std::ios::trunc);
        if (file.isOpen()) {
            ok = true;
            if (!m_Buffer.empty()) {
                const std::streamsize put = file.getStream().rdbuf()->sputn(
                    reinterpret_cast<const char*>(m_Buffer.data()), static_cast<std::streamsize>(m_Buffer.size()));
                ok = put == static_cast<std::streamsize>(m_Buffer.size());
            }
            // sync stands first in the expression so that it runs even after a short write; either
            // failure fails the save.
            ok = file.sync(false) && ok;
            file.close();
        }
    } catch (const std::exception& e) {
        logLevel(5, "Save of %s stopped: %s", path.c_str(), e.what());
        ok = false;
    }
    if (!ok) {
        logLevel(5, "Saving mix state to %s failed, file removed", path.c_str());
        std::remove(path.c_str());
    }
    return ok;
}

bool FileIOThread::removeFile(const std::string& path)
{
    std::printf("Remove: '%s'\n", path.c_str());
    // A file that was not there counts as removed.
    return std::remove(path.c_str()) == 0 || errno == ENOENT;
}

void FileIOThread::run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // The count keeps wakes that arrive while the worker is busy. A wake whose bit an
            // earlier pass already took finds nothing to do, and the loop goes round again.
            m_Wake.wait(lock, [this] { return m_Wakes > 0; });
            --m_Wakes;
        }
        std::string path;
        if (take(RQ_LOAD, path)) {
            finish(loadFile(path));
        }
        if (take(RQ_SAVE, path)) {
            finish(saveFile(path));
        }
        if (take(RQ_REMOVE, path)) {
            finish(removeFile(path));
        }
        // Tested last, so requests already set when a pass begins are served before the thread
        // ends.
        if (take(RQ_STOP, path)) {
            return;
        }
        std::fflush(stdout);
    }
}

}}}}
