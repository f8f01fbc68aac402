// Decodes base64 text on the fly: the Vorbis and FLAC readers reach pictures
// stored as base64 in comments through it, and the cover chains rebuild it
// from a locator's "b" token. Works in blocks of at most 4096 characters on
// the stack and never allocates.
#pragma once

#include <cstdint>

#include "lib/media/demux/Sequence.h"

namespace qrn { namespace media { namespace demux {

class DecodeBase64Sequence : public Sequence {
public:
    static constexpr uint32_t WORK_CHARS = 4096;

    // `initialSkip` decoded bytes are dropped before the first byte handed
    // out.
    DecodeBase64Sequence(Sequence* source, int64_t initialSkip);

    // Throws FormatError "base64: unfinished group" when the text ends inside
    // a group of 4 characters.
    uint32_t read(void* destination, uint32_t n) override;
    int64_t skip(int64_t n) override;
    // Right only before anything was read or skipped, which is how the
    // readers describe a picture.
    bool describe(LocatorBuilder& builder) override;

private:
    // False while the initial skip could not be carried out.
    bool applyInitialSkip();
    uint32_t takePreserved(uint8_t* destination, uint32_t n);
    uint32_t performSkip(uint32_t count);
    // Keeps the last bytesToPreserve bytes of one decoded group.
    void decodeAndStoreRestDecodedBytes(const char* group, uint32_t bytesToPreserve);

    Sequence* m_Source;
    int64_t m_InitialSkip;
    uint8_t m_Preserved[2];
    uint32_t m_PreservedCount;
};

}}}
