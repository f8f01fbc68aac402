/*
 * Turns items into id chains and back. The index counts visible children, so it shifts when an
 * earlier sibling is added or removed. Resolving finds the group by its ids, has the context read
 * it and then picks the child. toVector and fromVector need the same base, since the first leaves
 * out the ids that the second puts back.
 */
#include "lib/media/playlist/ItemPath.h"

#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/Group.h"
#include "lib/media/playlist/TreeContext.h"

namespace qrn { namespace media { namespace playlist {

namespace {

// Appends the ids of the group and its ancestors up to the first id 0.
void appendIdChain(const Group* group, std::vector<uint32_t>& ids)
{
    for (const Group* g = group; g != nullptr && g->getId() != 0; g = g->getParent()) {
        ids.push_back(g->getId());
    }
}

}

void ItemPath::setIdsFrom(const Group* group)
{
    m_GroupIds.clear();
    appendIdChain(group, m_GroupIds);
}

void ItemPath::assign(const ChildRef& ref)
{
    setIdsFrom(ref.getGroup());
    m_Index = ref.getGroup() != nullptr ? ref.getIndex() : -1;
}

void ItemPath::assign(const Item* item)
{
    Group* parent = item != nullptr ? item->getParent() : nullptr;
    if (parent == nullptr) {
        clear();
        return;
    }
    setIdsFrom(parent);
    m_Index = parent->indexOf(Group::MaskVisible, item);
}

ChildRef ItemPath::toChildRef(TreeContext& context) const
{
    if (m_Index < 0) {
        return ChildRef();
    }
    std::vector<uint32_t> ids = m_GroupIds;
    Group* group = context.findGroupByIdPath(context.getRoot(), ids);
    if (group == nullptr) {
        return ChildRef();
    }
    // The group may have been unloaded since the path was taken, so it is read before its visible
    // children are counted.
    context.read(group);
    Item* child = group->getNthChild(Group::MaskVisible, static_cast<uint32_t>(m_Index));
    if (child == nullptr) {
        return ChildRef();
    }
    return ChildRef(group, child);
}

Item* ItemPath::toItem(TreeContext& context) const
{
    return toChildRef(context).getChild();
}

std::vector<int32_t> ItemPath::toVector(const Group* base) const
{
    std::vector<int32_t> values;
    values.push_back(m_Index);
    size_t count = m_GroupIds.size();
    if (base != nullptr && base->getId() != 0 && !m_GroupIds.empty()) {
        count = 0;
        // Example: ids {7, 4, 2}, index 3 and a base with id 4 match at k = 1 and store {3, 7};
        // fromVector then appends the base's chain 4, 2. k stops at 1, so a base that is the
        // parent itself, or is not in the chain, leaves the index alone. The test for empty ids
        // above keeps size() - 1 from wrapping.
        for (size_t k = m_GroupIds.size() - 1; k >= 1; --k) {
            if (m_GroupIds[k] == base->getId()) {
                count = k;
                break;
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        values.push_back(static_cast<int32_t>(m_GroupIds[i]));
    }
    return values;
}

void ItemPath::fromVector(const std::vector<int32_t>& values, const Group* base)
{
    clear();
    if (values.empty()) {
        return;
    }
    m_Index = values[0];
    for (size_t i = 1; i < values.size(); ++i) {
        m_GroupIds.push_back(static_cast<uint32_t>(values[i]));
    }
    appendIdChain(base, m_GroupIds);
}

}}}
