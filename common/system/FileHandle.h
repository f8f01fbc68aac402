// A file of the local file system, opened by path and owned by the handle:
// the platform's thin layer over the system's descriptor calls. Every call
// keeps the system's error code of its last failure, which
// osGetErrorString() turns into text. The picture readers and the picture
// store read and write their files through it; the destructor closes an open
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/props/Uncopyable.h"

namespace qrn { namespace common { namespace system {

class FileHandle : private props::Uncopyable {
public:
    // Open modes of osOpen.
    enum Mode {
        MODE_READ = 0,        // read only; the file must exist
        MODE_WRITE = 1,       // write only; the file must exist
        MODE_READ_WRITE = 2,  // read and write; the file must exist
        MODE_CREATE = 3,      // write only; created when missing, emptied when present
        MODE_READ_REGULAR = 4,  // read only; a regular file only (see osOpen)
    };
    // Origins of osSeek, as lseek's.
    enum Whence { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

    FileHandle();
    ~FileHandle();

    // Closes an open file first. False (with the error kept) when the file
    // cannot be opened or the mode is unknown. MODE_READ_REGULAR opens
    // without waiting (the open of a FIFO would block until a writer came)
    // and then refuses with EINVAL what the descriptor shows to be no
    // regular file (a FIFO, a device, a socket, a folder): a path from
    // outside, a link to such a node included, can never hang its reader.
    bool osOpen(const std::string& path, int mode);
    // Takes an open descriptor (one opened elsewhere, as a confined open
    // does) as its file; an open file is closed first.
    void adopt(int fd);
    // False without an open file or when the system refuses the close; the
    // handle is closed afterwards in both cases.
    bool osClose();
    bool isOpen() const { return m_Fd >= 0; }
    int getDescriptor() const { return m_Fd; }

    // Reads up to n bytes, fewer only at the end of the file: the count read,
    // 0 at the end, -1 on an error.
    int64_t osRead(void* dst, size_t n);
    // Writes all n bytes: n, or -1 on an error.
    int64_t osWrite(const void* src, size_t n);
    // The new position from the start of the file, or -1 on an error.
    int64_t osSeek(int64_t offset, int whence);
    // The size of the open file in bytes, or -1 on an error.
    int64_t osGetSize();

    // The system's error code of the last failure (0 when none).
    int getLastError() const { return m_LastError; }
    std::string osGetErrorString() const;

    // The descriptor of a regular file opened for reading as
    // MODE_READ_REGULAR opens it (close it with ::close), or -1 with the
    // system's error code in `error` (EINVAL: no regular file).
    static int openRegular(const std::string& path, int& error);
    // The same for a folder (a mount path whose file system is asked about
    // through its descriptor): -1 with ENOTDIR or EINVAL for anything else,
    // a FIFO included, which is never waited for.
    static int openFolder(const std::string& path, int& error);

private:
    int m_Fd;
    int m_LastError;
};

}}}
