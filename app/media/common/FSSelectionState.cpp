/*
 * Searches a folder for tracks with a cursor that performOperation moves by at most one folder per
 * step and finishOperation judges afterwards. setEntry starts the search at the folder itself. A
 * cursor resting on a folder with tracks ends it as found, a null cursor as nothing. Either way
 * postChecked tells the requesting slot and the slots collected in m_WaitingSlots.
 */
#include "app/media/common/FSSelectionState.h"

#include <exception>

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "lib/media/playlist/Group.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::media::playlist::Group;

FSSelectionState::FSSelectionState(FSPlayer& owner)
    : FSBackgroundOperation(owner), m_Partition(nullptr), m_Recursive(false), m_Slot(0), m_State(StateNothing),
      m_WaitingSlots(0)
{
}

void FSSelectionState::setEntry(FSPartitionContext* partition, Group* group, bool recursive, int slot)
{
    if (partition == m_Partition && group == m_Item.get() && recursive == m_Recursive && slot == m_Slot) {
        return;
    }
    m_Partition = partition;
    m_Item = group;
    m_Recursive = recursive;
    m_Slot = slot;
    m_State = StateChecking;
    m_Cursor = group;
}

void FSSelectionState::addWaitingSlot(int slot)
{
    if (slot >= 0 && slot < 32) {
        m_WaitingSlots |= 1u << slot;
    }
}

void FSSelectionState::cancel()
{
    if (m_State == StateChecking) {
        m_State = StateNothing;
    }
    m_WaitingSlots = 0;
}

void FSSelectionState::reset()
{
    m_Partition = nullptr;
    m_Item.reset();
    m_Cursor.reset();
    m_Recursive = false;
    m_Slot = 0;
    m_State = StateNothing;
    m_WaitingSlots = 0;
}

bool FSSelectionState::cursorHoldsTracks() const
{
    const Group* cursor = static_cast<const Group*>(m_Cursor.get());
    return cursor != nullptr && cursor->countChildren(Group::MaskTracks) > 0;
}

void FSSelectionState::performOperation()
{
    if (!m_Cursor || m_Partition == nullptr) {
        return;
    }
    qrn::media::playlist::TreeContext& context = m_Partition->getTreeContext();
    try {
        context.read(m_Cursor.get());
        if (cursorHoldsTracks()) {
            return;
        }
        m_Cursor = m_Recursive ? context.findNextGroup(static_cast<Group*>(m_Cursor.get()),
                                                      static_cast<Group*>(m_Item.get()))
                               : nullptr;
    } catch (const std::exception& e) {
        m_Owner.logLevel(4, "FSSelectionState: reading failed: %s", e.what());
        // A read error ends the whole search: the null cursor makes finishOperation report nothing
        // playable, even if folders further on were not looked at.
        m_Cursor.reset();
    }
}

void FSSelectionState::finishOperation(MessageQueue& messageSink)
{
    // A check cancelled before this point ends here without a message.
    if (m_State != StateChecking) {
        return;
    }
    if (m_Cursor) {
        // The cursor has moved on to a folder with no known tracks, so the check stays active for
        // another step.
        if (!cursorHoldsTracks()) {
            return;
        }
        m_State = StateFound;
        postChecked(messageSink, 0);
    } else {
        m_State = StateNothing;
        postChecked(messageSink, 1);
    }
}

void FSSelectionState::postChecked(MessageQueue& messageSink, int32_t result)
{
    messageSink.post(Message{MSG_CHECKED, m_Slot, result, 0});
    // The requesting slot already has its message: with m_Slot 2 and waiting slots 2 and 5 (0x24),
    // 0x20 remains and only slot 5 follows.
    const uint32_t others = m_WaitingSlots & ~(1u << m_Slot);
    m_WaitingSlots = 0;
    for (int slot = 0; slot < 32; ++slot) {
        if ((others & (1u << slot)) != 0) {
            messageSink.post(Message{MSG_CHECKED, slot, result, 0});
        }
    }
}

}}}}
