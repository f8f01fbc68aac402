/*
 * Serves a picture either from a whole file or from a byte range inside one, through the same read
 * and skip calls. open() first closes what was open, then parses the id, opens the path under the
 * reader's confinement and, for a range, checks it and seeks to its start. From there m_Consumed
 * counts the bytes used of the range and must move together with the file position, because reads
 * and skips are cut to m_RangeLength - m_Consumed. A failed open leaves no file open and no range
 * set.
 */
#include "lib/hmi/picserver/io/PictureFILEReader.h"

#include <cerrno>
#include <cstring>

#include "common/utils/MountedMediaRoots.h"

namespace qrn { namespace hmi { namespace picserver { namespace io {

namespace {

// One to eight hexadecimal digits, either case; nothing else.
bool parseHex32(const std::string& text, uint32_t& value)
{
    // Eight digits are exactly 32 bits, so the shift below never pushes a set bit out. On failure
    // value is left untouched.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    uint32_t v = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        v = (v << 4) | digit;
    }
    value = v;
    return true;
}

}

PictureFILEReader::PictureFILEReader()
    : m_Size(0), m_Log("qrn.hmi.picserver"), m_Ranged(false), m_RangeOffset(0), m_RangeLength(0), m_Consumed(0),
      m_Confined(false)
{
}

PictureFILEReader::~PictureFILEReader()
{
    close();
}

void PictureFILEReader::clearRange()
{
    m_Ranged = false;
    m_RangeOffset = 0;
    m_RangeLength = 0;
    m_Consumed = 0;
}

// Expects the id's first '#' to follow the "RANGE" prefix, as open() has checked. In
// "RANGE#1F:200#/a.mp3" the hashes stand at 5 and 12 and the colon at 8, which gives offset 31,
// length 512 and the path from position 13. The first colon must lie between the hashes; one that
// occurs only in the path does not count. The members are set only after both numbers have parsed.
bool PictureFILEReader::parseRange(const std::string& id, std::string& path)
{
    size_t firstHash = id.find('#');
    size_t secondHash = id.find('#', firstHash + 1);
    size_t colon = id.find(':');
    if (secondHash == std::string::npos || colon == std::string::npos || colon < firstHash || colon > secondHash) {
        return false;
    }
    uint32_t offset;
    uint32_t length;
    if (!parseHex32(id.substr(firstHash + 1, colon - firstHash - 1), offset) ||
        !parseHex32(id.substr(colon + 1, secondHash - colon - 1), length)) {
        return false;
    }
    m_Ranged = true;
    m_RangeOffset = offset;
    m_RangeLength = length;
    path = id.substr(secondHash + 1);
    return true;
}

bool PictureFILEReader::open(std::string id)
{
    // Closing first also clears the old range and cached size, which would otherwise apply to the
    // new file.
    close();
    if (id.empty()) {
        m_Log.at(5) << "PictureFILEReader::open(NULL) imgUrl is NULL!";
        return false;
    }
    std::string path = id;
    size_t firstHash = id.find('#');
    // The whole text before the first '#' must be "RANGE"; a path such as "/a#b.png" is opened as
    // it stands.
    if (firstHash != std::string::npos && id.compare(0, firstHash, "RANGE") == 0) {
        if (!parseRange(id, path)) {
            clearRange();
            m_Log.at(5) << "PictureFILEReader::open() imgUrl is coded wrong: " << id;
            return false;
        }
    }
    // A picture is a regular file: a FIFO, a device or a socket (or a link
    // to one) is refused without waiting for it.
    int error = 0;
    if (!openFile(path, error)) {
        clearRange();
        m_Log.at(5) << "PictureFILEReader::open(imgUrl: '" << path << "') could not open file: "
                    << (error == EINVAL ? "no regular file" : std::strerror(error));
        return false;
    }
    if (m_Ranged) {
        // The range must lie inside the file: a cover locator that points
        // past the end names bytes that are not there.
        int64_t fileSize = m_File.osGetSize();
        // The sum is formed in 64 bits: offset FFFFFFFF plus length 2 would wrap to 1 in 32 bits
        // and seem to fit any file.
        uint64_t end = static_cast<uint64_t>(m_RangeOffset) + m_RangeLength;
        if (fileSize < 0 || end > static_cast<uint64_t>(fileSize) ||
            m_File.osSeek(m_RangeOffset, common::system::FileHandle::SEEK_FROM_START) < 0) {
            m_Log.at(5) << "PictureFILEReader::open() range " << m_RangeOffset << "+" << m_RangeLength
                        << " lies outside '" << path << "' of " << fileSize << " bytes";
            m_File.osClose();
            clearRange();
            return false;
        }
    }
    m_Path = path;
    return true;
}

bool PictureFILEReader::openFile(const std::string& path, int& error)
{
    using common::utils::MountedMediaRoots;
    if (!m_Confined) {
        const bool opened = m_File.osOpen(path, common::system::FileHandle::MODE_READ_REGULAR);
        error = m_File.getLastError();
        return opened;
    }
    // Without a folder of its own, a confined reader is held to the registered media roots. Both
    // calls return a descriptor, negative on failure, which m_File then takes on.
    const int fd = m_ConfineRoot.empty() ? MountedMediaRoots::openFile(path, error)
                                         : MountedMediaRoots::openFileWithin(path, m_ConfineRoot, error);
    if (fd < 0) {
        return false;
    }
    m_File.adopt(fd);
    return true;
}

bool PictureFILEReader::close()
{
    bool wasOpen = m_File.isOpen();
    if (wasOpen) {
        m_File.osClose();
        m_Path.clear();
    }
    m_Size = 0;
    clearRange();
    return wasOpen;
}

unsigned PictureFILEReader::read(void* dst, unsigned n)
{
    if (!m_File.isOpen()) {
        m_Log.at(5) << "PictureFILEReader::read() no file open";
        return 0;
    }
    if (m_Ranged) {
        // With a length of 100 and 90 bytes consumed, a request for 20 is cut to 10; at the
        // range's end it becomes 0. This keeps the bytes of the surrounding file out of the
        // picture.
        uint32_t remaining = m_RangeLength - m_Consumed;
        if (remaining < n) {
            m_Log.at(1) << "PictureFILEReader::read() " << n << " bytes, only " << remaining << " bytes of pic left.";
            n = remaining;
        }
    }
    int64_t got = m_File.osRead(dst, n);
    if (got < 0) {
        m_Log.at(5) << "PictureFILEReader::read() error " << m_File.osGetErrorString();
        return 0;
    }
    if (m_Ranged) {
        // Counts what was delivered, not what was asked, so that a short read keeps the count
        // level with the file position.
        m_Consumed += static_cast<uint32_t>(got);
    }
    return static_cast<unsigned>(got);
}

unsigned PictureFILEReader::skip(unsigned n)
{
    if (!m_File.isOpen()) {
        m_Log.at(5) << "PictureFILEReader::skip() no file open";
        return 0;
    }
    // Cut like a read. A longer skip would push m_Consumed past the length, and the unsigned
    // remainder would wrap to a huge value.
    if (m_Ranged && m_RangeLength - m_Consumed < n) {
        n = m_RangeLength - m_Consumed;
    }
    if (m_File.osSeek(n, common::system::FileHandle::SEEK_FROM_CURRENT) < 0) {
        m_Log.at(5) << "PictureFILEReader::skip(size: " << n << ") failed!";
        return 0;
    }
    if (m_Ranged) {
        m_Consumed += n;
    }
    return n;
}

bool PictureFILEReader::reset()
{
    if (!m_File.isOpen()) {
        return false;
    }
    clearRange();
    // The cached size may be the range's length; clearing it makes getSize() determine the whole
    // file's size.
    m_Size = 0;
    return m_File.osSeek(0, common::system::FileHandle::SEEK_FROM_START) == 0;
}

uint64_t PictureFILEReader::getSize()
{
    if (!m_File.isOpen()) {
        m_Log.at(5) << "PictureFILEReader::getSize() no file open";
        return 0;
    }
    // 0 stands for "not determined yet", so the size is looked up once and kept until close() or
    // reset(); for an empty file it is asked again on each call.
    if (m_Size == 0) {
        if (m_Ranged) {
            m_Size = m_RangeLength;
        } else {
            int64_t size = m_File.osGetSize();
            m_Size = size > 0 ? static_cast<uint64_t>(size) : 0;
        }
    }
    return m_Size;
}

}}}}
