// An unbuffered Reader over a file that its caller has opened (a POSIX file
// descriptor, read-only is enough). The readable length is the file's size
// when the reader is made. The reader neither owns nor closes the
// descriptor and lives no longer than it. The tag reader, the tree reader's
// playlist reading and the picture reader read local files through it; the
// decoder puts a block cache in front of it.
#pragma once

#include <cstdint>

#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux {

class FileHandleReader : public Reader {
public:
    explicit FileHandleReader(int fd);

    // Seeks only when the position is not where the last read ended. 0 at or
    // beyond the end of the file; IOError with the system's error text when
    // the read fails, and when no data comes before the end of the file.
    uint32_t read(int64_t position, void* buffer, uint32_t length) override;
    int64_t getSize() override { return m_Size; }
    // A file's locator starts at its byte 0: the builder is reset to "".
    bool describe(LocatorBuilder& builder) override;

private:
    int m_Fd;
    int64_t m_Size;
    // Where the file pointer stands after the last read; -1 when unknown.
    int64_t m_LastPosition;
};

}}}
