/*
 * Moves owned objects out of a list or between lists.
 */
#include "app/media/network/DidlObject.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

std::unique_ptr<DidlObject> DidlObjectList::take(size_t index)
{
    // The index must be below size(); the pointer is moved out first because erase destroys the
    // slot.
    std::unique_ptr<DidlObject> object = std::move(m_Objects[index]);
    m_Objects.erase(m_Objects.begin() + static_cast<std::ptrdiff_t>(index));
    return object;
}

void DidlObjectList::truncate(size_t count)
{
    if (m_Objects.size() > count) {
        m_Objects.resize(count);
    }
}

void DidlObjectList::moveTo(DidlObjectList& to, size_t first, size_t count)
{
    // Comparing n - first avoids the overflow that first + count could have.
    for (size_t n = first; n < m_Objects.size() && n - first < count; ++n) {
        to.m_Objects.push_back(std::move(m_Objects[n]));
    }
    // Objects outside the moved range are destroyed here.
    m_Objects.clear();
}

}}}}
