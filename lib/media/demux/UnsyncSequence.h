// Undoes ID3 unsynchronisation: drops the 0x00 that the tag writer put after
// every 0xFF. The ID3 tag reader reads unsynchronised tags and frames through
// it; the cover chains rebuild it from a locator's "u" token.
#pragma once

#include <cstdint>

#include "lib/media/demux/Sequence.h"

namespace qrn { namespace media { namespace demux {

class UnsyncSequence : public Sequence {
public:
    static constexpr uint32_t BLOCK_SIZE = 256;

    // `previousWasFF`: the byte before the source's position was 0xFF, so a
    // leading 0x00 is dropped.
    UnsyncSequence(Sequence* source, bool previousWasFF);

    uint32_t read(void* destination, uint32_t n) override;
    int64_t skip(int64_t n) override;
    // Gives the bytes taken ahead into the block back to the source's range.
    bool describe(LocatorBuilder& builder) override;

private:
    // The next byte after unsynchronisation; false at the end.
    bool nextByte(uint8_t& byte);
    bool takeRaw(uint8_t& byte);

    Sequence* m_Source;
    uint8_t m_Block[BLOCK_SIZE];
    uint32_t m_Fill;
    uint32_t m_Index;
    bool m_PreviousWasFF;
};

}}}
