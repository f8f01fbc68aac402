/*
 * Picks the text shown for an entry; an untitled entry whose URI has no slash shows it whole.
 */
#include "app/media/network/PlaylistEntry.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

std::string PlaylistEntry::getDisplayTitle() const
{
    if (!m_Title.empty()) {
        return m_Title;
    }
    const size_t slash = m_Uri.rfind('/');
    return slash == std::string::npos ? m_Uri : m_Uri.substr(slash + 1);
}

}}}}
