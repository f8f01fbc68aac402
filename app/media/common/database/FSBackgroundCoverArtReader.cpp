/*
 * Brings the stored cover of each named album up to date, one state per call of step(), so that
 * the owner gets control back between the pieces of work. stateFind picks the next album and its
 * cover file; full mode then reads the picture in chunks, recodes it if it grows too large and
 * imports it, while lite mode writes only a link to it. The states share the album id, the cover
 * file, the open reader and the buffer, and each returns the state to run next. A pass ends in
 * endPass(), which clears the working data.
 */
#include "app/media/common/database/FSBackgroundCoverArtReader.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <vector>

#include "app/media/common/EntryRecord.h"
#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSFile.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/FSBackgroundTagReader.h"
#include "app/media/common/pic/MediaPictureReader.h"
#include "common/errors/Assert.h"
#include "common/utils/MountedMediaRoots.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageHandler.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/codec/JPGEncoder.h"
#include "lib/hmi/picserver/io/PictureFILEReader.h"
#include "lib/media/database/ExtraSlotValue.h"
#include "lib/media/database/PendingOperations.h"
#include "lib/media/database/QueryDiagnostics.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/File.h"
#include "lib/media/playlist/TreeContext.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::cppsqlite::LowLevelException;
using qrn::hmi::picserver::IPictureReader;
using qrn::hmi::picserver::ImageHandler;
using qrn::hmi::picserver::ImageHeader;
using qrn::media::database::ExtraSlotValue;
using qrn::media::database::PendingOperations;
using qrn::media::playlist::File;
using qrn::media::playlist::Item;

namespace {

const char MEDIA_PREFIX[] = "MEDIA#";
const char IN_FILE_PREFIX[] = "F/";

// The low byte of an SQLite code is the primary result, and 13 is SQLITE_FULL. An extended code
// such as 269 (13 + 256) is therefore recognised too. The callers treat a full database as a
// regular end of the pass, not as damage.
bool isFull(const LowLevelException& e) { return (e.getCode() & 0xFF) == 13; }

// The value itself is left for the caller to fill in; a KindNull slot needs none.
ExtraSlotValue slot(int32_t code, int32_t kind)
{
    ExtraSlotValue value;
    value.m_SlotCode = code;
    value.m_Kind = kind;
    return value;
}

}

FSBackgroundCoverArtReader::FSBackgroundCoverArtReader(FSBackgroundTagReader& owner)
    : m_Owner(owner),
      m_State(stateNone),
      m_Buffer(nullptr),
      m_Capacity(0),
      m_Count(0),
      m_ImageType(0),
      m_AlbumId(0),
      m_Mode(0)
{
}

FSBackgroundCoverArtReader::~FSBackgroundCoverArtReader()
{
    reset();
    m_CoverFile = nullptr;
}

// Leaves m_Mode alone, since endPass() still needs it after this call to choose the checkpoint.
// m_CoverFile is not released here either, so the destructor does that itself. Setting m_AlbumId
// to 0 makes the next pass start at the first album.
void FSBackgroundCoverArtReader::reset()
{
    m_State = stateNone;
    m_Path.clear();
    m_Reader.reset();
    m_Image.reset();
    freeBuffer();
    m_AlbumId = 0;
    m_ImageType = 0;
}

// The buffer comes either from realloc in stateRead() or from the JPEG encoder in stateRecode(),
// and both are released with std::free. Pointer, capacity and count have to change together,
// because stateRead() calculates its free space from them.
void FSBackgroundCoverArtReader::freeBuffer()
{
    std::free(m_Buffer);
    m_Buffer = nullptr;
    m_Capacity = 0;
    m_Count = 0;
}

// The cast is unchecked: it holds because stateFind() stores an item here only after testing for
// KindFile. The result is null when no cover file is held.
File* FSBackgroundCoverArtReader::coverFile() const { return static_cast<File*>(m_CoverFile.get()); }

bool FSBackgroundCoverArtReader::getImageHeader(ImageHandler& handler, ImageHeader& header)
{
    if (!handler.getImageHeader(&header)) {
        header.clear();
        return false;
    }
    // The product is taken in 64 bits, as 70000 x 70000 is 4,900,000,000 and would wrap to
    // 605,032,704 in 32 bits, which could slip under the guard. Callers still compare the size
    // with MaxPixels themselves. On failure the header is cleared, so no stale size is left in it.
    if (static_cast<uint64_t>(header.width) * header.height > HeaderPixelGuard) {
        header.clear();
        return false;
    }
    return true;
}

