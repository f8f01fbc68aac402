// The last pass of a partition's synchronisation: for every album of the
// partition database it finds the file whose picture serves as the album's
// cover (the album's first file with a cover, in track order) and records
// it by the cover mode of the project settings:
//   mode 1: the album row gets a link to the picture ("H#" and the picture's
//           header values, then the locator), the file id and its folder id;
//   mode 2: the picture is read (recoded to a 300-pixel JPEG when larger
//           than the read buffer may grow) and stored in the cover-art
//           database.
// One state per call, inside the tag reader's turns on the worker; a plain
// member of the tag reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace hmi { namespace picserver {
class IPictureReader;
class Image;
struct ImageHeader;
class ImageHandler;
}}}
namespace qrn { namespace media { namespace playlist {
class File;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class FSBackgroundTagReader;

class FSBackgroundCoverArtReader {
public:
    enum StateValue {
        stateNone = 0,
        stateFindCoverFile = 1,
        stateReadCover = 2,
        stateReadCoverRecode = 3,
        stateRecodeCover = 4,
        stateWriteCover = 5,
        stateCoverPassDone = 6,
        stateWriteCFLite = 7
    };
    static constexpr uint32_t CoverSizeLimit = 102400;
    static constexpr uint32_t ChunkSize = 8192;
    static constexpr uint64_t MaxPixels = 640000;
    static constexpr uint64_t HeaderPixelGuard = 67108864;  // 2^26
    static constexpr uint32_t RecodedSide = 300;
    static constexpr unsigned RecodeQuality = 85;

    explicit FSBackgroundCoverArtReader(FSBackgroundTagReader& owner);
    ~FSBackgroundCoverArtReader();

    FSBackgroundCoverArtReader(const FSBackgroundCoverArtReader&) = delete;
    FSBackgroundCoverArtReader& operator=(const FSBackgroundCoverArtReader&) = delete;

    // One state; true while the pass has more work.
    bool step();
    void reset();
    // Sets the album's cover-link slots to null, so that the pass finds its
    // cover again.
    void clearCoverLinks(uint32_t albumId);

    // The header of the picture, refused above 2^26 pixels.
    static bool getImageHeader(qrn::hmi::picserver::ImageHandler& handler, qrn::hmi::picserver::ImageHeader& header);

private:
    int runState(int state);
    int stateFind();
    int stateRead();
    int stateRecodeRead();
    int stateRecode();
    int stateWrite();
    int statePassDone();
    int stateWriteLink();
    void endPass();
    // The album loses its cover: links cleared (mode 1) or picture dropped.
    void forgetCover();
    // Opens the picture named by a bare cover id; null when it fails.
    // `target` is what the reader was opened with (the picture library
    // opens it again through the reader).
    std::unique_ptr<qrn::hmi::picserver::IPictureReader> openPicture(const std::string& id, std::string& target);
    void readCoverFileTag(qrn::media::playlist::File& file);
    qrn::media::playlist::File* coverFile() const;
    // Reads the cover file's tag when it is not read; restored by
    // restoreCoverFile.
    bool prepareCoverFile();
    void restoreCoverFile(bool wasUnread);
    void freeBuffer();

    FSBackgroundTagReader& m_Owner;
    int m_State;
    qrn::media::playlist::ItemRef m_CoverFile;
    std::string m_Path;
    std::unique_ptr<qrn::hmi::picserver::IPictureReader> m_Reader;
    std::unique_ptr<qrn::hmi::picserver::Image> m_Image;
    uint8_t* m_Buffer;
    uint32_t m_Capacity;
    uint32_t m_Count;
    int m_ImageType;
    uint32_t m_AlbumId;
    int m_Mode;
};

}}}}}
