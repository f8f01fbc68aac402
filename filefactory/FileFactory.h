// The file object through which the process writes its persistent files
// safely (last-state mix files, INI documents). A file opened for writing on
// a file system that keeps a rename atomic is written to a shadow copy beside
// it (path + ".new") that is flushed, synced to the medium and renamed onto
// the real path when the file is synced or closed, so a crash leaves either
// the old or the new file complete. On removable media (FAT, exFAT, NTFS,
// ISO 9660, UDF), on network file systems, and for reading, the file is
// opened directly. The owner reads and writes through getStream().
#pragma once

#include <fstream>
#include <ios>
#include <string>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace filefactory {

class FileFactory : private qrn::common::props::Uncopyable {
public:
    FileFactory();
    FileFactory(const std::string& path, std::ios_base::openmode mode);
    ~FileFactory();

    // Requires a closed file; the owner tests isOpen() or the stream after.
    void open(const std::string& path, std::ios_base::openmode mode);
    bool isOpen() const { return m_File.is_open(); }
    bool eof() const { return m_File.eof(); }
    // Makes the written data durable. With `reopen` the file stays open for
    // appending (a new shadow of the now complete file when shadowed).
    bool sync(bool reopen);
    void close();

    std::fstream& getStream() { return m_File; }

    // Whether files on the file system of `path` (or of its directory when
    // the path does not exist yet) are written through a shadow.
    static bool isQnx6FileSystem(const std::string& path);
    // Whether a file system of this statfs type keeps a rename atomic and is
    // local: removable media and network file systems are not.
    static bool isShadowedFileSystemType(unsigned long type);
    static bool copy(const std::string& from, const std::string& to);

private:
    bool syncToMedium(bool& result);
    bool fsyncPath(const std::string& path, int flags, int line);
    void openStream(const std::string& path, std::ios_base::openmode mode);

    qrn::common::logging::Logger m_Logger;
    std::fstream m_File;
    std::string m_Path;
    std::string m_ShadowPath;
    std::ios_base::openmode m_Mode;
    bool m_Shadowed;
    bool m_Truncating;
    bool m_ReadingOnly;
};

}}