// Sets link, file id and folder id to null in one update, so that an album does not keep an id
// without its link.
void FSBackgroundCoverArtReader::clearCoverLinks(uint32_t albumId)
{
    Database& database = m_Owner.getDatabase();
    const std::vector<ExtraSlotValue> values{slot(257, ExtraSlotValue::KindNull), slot(258, ExtraSlotValue::KindNull),
                                             slot(259, ExtraSlotValue::KindNull)};
    database.updateExtraInfoSlots(*database.getProjectSettings().getAlbumType(), albumId, values);
}

// Lite mode keeps its cover data in columns of the album row, full mode in the cover-art database,
// so the mode of the running pass decides what is removed.
void FSBackgroundCoverArtReader::forgetCover()
{
    if (m_Mode == DatabaseProjectSettings::CoverMode_Lite) {
        clearCoverLinks(m_AlbumId);
    } else {
        m_Owner.getDatabase().dropCover(m_AlbumId);
    }
}

// ---------------------------------------------------------------- the pass

bool FSBackgroundCoverArtReader::step()
{
    Database& database = m_Owner.getDatabase();
    // The mode is read only between passes. A change of the setting during a pass takes effect
    // with the next one, so a cover begun in one mode is not finished in the other.
    if (m_State == stateNone) {
        m_Mode = database.getProjectSettings().m_CoverMode;
    }
    if (!database.isCAReady() || m_Mode == DatabaseProjectSettings::CoverMode_None) {
        return false;
    }
    // Checked on every call, because the database can become unusable between two steps. The pass
    // is then given up wherever it stands and its buffer and reader are released.
    if (!database.isUsable()) {
        m_State = stateNone;
        database.setCAState(Database::ca_Unstable);
        endPass();
        return false;
    }
    if (m_State == stateNone) {
        // Asks for a transaction that stays wanted across the steps of the pass; it is withdrawn
        // when the pass is done or, after an early end, in endPass().
        m_Owner.getPendingOperations().setTransactionWanted(true);
        m_State = stateFindCoverFile;
    }
    const int next = runState(m_State);
    // The commit is queued on the way into stateCoverPassDone, one step before statePassDone()
    // sets the final CA state. The checkpoint goes to the database that this mode writes: the main
    // one for links, the cover-art one for pictures.
    if (next == stateCoverPassDone) {
        m_Owner.getPendingOperations().setTransactionWanted(false);
        m_Owner.getPendingOperations().addOperation(
            PendingOperations::Commit | (m_Mode == DatabaseProjectSettings::CoverMode_Lite
                                             ? PendingOperations::CheckpointMain
                                             : PendingOperations::CheckpointCoverArt));
    }
    m_State = next;
    if (next != stateNone) {
        return true;
    }
    endPass();
    return false;
}

void FSBackgroundCoverArtReader::endPass()
{
    reset();
    Database& database = m_Owner.getDatabase();
    // A pass that broke off never went through the commit in step(), so the transaction request is
    // withdrawn and the commit queued here, unless the CA state is already finished.
    if (!database.isCAFinished()) {
        m_Owner.getPendingOperations().setTransactionWanted(false);
        m_Owner.getPendingOperations().addOperation(
            PendingOperations::Commit | (m_Mode == DatabaseProjectSettings::CoverMode_Full
                                             ? PendingOperations::CheckpointCoverArt
                                             : PendingOperations::CheckpointMain));
    }
    m_Owner.getOwner().log("(finished ca database %s, State: %d)", database.getName().c_str(), database.getCAState());
}

int FSBackgroundCoverArtReader::runState(int state)
{
    switch (state) {
    case stateFindCoverFile: return stateFind();
    case stateReadCover: return stateRead();
    case stateReadCoverRecode: return stateRecodeRead();
    case stateRecodeCover: return stateRecode();
    case stateWriteCover: return stateWrite();
    case stateCoverPassDone: return statePassDone();
    case stateWriteCFLite: return stateWriteLink();
    default: return stateNone;
    }
}

