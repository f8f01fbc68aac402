/*
 * Answers a request from a string held in memory, handing out the head first, then the requested
 * part of the body, then an empty view.
 */
#include "lib/media/upnp/http/StringInstance.h"

#include <algorithm>

namespace qrn { namespace media { namespace upnp { namespace http {

StringInstance::StringInstance(const Request& request, const std::string& contentType, const std::string& body)
    : m_ContentType(contentType), m_Body(body), m_Head(request, body.size()), m_HeadSent(false), m_BodySent(false)
{
}

ConstCharView StringInstance::getResponseData()
{
    if (!m_HeadSent) {
        m_Head.addHeader("Content-Type", m_ContentType);
        m_HeadText = m_Head.getText();
        m_HeadSent = true;
        if (!m_HeadText.empty()) {
            return ConstCharView(m_HeadText.data(), static_cast<uint32_t>(m_HeadText.size()));
        }
    }
    if (!m_BodySent) {
        m_BodySent = true;
        // Both bounds are clamped to the body: with 100 bytes, offset 90 and length 50, start is
        // 90 and count 10.
        uint64_t start = std::min<uint64_t>(m_Head.getOffset(), m_Body.size());
        uint64_t count = std::min<uint64_t>(m_Head.getLength(), m_Body.size() - start);
        if (count != 0) {
            return ConstCharView(m_Body.data() + start, static_cast<uint32_t>(count));
        }
    }
    return ConstCharView();
}

}}}}
