/*
 * Compares folder chains by position and names the container they end in.
 */
#include "app/media/network/BrowserPath.h"

#include <algorithm>

namespace qrn { namespace halden2 { namespace media { namespace network {

std::string BrowserPath::getCurrentContainerId() const
{
    return m_Items.empty() ? std::string("0") : m_Items.back().id;
}

bool BrowserPath::operator==(const BrowserPath& other) const
{
    if (m_Items.size() != other.m_Items.size())
        return false;
    for (size_t n = 0; n < m_Items.size(); ++n) {
        // Ids and titles play no part, so paths with equal indexes match even where their ids
        // differ.
        if (m_Items[n].index != other.m_Items[n].index)
            return false;
    }
    return true;
}

void BrowserPath::forgetIndexes()
{
    for (PathItem& item : m_Items) {
        // Without an id the index must stay, or an item known by position only would be lost.
        if ((item.m_Availability & HaveId) != 0)
            item.m_Availability &= ~HaveIndex;
    }
}

void BrowserPath::reverse()
{
    std::reverse(m_Items.begin(), m_Items.end());
}

}}}}
