#include "common/system/FileHandle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrn { namespace common { namespace system {

FileHandle::FileHandle() : m_Fd(-1), m_LastError(0) {}

FileHandle::~FileHandle()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
}

bool FileHandle::osOpen(const std::string& path, int mode)
{
    if (m_Fd >= 0) {
        osClose();
    }
    int flags;
    switch (mode) {
    case MODE_READ: flags = O_RDONLY; break;
    case MODE_WRITE: flags = O_WRONLY; break;
    case MODE_READ_WRITE: flags = O_RDWR; break;
    case MODE_CREATE: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case MODE_READ_REGULAR: {
        const int fd = openRegular(path, m_LastError);
        if (fd < 0) {
            return false;
        }
        m_Fd = fd;
        return true;
    }
    default:
        m_LastError = EINVAL;
        return false;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_LastError = errno;
        return false;
    }
    m_Fd = fd;
    return true;
}

void FileHandle::adopt(int fd)
{
    if (m_Fd >= 0) {
        osClose();
    }
    m_Fd = fd;
}

namespace {

// Opens for reading without waiting (the open of a FIFO would block until a
// writer came) and keeps the descriptor only when it shows a node of `kind`
// (S_IFREG, S_IFDIR); else -1 with EINVAL in `error`.
int openExpected(const std::string& path, int extraFlags, mode_t kind, int& error)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || (st.st_mode & S_IFMT) != kind) {
        error = known ? EINVAL : errno;
        ::close(fd);
        return -1;
    }
    // Reads of a regular file or a folder never wait anyway; the flag goes
    // so that the descriptor behaves as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

}

int FileHandle::openRegular(const std::string& path, int& error) { return openExpected(path, 0, S_IFREG, error); }

int FileHandle::openFolder(const std::string& path, int& error)
{
    // O_DIRECTORY refuses any other node before it is opened at all.
    return openExpected(path, O_DIRECTORY, S_IFDIR, error);
}

bool FileHandle::osClose()
{
    if (m_Fd < 0) {
        m_LastError = EBADF;
        return false;
    }
    // The descriptor is gone after close() even when it reports an error, so
    // it is never retried.
    int rc = ::close(m_Fd);
    m_Fd = -1;
    if (rc != 0) {
        m_LastError = errno;
        return false;
    }
    return true;
}

int64_t FileHandle::osRead(void* dst, size_t n)
{
    size_t done = 0;
    char* out = static_cast<char*>(dst);
    while (done < n) {
        ssize_t got = ::read(m_Fd, out + done, n - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_LastError = errno;
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t FileHandle::osWrite(const void* src, size_t n)
{
    size_t done = 0;
    const char* in = static_cast<const char*>(src);
    while (done < n) {
        ssize_t put = ::write(m_Fd, in + done, n - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_LastError = errno;
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t FileHandle::osSeek(int64_t offset, int whence)
{
    int how;
    switch (whence) {
    case SEEK_FROM_START: how = SEEK_SET; break;
    case SEEK_FROM_CURRENT: how = SEEK_CUR; break;
    case SEEK_FROM_END: how = SEEK_END; break;
    default:
        m_LastError = EINVAL;
        return -1;
    }
    off_t pos = ::lseek(m_Fd, static_cast<off_t>(offset), how);
    if (pos == static_cast<off_t>(-1)) {
        m_LastError = errno;
        return -1;
    }
    return static_cast<int64_t>(pos);
}

int64_t FileHandle::osGetSize()
{
    struct stat st;
    if (::fstat(m_Fd, &st) != 0) {
        m_LastError = errno;
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

std::string FileHandle::osGetErrorString() const
{
    return std::strerror(m_LastError);
}

}}}