int FSBackgroundCoverArtReader::stateFind()
{
    Database& database = m_Owner.getDatabase();
    Database::Query albums;
    albums.init(Database::qc_AllAlbums, 0, 0, 0);
    // m_AlbumId is the cursor of the pass: the search continues after the album handled last, and
    // id 0 means that none is left. It must survive the other states unchanged, or albums would be
    // repeated or skipped.
    const qrn::media::database::MetadataEntry album = database.getNextEntry(albums, m_AlbumId);
    m_AlbumId = album.getEntryID();
    if (m_AlbumId == 0) {
        return stateCoverPassDone;
    }
    // An album without a name is passed over, and whatever is stored for it stays.
    if (album.getName().empty()) {
        return stateFindCoverFile;
    }
    const std::pair<uint32_t, uint32_t> first = database.getFirstCoverFile(m_AlbumId);
    if (first.second == 0) {
        forgetCover();
        return stateFindCoverFile;
    }
    // Folder id and file id both match the stored cover, so the picture need not be read again.
    // This keeps a repeated pass over an unchanged medium cheap.
    if (first == database.getCoverFileEntry(m_AlbumId)) {
        return stateFindCoverFile;
    }
    // The path starts with the cover's own folder and runs up towards the root. Zero ids at its
    // far end are dropped, so {7, 4, 0} is looked up as {7, 4}. The loop tests for an empty list
    // first, because back() must not be called on one.
    std::vector<uint32_t> ids{first.first};
    database.getDirectoryPathBackwards(first.first, ids);
    while (!ids.empty() && ids.back() == 0) {
        ids.pop_back();
    }
    FSPartitionContext& partition = m_Owner.getPartition();
    qrn::media::playlist::TreeContext& tree = partition.getTreeContext();
    qrn::media::playlist::Directory* folder = tree.findDirectoryByIdPath(partition.getRoot(), ids);
    Item* item = nullptr;
    if (folder != nullptr) {
        // The folder is read before the lookup, so that getById() searches its current entries. A
        // missing folder, a missing file or an item of another kind all lead to the stored cover
        // being removed.
        tree.read(folder);
        item = folder->getById(first.second);
    }
    if (item == nullptr || item->getKind() != Item::KindFile) {
        forgetCover();
        return stateFindCoverFile;
    }
    m_CoverFile = item;
    m_Owner.setYield();
    if (m_Mode == DatabaseProjectSettings::CoverMode_Lite) {
        return stateWriteCFLite;
    }
    QRN_ASSERT_FATAL(m_Mode == DatabaseProjectSettings::CoverMode_Full);
    return stateReadCover;
}

void FSBackgroundCoverArtReader::readCoverFileTag(File& file)
{
    // The file may have been swapped for a FIFO, a device or a link off the
    // partition since the scan: only a regular file within the partition is
    // read, and the open never waits.
    int error = 0;
    const int fd = qrn::common::utils::MountedMediaRoots::openFileWithin(
        file.getPath(), m_Owner.getPartition().getMountPath(), error);
    // If the file can't be opened, the metadata simply stays as it was and the caller goes on with
    // it.
    if (fd < 0) {
        return;
    }
    m_Owner.readTag(fd, file.getType(), file.getMetadata());
    ::close(fd);
}

// Returns true if the file had not been read before, even when its tag could not be opened. The
// caller must pass the result to restoreCoverFile(). A file that was already read keeps its
// metadata and isn't opened again for its tag.
bool FSBackgroundCoverArtReader::prepareCoverFile()
{
    File* file = coverFile();
    if (file == nullptr || file->getStatus() != Item::Unread) {
        return false;
    }
    readCoverFileTag(*file);
    return true;
}

// Puts a file that was unread before back into that state, so the shared tree does not show it as
// read just because its cover was needed. References into its metadata are stale after this call.
void FSBackgroundCoverArtReader::restoreCoverFile(bool wasUnread)
{
    File* file = coverFile();
    if (wasUnread && file != nullptr) {
        file->setStatus(Item::Unread);
        file->getMetadata().clear();
    }
}

