/*
 * Reads straight from a file descriptor and remembers where its file pointer stands, so
 * consecutive reads need no seek. The remembered position becomes -1 after a failure, which forces
 * a seek next time. Other code that moves the same pointer between reads would break this.
 */
#include "lib/media/demux/FileHandleReader.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/media/demux/IOError.h"
#include "lib/media/demux/LocatorBuilder.h"

namespace qrn { namespace media { namespace demux {

namespace {

int64_t fileSize(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return 0;
    }
    return st.st_size;
}

}

FileHandleReader::FileHandleReader(int fd) : m_Fd(fd), m_Size(fileSize(fd)), m_LastPosition(-1)
{
}

uint32_t FileHandleReader::read(int64_t position, void* buffer, uint32_t length)
{
    if (length == 0) {
        return 0;
    }
    if (position != m_LastPosition && lseek(m_Fd, position, SEEK_SET) == static_cast<off_t>(-1)) {
        m_LastPosition = -1;
        throw IOError(std::string("FileHandleReader::read: ") + std::strerror(errno));
    }
    ssize_t got;
    // A signal that arrives before any data is no failure, so the call is repeated.
    do {
        got = ::read(m_Fd, buffer, length);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        m_LastPosition = -1;
        throw IOError(std::string("FileHandleReader::read: ") + std::strerror(errno));
    }
    if (got == 0) {
        // No data means the end only from the size taken at construction on; a file cut shorter
        // since then gives the error below.
        if (position >= m_Size) {
            m_LastPosition = position;
            return 0;
        }
        m_LastPosition = -1;
        throw IOError("FileHandleReader::read: got no data and no end of file yet");
    }
    m_LastPosition = position + got;
    return static_cast<uint32_t>(got);
}

bool FileHandleReader::describe(LocatorBuilder& builder)
{
    builder.reset("");
    return true;
}

}}}
