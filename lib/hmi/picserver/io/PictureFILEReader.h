// Reads a picture from a file of the local file system. The id is a path, or
// "RANGE#" offset ":" length "#" path for a picture stored as plain bytes
// inside another file (offset and length in hexadecimal): the reader then
// serves exactly that range. The IPC provider and the image handler's
// callers read picture files through it. A reader for pictures of a medium
// (the picture store's import, the cover-art reader) is confined: it opens a
// file only where it lies within the medium at the moment of the open
// (MountedMediaRoots).
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/Logger.h"
#include "common/system/FileHandle.h"
#include "lib/hmi/picserver/IPictureReader.h"

namespace qrn { namespace hmi { namespace picserver { namespace io {

class PictureFILEReader : public IPictureReader {
public:
    PictureFILEReader();
    ~PictureFILEReader() override;

    // From then on, a file opens only within the registered media root that
    // its path names.
    void confineToMountedMedia() { m_Confined = true; }
    // From then on, a file opens only within this folder (a partition's
    // mount path, kept to the real path noted for it:
    // MountedMediaRoots::realRootOf).
    void confineTo(const std::string& root)
    {
        m_Confined = true;
        m_ConfineRoot = root;
    }

    using IPictureReader::open;
    bool available() override { return true; }
    // Only a regular file opens; a range that does not lie wholly inside
    // the file is refused.
    bool open(std::string id) override;
    bool close() override;
    int getImageType() override { return 0; }
    unsigned read(void* dst, unsigned n) override;
    unsigned skip(unsigned n) override;
    // Back to byte 0 of the whole file; a range is dropped.
    bool reset() override;
    // The range's length, or the file's size; 0 without a file.
    virtual uint64_t getSize();

private:
    // Splits a "RANGE#" id into the range and the path; false when it is
    // malformed.
    bool parseRange(const std::string& id, std::string& path);
    void clearRange();
    // Opens the path as the reader's confinement says; false with the
    // system's error code in `error`.
    bool openFile(const std::string& path, int& error);

    common::system::FileHandle m_File;
    uint64_t m_Size;
    std::string m_Path;
    common::logging::Logger m_Log;
    bool m_Ranged;
    uint32_t m_RangeOffset;
    uint32_t m_RangeLength;
    uint32_t m_Consumed;
    bool m_Confined;
    std::string m_ConfineRoot;
};

}}}}