// A cover inside a media file goes to the media picture reader; a picture
// file, whatever its name holds, is opened as a path. Both are confined to
// this partition.
std::unique_ptr<IPictureReader> FSBackgroundCoverArtReader::openPicture(const std::string& id, std::string& target)
{
    std::unique_ptr<IPictureReader> reader;
    target = id;
    // Comparing at most six characters is also fine for a shorter id, which just doesn't match.
    // "MEDIA#abc" is opened as "abc"; an id without the prefix is opened unchanged. The target is
    // set even if opening fails and null is returned.
    if (id.compare(0, sizeof MEDIA_PREFIX - 1, MEDIA_PREFIX) == 0) {
        pic::MediaPictureReader* media = new pic::MediaPictureReader(nullptr, nullptr);
        media->confineTo(m_Owner.getPartition().getMountPath());
        reader.reset(media);
        target = id.substr(sizeof MEDIA_PREFIX - 1);
    } else {
        qrn::hmi::picserver::io::PictureFILEReader* file = new qrn::hmi::picserver::io::PictureFILEReader();
        file->confineTo(m_Owner.getPartition().getMountPath());
        reader.reset(file);
    }
    if (!reader->open(target)) {
        reader.reset();
    }
    return reader;
}

// ---------------------------------------------------------------- mode 2

int FSBackgroundCoverArtReader::stateRead()
{
    Database& database = m_Owner.getDatabase();
    // The first call for an album only opens the picture; each later call reads one chunk, and the
    // open reader tells the two apart. The id is made between prepareCoverFile() and
    // restoreCoverFile(), while the tag data is present.
    if (!m_Reader) {
        File* file = coverFile();
        if (file == nullptr) {
            m_Path.clear();
            database.dropCover(m_AlbumId);
            return stateFindCoverFile;
        }
        const bool wasUnread = prepareCoverFile();
        const std::string id = makeFileCoverId(*file, true);
        if (!id.empty()) {
            m_Reader = openPicture(id, m_Path);
        }
        restoreCoverFile(wasUnread);
        if (!m_Reader) {
            m_Path.clear();
            database.dropCover(m_AlbumId);
            return stateFindCoverFile;
        }
        return stateReadCover;
    }
    // Keeps room for a whole chunk before each read. With a chunk of 100 and a limit of 250, for
    // example, the buffer grows to 100, 200 and then 300, and the last step switches to recoding
    // after 200 bytes. The reader stays open for that state, which closes it.
    if (m_Capacity < m_Count + ChunkSize) {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(m_Buffer, m_Capacity + ChunkSize));
        // A failed realloc leaves the old block valid, so m_Buffer and m_Capacity still describe
        // it and it can be reused or freed later.
        if (grown == nullptr) {
            m_Reader.reset();
            m_Count = 0;
            m_ImageType = 0;
            m_Path.clear();
            database.dropCover(m_AlbumId);
            return stateFindCoverFile;
        }
        m_Buffer = grown;
        m_Capacity += ChunkSize;
        if (m_Capacity > CoverSizeLimit) {
            m_Count = 0;
            m_ImageType = 0;
            return stateReadCoverRecode;
        }
    }
    const unsigned got = m_Reader->read(m_Buffer + m_Count, std::min<uint32_t>(m_Capacity - m_Count, ChunkSize));
    if (got > 0) {
        m_Count += got;
        return stateReadCover;
    }
    // The picture ended without a single byte, so there is nothing to import and the stored cover
    // is removed.
    if (m_Count == 0) {
        m_Reader.reset();
        m_Path.clear();
        database.dropCover(m_AlbumId);
        return stateFindCoverFile;
    }
    // The type has to be fetched before the reader is closed and released; stateWrite() passes it
    // on with the bytes.
    m_ImageType = m_Reader->getImageType();
    m_Owner.setYield();
    m_Reader->close();
    m_Reader.reset();
    return stateWriteCover;
}

int FSBackgroundCoverArtReader::stateRecodeRead()
{
    Database& database = m_Owner.getDatabase();
    bool done = false;
    int next = stateFindCoverFile;
    // The handler works on a raw pointer to m_Reader and lives only inside this block, so it is
    // gone before the reader is released below.
    try {
        ImageHandler handler;
        ImageHeader header;
        if (m_Mode == DatabaseProjectSettings::CoverMode_Full && handler.init(m_Path.c_str(), m_Reader.get()) &&
            getImageHeader(handler, header) && static_cast<uint64_t>(header.width) * header.height <= MaxPixels) {
            m_Image.reset(new qrn::hmi::picserver::Image());
            const uint32_t longer = std::max(header.width, header.height);
            // The two numbers form the scale. If RecodedSide were 500, a 2000 x 1000 picture would
            // be loaded at 500/2000, giving 500 x 250. Smaller pictures keep their size through
            // 1/1; they are here because of their byte size, not their dimensions.
            done = longer > RecodedSide ? handler.loadImageScaled(RecodedSide, longer, m_Image.get())
                                        : handler.loadImageScaled(1, 1, m_Image.get());
        }
    } catch (const std::exception& e) {
        m_Owner.getOwner().logLevel(4, "FSBackgroundCoverArtReader.CA[StateReadCoverRecode]: error: %s\n", e.what());
        done = false;
        // An exception ends the whole pass, whereas a picture that merely can't be decoded or has
        // too many pixels costs only this album its cover.
        next = stateNone;
    } catch (...) {
        m_Owner.getOwner().logLevel(4, "FSBackgroundCoverArtReader.stateReadCoverRecode: unexpected error\n");
        done = false;
        next = stateNone;
    }
    if (m_Reader) {
        m_Reader->close();
        m_Reader.reset();
    }
    m_Path.clear();
    if (done) {
        m_ImageType = 3;
        return stateRecodeCover;
    }
    m_Image.reset();
    database.dropCover(m_AlbumId);
    return next;
}

