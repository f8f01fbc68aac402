/*
 * Opens a picture named by an id and hands out its bytes through read, skip and reset. The first
 * letter of the id picks the source: F a file, N a reader from the network opener, D a cover in a
 * media database. For a file or the network the bytes come from a stream that m_Chain opens over
 * m_Reader with the locator; for a database they come from a cover-art reader obtained from the
 * manager. m_ActiveSource tells the later calls which of the two to use and is set as the last
 * step of a successful open.
 */
#include "app/media/common/pic/MediaPictureReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

#include "common/errors/Assert.h"
#include "common/utils/MountedMediaRoots.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/CoverArtReader.h"
#include "lib/media/database/Manager.h"
#include "lib/media/demux/FileHandleReader.h"
#include "lib/media/demux/Sequence.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace pic {

using qrn::common::utils::MountedMediaRoots;

namespace {

qrn::media::common::Loggable& logger()
{
    static qrn::media::common::Loggable log("qrn.media.MediaPictureReader");
    return log;
}

}

MediaPictureReader::MediaPictureReader(qrn::media::database::Manager* manager, NetworkOpener* opener)
    : m_ActiveSource(ActiveSourceNone),
      m_Stream(nullptr),
      m_FileHandle(-1),
      m_Manager(manager),
      m_CoverArtReader(nullptr),
      m_Opener(opener)
{
}

MediaPictureReader::~MediaPictureReader()
{
    releaseReader();
    m_Chain.clear();
    if (m_CoverArtReader != nullptr && m_Manager != nullptr) {
        m_Manager->releaseCoverArtReader(m_CoverArtReader);
    }
}

bool MediaPictureReader::refuse(const char* why, const std::string& id)
{
    logger().logLevel(4, "MediaPictureReader: refused \"%s\": %s", id.c_str(), why);
    return false;
}

void MediaPictureReader::releaseReader()
{
    // Goes from the top down: the stream and the chain work on m_Reader, which reads from
    // m_FileHandle, so the descriptor is closed last. Setting it to -1 keeps a repeated call from
    // closing it twice.
    m_Stream = nullptr;
    m_Chain.clear();
    m_Reader.reset();
    if (m_FileHandle >= 0) {
        ::close(m_FileHandle);
        m_FileHandle = -1;
    }
}

bool MediaPictureReader::close()
{
    releaseReader();
    m_Locator.clear();
    // The cover-art reader is closed but not given back, so a later D id for the same database can
    // use it again. It returns to the manager when another one is needed or in the destructor.
    if (m_CoverArtReader != nullptr) {
        m_CoverArtReader->close();
    }
    m_ActiveSource = ActiveSourceNone;
    return true;
}

bool MediaPictureReader::open(std::string id)
{
    // The locator may be empty ("F#|" path: the whole file); the path may not.
    const size_t bar = id.size() > 2 ? id.find('|', 2) : std::string::npos;
    // The id splits at the first bar from position 2 on: in "F#|/a.jpg" the bar is at 2, so the
    // locator is empty and the path is "/a.jpg"; "F#x|" has nothing after its bar and is refused.
    // A malformed id is refused before close, so a picture already open stays open; an unknown
    // letter is refused after it.
    if (id.size() < 2 || id[1] != '#' || bar == std::string::npos || bar + 1 == id.size()) {
        return refuse("malformed id", id);
    }
    close();
    const std::string locator = id.substr(2, bar - 2);
    const std::string rest = id.substr(bar + 1);
    bool result = false;
    switch (id[0]) {
    case 'F': result = openFile(locator, rest); break;
    case 'N': result = openNetwork(locator, rest); break;
    case 'D': result = openDatabase(locator, rest); break;
    default: return refuse("unknown source", id);
    }
    QRN_ASSERT_FATAL(!result || m_ActiveSource != ActiveSourceNone);
    return result;
}

bool MediaPictureReader::confine(const std::string& path, std::string& resolved) const
{
    return m_ConfineRoot.empty() ? MountedMediaRoots::confine(path, resolved)
                                 : MountedMediaRoots::confineWithin(path, m_ConfineRoot, resolved);
}

bool MediaPictureReader::openFile(const std::string& locator, const std::string& path)
{
    std::string resolved;
    if (!confine(path, resolved)) {
        return refuse("outside the mounted media", path);
    }
    // Checked on the open descriptor: a node swapped in after a check of
    // the path (a FIFO would block the open, a link could lead off the
    // medium) is refused all the same.
    int error = 0;
    m_FileHandle = m_ConfineRoot.empty() ? MountedMediaRoots::openFile(resolved, error)
                                         : MountedMediaRoots::openFileWithin(resolved, m_ConfineRoot, error);
    if (m_FileHandle < 0) {
        return refuse(error == EINVAL ? "not a regular file" : "cannot be opened", path);
    }
    try {
        m_Locator = locator;
        m_Reader.reset(new qrn::media::demux::FileHandleReader(m_FileHandle));
        m_Stream = m_Chain.open(m_Locator, m_Reader.get());
        m_ActiveSource = ActiveSourceFile;
        return true;
    } catch (const std::exception& e) {
        // Undoes the partial open, descriptor included. m_ActiveSource is still ActiveSourceNone
        // from the close in open, so read and skip then give 0.
        releaseReader();
        m_Locator.clear();
        return refuse(e.what(), path);
    }
}

