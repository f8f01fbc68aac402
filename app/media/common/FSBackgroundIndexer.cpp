/*
 * Walks each added partition's tree by moving a cursor from group to group and reading the group
 * it reaches. An empty cursor marks a slot as done: performOperation may empty it, but only
 * finishOperation clears the slot's bit in m_ActiveMask, which isActive reads. Slots are served in
 * order, so the second waits until the first one's bit is gone.
 */
#include "app/media/common/FSBackgroundIndexer.h"

#include <exception>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "common/errors/Assert.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::media::playlist::Group;

FSBackgroundIndexer::FSBackgroundIndexer(FSPlayer& owner)
    : FSBackgroundOperation(owner), m_ActiveMask(0), m_NumSlots(0), m_CancelRequest(false)
{
}

void FSBackgroundIndexer::addPartition(FSPartitionContext* partition)
{
    // A finished slot is not reused; only clearSlots makes room again, so a third partition before
    // that is fatal.
    QRN_ASSERT_FATAL(m_NumSlots < SLOTS);
    Slot& slot = m_Slots[m_NumSlots];
    slot.partition = partition;
    slot.cursor = partition->getRoot();
    m_ActiveMask |= 1u << m_NumSlots;
    ++m_NumSlots;
}

void FSBackgroundIndexer::performOperation()
{
    for (uint32_t i = 0; i < m_NumSlots; ++i) {
        if ((m_ActiveMask & (1u << i)) == 0) {
            continue;
        }
        Slot& slot = m_Slots[i];
        if (slot.cursor) {
            qrn::media::playlist::TreeContext& context = slot.partition->getTreeContext();
            try {
                Group* next = context.findNextGroup(static_cast<Group*>(slot.cursor.get()), slot.partition->getRoot());
                context.read(next);
                slot.cursor = next;
            } catch (const std::exception& e) {
                m_Owner.logLevel(4, "FSBackgroundIndexer: step failed: %s", e.what());
                // A failure ends this slot's walk, so the same folder is not tried again and the
                // next slot gets its turn.
                slot.cursor.reset();
            }
        }
        return;
    }
}

void FSBackgroundIndexer::finishOperation(MessageQueue&)
{
    for (uint32_t i = 0; i < m_NumSlots; ++i) {
        if (!m_Slots[i].cursor) {
            m_ActiveMask &= ~(1u << i);
        }
    }
    // The slots are dropped here and not in cancel, because the worker's step may still be using
    // them.
    if (m_CancelRequest) {
        m_CancelRequest = false;
        clearSlots();
    }
}

bool FSBackgroundIndexer::cancel()
{
    // Without work no request is stored, as it would otherwise drop partitions added later.
    if (!isActive()) {
        return false;
    }
    m_CancelRequest = true;
    return true;
}

void FSBackgroundIndexer::clearSlots()
{
    for (Slot& slot : m_Slots) {
        slot.cursor.reset();
        slot.partition = nullptr;
    }
    m_NumSlots = 0;
    m_ActiveMask = 0;
    m_CancelRequest = false;
}

}}}}