int FSBackgroundCoverArtReader::stateRecode()
{
    // The partly read original is dropped before encoding, which saves memory and clears the way
    // for the encoder's block to become m_Buffer.
    freeBuffer();
    qrn::hmi::picserver::codec::JPGEncoder encoder;
    encoder.setQuality(RecodeQuality);
    encoder.setDctMethod(2);
    unsigned size = 0;
    unsigned char* encoded = m_Image ? encoder.encode(m_Image.get(), &size) : nullptr;
    m_Image.reset();
    // Only logged: a result above the limit is still handed to stateWrite().
    if (size > CoverSizeLimit) {
        m_Owner.getOwner().logLevel(3,
                                    "FSBackgroundCoverArtReader.stateRecodeCover: recoded image size (%u) > "
                                    "CoverSizeLimit (%u)",
                                    size, CoverSizeLimit);
    }
    if (encoded != nullptr && size > 0) {
        // Ownership of the encoder's memory passes to m_Buffer here, and freeBuffer() releases it
        // after the import.
        m_Buffer = encoded;
        m_Capacity = size;
        m_Count = size;
        return stateWriteCover;
    }
    std::free(encoded);
    m_Count = 0;
    m_Owner.getDatabase().dropCover(m_AlbumId);
    return stateFindCoverFile;
}

int FSBackgroundCoverArtReader::stateWrite()
{
    Database& database = m_Owner.getDatabase();
    File* file = coverFile();
    int next = stateFindCoverFile;
    try {
        const uint32_t folder = file != nullptr && file->getParent() != nullptr ? file->getParent()->getId() : 0;
        database.importCover(m_AlbumId, folder, file != nullptr ? file->getId() : 0, m_ImageType, m_Buffer, m_Count);
    } catch (const LowLevelException& e) {
        // m_AlbumId is still set at this point, and that is how statePassDone() recognises a pass
        // cut short by a full database. Other errors mark the CA state unstable and end the pass
        // at once.
        if (isFull(e)) {
            m_Owner.getOwner().logLevel(
                4, "FSBackgroundCoverArtReader: ca database full, only some of the existing covers were synchonised");
            next = stateCoverPassDone;
        } else {
            qrn::media::database::logCppSqliteException("FSBackgroundCoverArtReader::stateWriteCover", e,
                                                         &m_Owner.getOwner());
            database.setCAState(Database::ca_Unstable);
            next = stateNone;
        }
    } catch (const std::exception& e) {
        qrn::media::database::logException("FSBackgroundCoverArtReader::stateWriteCover", e, &m_Owner.getOwner());
        database.setCAState(Database::ca_Unstable);
        next = stateNone;
    } catch (...) {
        qrn::media::database::logUnknownException("FSBackgroundCoverArtReader::stateWriteCover", &m_Owner.getOwner());
        database.setCAState(Database::ca_Unstable);
        next = stateNone;
    }
    m_Owner.setYield();
    // Runs after success and failure alike, so the next album starts with an empty buffer and no
    // file. m_AlbumId is kept as the cursor.
    freeBuffer();
    m_ImageType = 0;
    m_Path.clear();
    m_CoverFile = nullptr;
    return next;
}

int FSBackgroundCoverArtReader::statePassDone()
{
    // The cursor is 0 only if stateFind() ran out of albums. If the pass stopped at album 42
    // because the database was full, the state becomes ca_Full instead.
    m_Owner.getDatabase().setCAState(m_AlbumId != 0 ? Database::ca_Full : Database::ca_Finished);
    return stateNone;
}

