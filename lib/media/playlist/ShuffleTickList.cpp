/*
 * Keeps one bit per slot together with a count of the clear ones, which bounds the random draw and
 * must therefore change with each bit that flips.
 */
#include "lib/media/playlist/ShuffleTickList.h"

#include "lib/media/playlist/Item.h"

namespace qrn { namespace media { namespace playlist {

void ShuffleTickList::markDone(uint32_t slot)
{
    QRN_PLAYTREE_ASSERT(slot < m_DidTheseFiles.size(), "slot < m_DidTheseFiles.size()");
    // Ticking a slot twice must not lower the count twice, or pick would draw from too small a
    // range.
    if (!m_DidTheseFiles[slot]) {
        m_DidTheseFiles[slot] = true;
        --m_RemainingSlotCount;
    }
}

void ShuffleTickList::clearMark(uint32_t slot)
{
    QRN_PLAYTREE_ASSERT(slot < m_DidTheseFiles.size(), "slot < m_DidTheseFiles.size()");
    if (m_DidTheseFiles[slot]) {
        m_DidTheseFiles[slot] = false;
        ++m_RemainingSlotCount;
    }
}

int32_t ShuffleTickList::pick()
{
    // Nothing left is an ordinary answer (an empty list), not a fault.
    if (m_RemainingSlotCount == 0) {
        return -1;
    }
    uint32_t r = m_Random->pick(m_RemainingSlotCount);
    // Walks to the clear slot number r. With slots 1 and 3 of 5 ticked, 3 are clear; r = 2 passes
    // slots 0 and 2 and returns 4.
    for (uint32_t slot = 0; slot < m_DidTheseFiles.size(); ++slot) {
        if (!m_DidTheseFiles[slot]) {
            if (r == 0) {
                return static_cast<int32_t>(slot);
            }
            --r;
        }
    }
    return -1;
}

void ShuffleTickList::reset()
{
    if (m_RemainingSlotCount == m_DidTheseFiles.size()) {
        return;
    }
    m_DidTheseFiles.assign(m_DidTheseFiles.size(), false);
    m_RemainingSlotCount = size();
}

void ShuffleTickList::resize(uint32_t n)
{
    m_DidTheseFiles.assign(n, false);
    m_RemainingSlotCount = n;
}

void ShuffleTickList::append(uint32_t n)
{
    m_DidTheseFiles.insert(m_DidTheseFiles.end(), n, false);
    m_RemainingSlotCount += n;
}

}}}
