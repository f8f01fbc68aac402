/*
 * Writes files through a shadow, so that a crash while writing leaves the old content in place. On
 * file systems outside the table, open directs writing to the path plus ".new"; sync flushes and
 * closes the stream, fsyncs the shadow and renames it onto the path. Reading, and writing on the
 * listed file systems, uses the path itself. close, which the destructor also calls, performs this
 * sync, and a sync with reopen starts the cycle again in append mode.
 */
#include "filefactory/FileFactory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "common/errors/Assert.h"
#include "common/logging/LogLevel.h"
#include "filefactory/PathUtils.h"

namespace qrn { namespace filefactory {

using qrn::common::logging::LogLevel;

namespace {

// statfs types of the file systems that are written in place.
const unsigned long kDirectFileSystems[] = {
    0x4d44,      // FAT
    0x2011BAB0,  // exFAT
    0x5346544e,  // NTFS
    0x7366746e,  // NTFS (ntfs3)
    0x9660,      // ISO 9660
    0x15013346,  // UDF
    0x6969,      // NFS
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
};

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int modeNumber(std::ios_base::openmode mode) { return static_cast<int>(mode); }

} // namespace

FileFactory::FileFactory()
    : m_Logger("qrn.filefactory"),
      m_Mode(std::ios_base::in),
      m_Shadowed(false),
      m_Truncating(false),
      m_ReadingOnly(true)
{
}

FileFactory::FileFactory(const std::string& path, std::ios_base::openmode mode) : FileFactory()
{
    open(path, mode);
}

FileFactory::~FileFactory()
{
    if (isOpen()) {
        close();
    }
}

// A type missing from the table counts as shadowed, so an unknown file system gets the shadow
// treatment.
bool FileFactory::isShadowedFileSystemType(unsigned long type)
{
    for (unsigned long direct : kDirectFileSystems) {
        if (type == direct) {
            return false;
        }
    }
    return true;
}

// True means only that the type is not in the table. When neither the path nor its folder can be
// queried, the answer is false and the file is written in place.
bool FileFactory::isQnx6FileSystem(const std::string& path)
{
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) {
        // A file to be created: its folder decides.
        std::string folder = qrn::common::utils::dirname('/', path, false);
        // A folder equal to the path is taken as the current directory, an empty one as the root.
        if (folder == path) {
            folder = ".";
        } else if (folder.empty()) {
            folder = "/";
        }
        if (::statfs(folder.c_str(), &fs) != 0) {
            return false;
        }
    }
    return isShadowedFileSystemType(static_cast<unsigned long>(fs.f_type));
}

void FileFactory::openStream(const std::string& path, std::ios_base::openmode mode)
{
    // Error bits of an earlier use would survive a failed open; cleared first, the state tells of
    // this open alone.
    m_File.clear();
    m_File.open(path.c_str(), mode);
}

// The stream must be closed. For "a/b.txt" the shadow is "a/b.txt.new"; on a listed file system
// both paths are equal, so later code can sync m_ShadowPath in either case. A failure is not
// returned but shows in the stream's state.
void FileFactory::open(const std::string& path, std::ios_base::openmode mode)
{
    QRN_ASSERT_FATAL(!m_File.is_open());
    m_Shadowed = isQnx6FileSystem(path);
    m_Path = path;
    m_ShadowPath = m_Shadowed ? path + ".new" : path;
    m_Mode = mode;
    m_Truncating = (mode & std::ios_base::trunc) != 0;
    m_ReadingOnly = (mode & std::ios_base::out) == 0;

    bool shadowLeftOver = fileExists(m_ShadowPath);
    if (shadowLeftOver) {
        m_Logger.at(LogLevel::NOTABLE) << "shadow file already exists: " << m_ShadowPath;
    }
    // A reader takes the file itself and ignores a shadow, which may be incomplete.
    if (m_ReadingOnly || !m_Shadowed) {
        openStream(m_Path, mode);
        m_Logger.at(LogLevel::NOTE) << "file opened directly: " << m_Path << " Mode: " << modeNumber(mode);
        return;
    }
    // Without trunc the old content must be kept, so the shadow starts as a full copy that
    // overwrites any leftover.
    if (!m_Truncating && fileExists(m_Path)) {
        m_Logger.at(LogLevel::NOTE) << "copy file: " << m_Path;
        if (!copy(m_Path, m_ShadowPath)) {
            // Appending to an incomplete copy would lose the old content.
            m_File.setstate(std::ios_base::failbit);
            return;
        }
    } else if (shadowLeftOver) {
        // A leftover of an earlier crash must not be appended to.
        ::unlink(m_ShadowPath.c_str());
    }
    openStream(m_ShadowPath, mode);
    m_Logger.at(LogLevel::NOTE) << "file opened as shadow: " << m_ShadowPath << " Mode: " << modeNumber(mode);
}

// A standard stream gives no descriptor, so the file is opened again by its path. Only data
// already flushed from the stream can be synced, and line serves just the log message.
bool FileFactory::fsyncPath(const std::string& path, int flags, int line)
{
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        int error = errno;
        m_Logger.at(LogLevel::ERROR) << "POSIX OPEN FAILED: " << path << " in line " << line << " ERROR:" << error
                                      << "=" << std::strerror(error);
        return false;
    }
    bool synced = ::fsync(fd) == 0;
    // Saved before close, which may change errno.
    int error = errno;
    ::close(fd);
    if (!synced) {
        m_Logger.at(LogLevel::ERROR) << "fsync failed: " << path << " ERROR:" << error << "=" << std::strerror(error);
        return false;
    }
    m_Logger.at(LogLevel::NOTE) << "flushed and f-synced: " << path;
    return true;
}

