// Remembers which slots (entries of a list) were already played in the
// current cycle of a random order, one bit per slot, and draws one of the
// slots not played yet. The tree shuffle, the database shuffle and the
// network stream player use it. Not locked.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/media/playlist/ShuffleRandom.h"

namespace qrn { namespace media { namespace playlist {

class ShuffleTickList {
public:
    // The generator is not owned.
    explicit ShuffleTickList(ShuffleRandom& random) : m_Random(&random), m_RemainingSlotCount(0) {}

    uint32_t size() const { return static_cast<uint32_t>(m_DidTheseFiles.size()); }
    uint32_t getRemainingSlotCount() const { return m_RemainingSlotCount; }
    bool isMarked(uint32_t slot) const { return slot < m_DidTheseFiles.size() && m_DidTheseFiles[slot]; }

    // The slot must exist.
    void markDone(uint32_t slot);
    void clearMark(uint32_t slot);
    // One of the clear slots at random (not marked here); -1 when none.
    int32_t pick();
    // Every slot clear again.
    void reset();
    // n slots, all clear.
    void resize(uint32_t n);
    // n more clear slots at the end.
    void append(uint32_t n);

private:
    ShuffleRandom* m_Random;
    std::vector<bool> m_DidTheseFiles;
    uint32_t m_RemainingSlotCount;
};

}}}