bool MediaPictureReader::openNetwork(const std::string& locator, const std::string& url)
{
    if (m_Opener == nullptr) {
        return refuse("no network opener", url);
    }
    try {
        m_Locator = locator;
        // m_Reader takes ownership of the reader returned. The opener can report failure by null
        // or by an exception; both end in a refusal.
        m_Reader.reset(m_Opener->open(url));
        if (!m_Reader) {
            m_Locator.clear();
            return refuse("cannot be opened", url);
        }
        m_Stream = m_Chain.open(m_Locator, m_Reader.get());
        m_ActiveSource = ActiveSourceNetwork;
        return true;
    } catch (const std::exception& e) {
        releaseReader();
        m_Locator.clear();
        return refuse(e.what(), url);
    }
}

bool MediaPictureReader::openDatabase(const std::string& albumId, const std::string& database)
{
    if (m_Manager == nullptr) {
        return refuse("no database manager", database);
    }
    // Decimal digits fitting 32 bits, not 0.
    if (albumId.empty() || albumId.size() > 10 || albumId.find_first_not_of("0123456789") != std::string::npos) {
        return refuse("album id not a number", albumId);
    }
    // Ten digits give at most 9999999999, which unsigned long long holds, so the conversion cannot
    // overflow; the next test rejects 0 and what exceeds 4294967295.
    const unsigned long long id = std::strtoull(albumId.c_str(), nullptr, 10);
    if (id == 0 || id > UINT32_MAX) {
        return refuse("album id out of range", albumId);
    }
    // The reader of an earlier open is kept while it is connected and belongs to the same
    // database. Otherwise it is given back before another is asked for; if none comes, the member
    // is null and the next D id asks again.
    if (m_CoverArtReader == nullptr || !m_CoverArtReader->isConnected() ||
        m_CoverArtReader->getIdentifier() != database) {
        if (m_CoverArtReader != nullptr) {
            m_Manager->releaseCoverArtReader(m_CoverArtReader);
        }
        m_CoverArtReader = m_Manager->getCoverArtReader(database);
        if (m_CoverArtReader == nullptr) {
            return refuse("database not open", database);
        }
    }
    if (!m_CoverArtReader->openID(static_cast<uint32_t>(id))) {
        return refuse("no cover stored", albumId);
    }
    m_ActiveSource = ActiveSourceDatabase;
    return true;
}

int MediaPictureReader::getImageType()
{
    switch (m_ActiveSource) {
    case ActiveSourceFile:
    case ActiveSourceNetwork:
        // Maps the chain's format numbers to the ones this method returns, for example 2 to 4 and
        // 5 to 1; other formats give 0, as does having no source. The number of a database reader
        // is passed on unchanged.
        switch (m_Chain.getFormat()) {
        case 2: return 4;
        case 3: return 3;
        case 4: return 2;
        case 5: return 1;
        default: return 0;
        }
    case ActiveSourceDatabase: return m_CoverArtReader->getImageType();
    default: return 0;
    }
}

unsigned MediaPictureReader::read(void* dst, unsigned n)
{
    try {
        if ((m_ActiveSource == ActiveSourceFile || m_ActiveSource == ActiveSourceNetwork) && m_Stream != nullptr) {
            return m_Stream->read(dst, n);
        }
    } catch (...) {
        return 0;
    }
    if (m_ActiveSource == ActiveSourceDatabase) {
        return m_CoverArtReader->read(static_cast<uint8_t*>(dst), n);
    }
    return 0;
}

unsigned MediaPictureReader::skip(unsigned n)
{
    try {
        if ((m_ActiveSource == ActiveSourceFile || m_ActiveSource == ActiveSourceNetwork) && m_Stream != nullptr) {
            const int64_t skipped = m_Stream->skip(n);
            // A negative result would become a huge count in the cast to unsigned, so it is
            // reported as 0.
            return skipped > 0 ? static_cast<unsigned>(skipped) : 0;
        }
    } catch (...) {
        return 0;
    }
    if (m_ActiveSource == ActiveSourceDatabase) {
        return m_CoverArtReader->skip(n);
    }
    return 0;
}

bool MediaPictureReader::reset()
{
    if ((m_ActiveSource == ActiveSourceFile || m_ActiveSource == ActiveSourceNetwork) && m_Reader) {
        try {
            // Starts over by opening the chain again on the same reader with the stored locator;
            // the file or URL itself is not reopened. If that fails the stream stays null, so read
            // and skip give 0 until a later reset or open succeeds.
            m_Stream = nullptr;
            m_Chain.clear();
            m_Stream = m_Chain.open(m_Locator, m_Reader.get());
            return true;
        } catch (...) {
            return false;
        }
    }
    if (m_ActiveSource == ActiveSourceDatabase) {
        m_CoverArtReader->rewind();
        return true;
    }
    return false;
}

}}}}}
