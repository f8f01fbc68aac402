// The FLAC stream decoder of libFLAC++ as the FLAC tag reader and the FLAC
// player's decode driver use it: every metadata block is ignored until the
// subclass asks for the types it wants, and the PICTURE blocks, which the
// library would load whole, are read here from the file's block headers, so
// that at most PICTURE_DATA_LIMIT bytes of a picture are ever held in memory
// while the cover locator still covers the whole picture.
#pragma once

#include <FLAC++/decoder.h>

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace demux {
class Reader;
class TrackMetadata;
}}}

namespace qrn { namespace media { namespace demux { namespace flac {

class FLACBaseDriver : public FLAC::Decoder::Stream {
public:
    static constexpr uint32_t PICTURE_DATA_LIMIT = 256;
    static constexpr uint32_t TYPE_STREAMINFO = 0;
    static constexpr uint32_t TYPE_VORBIS_COMMENT = 4;
    static constexpr uint32_t TYPE_PICTURE = 6;

    // One PICTURE block as far as it is loaded.
    struct Picture {
        uint32_t m_Type = 0;
        std::string m_MimeType;
        uint32_t m_LoadedLength = 0;   // at most PICTURE_DATA_LIMIT
        uint32_t m_FullLength = 0;     // as stored in the file
        uint8_t m_Data[PICTURE_DATA_LIMIT] = {};
        int64_t m_DataStart = 0;       // file offset of the picture data
    };

    FLACBaseDriver();
    ~FLACBaseDriver() override = default;

    // Offers the picture as the record's cover: kind by picture type, the
    // "-->" reference form as a file beside the media file, else a locator
    // over the picture's bytes in `file`.
    static void applyPictureBlock(const Picture& picture, qrn::media::demux::Reader& file,
                                  qrn::media::demux::TrackMetadata& md);
    // Walks the metadata block headers of the file (after an ID3v2 tag, if
    // any) and applies every PICTURE block; stops at the last block, at a
    // damaged header or at the end of the file. Reader exceptions pass.
    static void readPictureBlocks(qrn::media::demux::Reader& file, qrn::media::demux::TrackMetadata& md);
    // Parses the body of a PICTURE block that starts at `offset` and is
    // `length` bytes long; false when it is damaged.
    static bool readPicture(qrn::media::demux::Reader& file, int64_t offset, uint32_t length, Picture& picture);
};

}}}}
