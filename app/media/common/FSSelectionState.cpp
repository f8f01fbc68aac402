#include "app/media/common/FSSelectionState.h"

#include <exception>

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "lib/media/playlist/Group.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::media::playlist::Group;

FSSelectionState::FSSelectionState(FSPlayer& owner)
    : FSBackgroundOperation(owner), m_Partition(nullptr), m_Recursive(false), m_Slot(0), m_State(StateNothing)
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

void FSSelectionState::cancel()
{
    if (m_State == StateChecking) {
        m_State = StateNothing;
    }
}

void FSSelectionState::reset()
{
    m_Partition = nullptr;
    m_Item.reset();
    m_Cursor.reset();
    m_Recursive = false;
    m_Slot = 0;
    m_State = StateNothing;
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
        m_Cursor.reset();
    }
}

void FSSelectionState::finishOperation(MessageQueue& messageSink)
{
    if (m_State != StateChecking) {
        return;
    }
    if (m_Cursor) {
        if (!cursorHoldsTracks()) {
            return;
        }
        m_State = StateFound;
        messageSink.post(Message{MSG_CHECKED, m_Slot, 0, 0});
    } else {
        m_State = StateNothing;
        messageSink.post(Message{MSG_CHECKED, m_Slot, 1, 0});
    }
}

}}}}