// ---------------------------------------------------------------- mode 1

int FSBackgroundCoverArtReader::stateWriteLink()
{
    Database& database = m_Owner.getDatabase();
    std::string link;
    File* file = coverFile();
    if (file != nullptr) {
        const bool wasUnread = prepareCoverFile();
        // This is a reference into the metadata that restoreCoverFile() may clear, so it is copied
        // to link before that call. A locator within the file comes first, then the file's own
        // cover name, then that of its folder.
        const std::string& tagLocator = file->getMetadata().getCoverLocator();
        const FSFile* fsFile = dynamic_cast<const FSFile*>(file);
        const FSDirectory* folder = dynamic_cast<const FSDirectory*>(file->getParent());
        if (tagLocator.compare(0, sizeof IN_FILE_PREFIX - 1, IN_FILE_PREFIX) == 0) {
            link = tagLocator;
        } else if (fsFile != nullptr && !fsFile->getCoverFileName().empty()) {
            link = fsFile->getCoverFileName();
        } else if (folder != nullptr) {
            link = folder->getCoverFileName();
        }
        const std::string id = makeFileCoverId(*file, true);
        std::string target;
        std::unique_ptr<IPictureReader> reader = id.empty() ? nullptr : openPicture(id, target);
        if (reader) {
            ImageHandler handler;
            ImageHeader header;
            if (handler.init(target.c_str(), reader.get()) && getImageHeader(handler, header)) {
                if (static_cast<uint64_t>(header.width) * header.height <= MaxPixels) {
                    // Puts the picture's properties in front of the link: a 600 x 400 picture with
                    // 3 channels, type 3, no Exif and reserved 0 turns "cover.jpg" into
                    // "H#600:400:3:3:0:0#cover.jpg". If the picture or its header can't be read,
                    // the link stays without this part.
                    link = "H#" + std::to_string(header.width) + ":" + std::to_string(header.height) + ":" +
                           std::to_string(header.channels) + ":" + std::to_string(header.imageType) + ":" +
                           std::to_string(header.hasExif) + ":" + std::to_string(header.reserved) + "#" + link;
                } else {
                    link.clear();
                }
            }
            reader->close();
        }
        restoreCoverFile(wasUnread);
    }
    try {
        // The link can be non-empty only if there was a file, which is why file is used below
        // without a null test.
        if (!link.empty()) {
            std::vector<ExtraSlotValue> values{slot(257, ExtraSlotValue::KindText), slot(258, ExtraSlotValue::KindInteger),
                                               slot(259, ExtraSlotValue::KindInteger)};
            values[0].m_TextValue = link;
            values[1].m_IntValue = static_cast<int32_t>(file->getId());
            values[2].m_IntValue = static_cast<int32_t>(file->getParent() != nullptr ? file->getParent()->getId() : 0);
            database.updateExtraInfoSlots(*database.getProjectSettings().getAlbumType(), m_AlbumId, values);
        }
    } catch (const LowLevelException& e) {
        // Handled as in stateWrite(), except that other errors mark the main database itself
        // unstable, since the links are stored there. Each way out releases m_CoverFile.
        if (isFull(e)) {
            m_Owner.getOwner().logLevel(
                4, "FSBackgroundCoverArtReader: database full, only some of the existing covers were synchonised");
            m_CoverFile = nullptr;
            return stateCoverPassDone;
        }
        qrn::media::database::logCppSqliteException("FSBackgroundCoverArtReader::stateWriteCFLite", e,
                                                     &m_Owner.getOwner());
        database.setState(Database::st_Unstable);
        m_CoverFile = nullptr;
        return stateNone;
    } catch (const std::exception& e) {
        qrn::media::database::logException("FSBackgroundCoverArtReader::stateWriteCFLite", e, &m_Owner.getOwner());
        database.setState(Database::st_Unstable);
        m_CoverFile = nullptr;
        return stateNone;
    } catch (...) {
        qrn::media::database::logUnknownException("FSBackgroundCoverArtReader::stateWriteCFLite", &m_Owner.getOwner());
        database.setState(Database::st_Unstable);
        m_CoverFile = nullptr;
        return stateNone;
    }
    m_CoverFile = nullptr;
    return stateFindCoverFile;
}

}}}}}
