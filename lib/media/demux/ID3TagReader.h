// Reads the tags of an MPEG audio or ADTS file into a tag record: an ID3v2
// tag (versions 2.2 to 2.4, unsynchronised or not) at the start, an ID3v1
// tag and an APEv2 tag at the end, and on request the Xing or Info header of
// the first frame; finds the audio data between the tags on the way. The
// frame-based player reads with the Xing header when it opens a file, the
// file-system player's tag reading without; the MP4 reader hands it the
// contents of an "ID32" box.
//
// ID3v2 frames set the fields (a later frame replaces an earlier one), ID3v1
// only fills what ID3v2 left empty, APEv2 only shortens the audio range. Of
// the pictures the best kind wins, the first of equal kinds stays.
#pragma once

#include <cstdint>
#include <string>

#include "common/types/BufferDescriptor.h"

namespace qrn { namespace media { namespace demux {

class Reader;
class Sequence;
class StringDecoder;
class TrackMetadata;
class XingHeader;

class ID3TagReader {
public:
    // `decoder` turns ISO-8859-1 (or undeclared) texts into UTF-8; `work`
    // receives each text frame, so longer texts are cut to its size. Neither
    // is owned.
    ID3TagReader(TrackMetadata& out, StringDecoder* decoder, qrn::common::types::BufferDescriptor<char> work);

    // Reads all tags. Errors of the reader (IOError, and FormatError when the
    // file ends inside a fixed field) pass to the caller.
    void read(Reader& file);
    // read, then the Xing/Info header; a header whose byte count does not
    // match the audio data is cleared.
    void readWithVbrHeader(Reader& file, XingHeader& xing);

    int64_t getAudioStart() const { return m_AudioStart; }
    int64_t getAudioEnd() const { return m_AudioEnd; }

private:
    void readId3v2(Reader& file, int64_t size);
    void readFrames22(Sequence& tag);
    void readFrames23(Sequence& tag, bool extendedHeader);
    void readFrames24(Sequence& tag, bool extendedHeader);
    // Handles one frame by its id (3 characters for 2.2, else 4).
    void handleFrame(const char* id, Sequence& frame, int64_t frameSize);
    std::string readTextFrame(Sequence& frame);
    std::string readCommentFrame(Sequence& frame);
    void readPictureFrame(Sequence& frame, int64_t frameSize, bool v22);
    void readTrailingTags(Reader& file);
    void mergeId3v1(const uint8_t* tag);
    std::string decodeLatin1(const char* bytes, uint32_t length);
    // Text of an ID3v2 encoding byte; UTF-16 with encoding 1 needs at least
    // `minBom` bytes before a byte-order mark is looked for.
    std::string decodeText(uint8_t encoding, const uint8_t* data, uint32_t length, uint32_t minBom);

    int64_t m_AudioStart;
    int64_t m_AudioEnd;
    TrackMetadata& m_Out;
    StringDecoder* m_Decoder;
    qrn::common::types::BufferDescriptor<char> m_Work;
};

}}}
