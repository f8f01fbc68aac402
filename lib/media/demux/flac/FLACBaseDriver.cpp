/*
 * Finds cover pictures in a FLAC file without loading them whole. readPictureBlocks walks the
 * metadata block headers, readPicture parses a picture block and keeps only the start of its data,
 * and applyPictureBlock turns the result into a cover locator. These three are static and work
 * directly on the Reader, independent of the decoder's own position. When a file has several
 * pictures, isBetterCover decides whether a later one replaces the cover already in the record.
 */
#include "lib/media/demux/flac/FLACBaseDriver.h"

#include <algorithm>
#include <cstring>

#include "lib/media/demux/CoverLocator.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace media { namespace demux { namespace flac {

namespace {

uint32_t be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool readExactly(Reader& file, int64_t position, void* buffer, uint32_t length)
{
    return file.read(position, buffer, length) == length;
}

// FLAC picture types to cover kinds (these differ from the ID3 mapping).
int32_t coverKindOf(uint32_t pictureType)
{
    switch (pictureType) {
    case 3: return TrackMetadata::ck_FrontCover;
    case 4: return TrackMetadata::ck_BackCover;
    case 5: return TrackMetadata::ck_Leaflet;
    case 6: return TrackMetadata::ck_Media;
    default: return TrackMetadata::ck_Other;
    }
}

// The length of an ID3v2 tag at the start of the file, 0 without one.
int64_t id3v2Length(Reader& file)
{
    uint8_t h[10];
    if (!readExactly(file, 0, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0)
        return 0;
    // Each size byte carries seven bits. Bytes 0 0 2 1 give 2 * 128 + 1 = 257, which counts
    // neither the 10-byte header nor the optional 10-byte footer, so the tag takes 267 or 277
    // bytes.
    const int64_t size = (static_cast<int64_t>(h[6] & 0x7F) << 21) | ((h[7] & 0x7F) << 14) | ((h[8] & 0x7F) << 7) |
                         (h[9] & 0x7F);
    return 10 + size + ((h[5] & 0x10) != 0 ? 10 : 0);
}

}

FLACBaseDriver::FLACBaseDriver()
{
    // The base constructor runs before the subclass's, so types requested there are added to an
    // empty set. libFLAC would otherwise deliver STREAMINFO by default.
    set_metadata_ignore_all();
}

bool FLACBaseDriver::readPicture(Reader& file, int64_t offset, uint32_t length, Picture& picture)
{
    const int64_t end = offset + length;
    uint8_t word[4];
    int64_t at = offset;
    auto next32 = [&](uint32_t& value) {
        // Each field must lie inside the block, so a damaged length can't lead the parse into the
        // next block.
        if (at + 4 > end || !readExactly(file, at, word, 4))
            return false;
        value = be32(word);
        at += 4;
        return true;
    };
    uint32_t mimeLength = 0;
    if (!next32(picture.m_Type) || !next32(mimeLength) || mimeLength > static_cast<uint64_t>(end - at))
        return false;
    // Only the first bytes of an over-long MIME type matter: none of the
    // known ones is longer.
    char mime[64];
    // A type of 100 bytes is stored as its first 63, but the position still moves on by 100.
    const uint32_t keep = std::min<uint32_t>(mimeLength, sizeof mime - 1);
    if (!readExactly(file, at, mime, keep))
        return false;
    mime[keep] = '\0';
    picture.m_MimeType.assign(mime, std::strlen(mime));
    at += mimeLength;
    uint32_t descriptionLength = 0;
    if (!next32(descriptionLength) || descriptionLength > static_cast<uint64_t>(end - at))
        return false;
    // This may step past the end of the block; next32 then refuses to read there.
    at += descriptionLength + 16; // width, height, depth, colours
    if (!next32(picture.m_FullLength) || picture.m_FullLength > static_cast<uint64_t>(end - at))
        return false;
    picture.m_DataStart = at;
    // A picture of 50000 bytes loads 256, while m_FullLength keeps 50000 for the locator.
    picture.m_LoadedLength = std::min(picture.m_FullLength, PICTURE_DATA_LIMIT);
    return readExactly(file, at, picture.m_Data, picture.m_LoadedLength);
}

void FLACBaseDriver::readPictureBlocks(Reader& file, TrackMetadata& md)
{
    const int64_t size = file.getSize();
    int64_t at = id3v2Length(file);
    uint8_t header[4];
    if (!readExactly(file, at, header, 4) || std::memcmp(header, "fLaC", 4) != 0)
        return;
    at += 4;
    bool last = false;
    while (!last && at + 4 <= size) {
        if (!readExactly(file, at, header, 4))
            return;
        last = (header[0] & 0x80) != 0;
        const uint32_t type = header[0] & 0x7F;
        // The block length is a 24-bit big-endian number: 00 01 2C is 300.
        const uint32_t length = (static_cast<uint32_t>(header[1]) << 16) | (header[2] << 8) | header[3];
        at += 4;
        // Type 127 is invalid in FLAC, and a block that runs past the file can't be stepped over
        // reliably.
        if (type == 127 || at + length > size)
            return;
        if (type == TYPE_PICTURE) {
            Picture picture;
            // A damaged picture is passed over and the walk goes on, because the next position
            // comes from the block header alone.
            if (readPicture(file, at, length, picture))
                applyPictureBlock(picture, file, md);
        }
        at += length;
    }
}

void FLACBaseDriver::applyPictureBlock(const Picture& picture, Reader& file, TrackMetadata& md)
{
    // The shortest type of use is the three characters of the reference form.
    if (picture.m_MimeType.size() <= 2)
        return;
    const int32_t kind = coverKindOf(picture.m_Type);
    if (!isBetterCover(md.getCoverKind(), kind))
        return;
    if (picture.m_MimeType == "-->") {
        // The data is a file name here and must be loaded completely. A name of 300 bytes is
        // refused, since its first 256 could name another file.
        if (picture.m_LoadedLength == 0 || picture.m_LoadedLength != picture.m_FullLength)
            return;
        // makeFileLocator refuses separators, "." and "..", control
        // characters: the name may only name a file of the media's folder.
        const std::string name(reinterpret_cast<const char*>(picture.m_Data), picture.m_LoadedLength);
        md.setCover(makeFileLocator(name), kind);
        return;
    }
    const int32_t format = mimeTypeToPictureFormat(picture.m_MimeType.c_str());
    if (format == pf_Unknown)
        return;
    LocatorBuilder builder;
    if (!file.describe(builder))
        return;
    // The range uses the full length, not the loaded one, so the locator covers the whole picture.
    builder.addRange(picture.m_DataStart, picture.m_FullLength);
    builder.addType(format);
    md.setCover("F/" + builder.getText(), kind);
}

}}}}