// Flushes, syncs and, when shadowed, renames the shadow onto the path. The
// stream is closed on return when this gives true.
bool FileFactory::syncToMedium(bool& result)
{
    m_File.flush();
    if (m_File.bad()) {
        int error = errno;
        m_Logger.at(LogLevel::ERROR) << "flush failed: " << m_Path << " in line " << 209 << " ERROR:" << error << "="
                                      << std::strerror(error);
        result = false;
        // The stream is still open on this return; sync decides whether to close it.
        return false;
    }
    m_File.close();
    // The rename must never put data in place that is not on the medium yet.
    result = fsyncPath(m_ShadowPath, O_RDWR | O_APPEND, 161);
    // After a failed fsync the rename is skipped: the old file stays and the new data remains in
    // the shadow.
    if (result && m_Shadowed) {
        result = ::rename(m_ShadowPath.c_str(), m_Path.c_str()) == 0;
        if (result) {
            // The content was synced before the rename, so a failure from here on does not change
            // the result.
            fsyncPath(m_Path, O_RDONLY, 178);
            // The folder holds the rename itself.
            std::string folder = qrn::common::utils::dirname('/', m_Path, false);
            int fd = ::open(folder == m_Path ? "." : (folder.empty() ? "/" : folder.c_str()), O_RDONLY | O_DIRECTORY);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
        }
    }
    return true;
}

// With reopen the caller can go on writing after a true result; without it an open stream ends
// closed, whatever the result. A file opened for reading has nothing to sync.
bool FileFactory::sync(bool reopen)
{
    if (!m_File.is_open()) {
        m_Logger.at(LogLevel::NOTABLE) << "file not flushed as it is not open!";
        return false;
    }
    bool result = true;
    if (m_ReadingOnly) {
        if (reopen) {
            return true;
        }
    } else if (!syncToMedium(result)) {
        if (reopen) {
            return false;
        }
    } else if (reopen) {
        // Keeping trunc would erase what was just written, so out with trunc becomes out with app.
        std::ios_base::openmode appendMode = (m_Mode & ~std::ios_base::trunc) | std::ios_base::app;
        if (result) {
            // The shadow was renamed away, so a full open is needed: it copies the file to a new
            // shadow and stores the append mode for later syncs.
            open(m_Path, appendMode);
        } else {
            // A shadow still in place holds the only copy of the new data. open would overwrite it
            // with the old file, so just the stream is opened again.
            openStream(m_ShadowPath, appendMode);
        }
        return result;
    }
    // Still open here for a reader or after a failed flush.
    if (m_File.is_open()) {
        m_File.close();
    }
    return result;
}

void FileFactory::close()
{
    if (!m_File.is_open()) {
        return;
    }
    if (m_ReadingOnly) {
        m_File.close();
    } else if (!sync(false)) {
        // The failure is only logged; a caller that must know whether the data arrived calls
        // sync(false) and checks its result.
        m_Logger.at(LogLevel::ERROR) << "flush failed: " << m_Path;
    }
}

bool FileFactory::copy(const std::string& from, const std::string& to)
{
    std::ifstream in(from.c_str(), std::ios_base::in | std::ios_base::binary);
    std::ofstream out(to.c_str(), std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    bool ok = in.is_open() && out.is_open();
    // Inserting an empty stream buffer sets failbit on out, so an empty source skips it and still
    // gives a valid empty copy.
    if (ok && in.peek() != std::ifstream::traits_type::eof()) {
        out << in.rdbuf();
    }
    // Flushed before the check, so that errors in writing buffered data are seen too.
    out.flush();
    ok = ok && !in.bad() && !out.bad() && !out.fail();
    if (!ok) {
        qrn::common::logging::Logger("qrn.filefactory").at(LogLevel::ERROR) << "copy failed: " << from << "->" << to;
    }
    return ok;
}

}}
