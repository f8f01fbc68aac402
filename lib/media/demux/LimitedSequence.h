// Cuts a Sequence to a length: one tag frame, one box, one picture. The frame
// loops of the tag readers read a frame through it and then skipRest, so the
// next frame starts after this one whatever the frame's handler consumed.
#pragma once

#include <cstdint>

#include "lib/media/demux/Sequence.h"

namespace qrn { namespace media { namespace demux {

class LimitedSequence : public Sequence {
public:
    LimitedSequence(Sequence* source, int64_t length);

    uint32_t read(void* destination, uint32_t n) override;
    int64_t skip(int64_t n) override;
    // The source's position with a range of the remaining length.
    bool describe(LocatorBuilder& builder) override;

    void skipRest() { skip(m_Remaining); }
    int64_t getRemaining() const { return m_Remaining; }

private:
    Sequence* m_Source;
    int64_t m_Remaining;
};

}}}
