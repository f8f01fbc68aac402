/*
 * Ties the two transfers of a call to the request that owns their bytes, and orders requests by
 * deadline.
 */
#include "persistence/client/PersRequest.h"

namespace qrn { namespace halden2 { namespace persistence { namespace client {

PersRequest::PersRequest(std::vector<uint8_t> request, uint32_t replyRoom, std::shared_ptr<PersThreadContext> context)
    : m_RequestData(std::move(request)), m_ReplyData(replyRoom), m_Context(std::move(context))
{
    // The transfers point into the two vectors, which must therefore not be resized afterwards.
    m_RequestTransfer.init(m_RequestData.data(), static_cast<uint32_t>(m_RequestData.size()));
    m_RequestTransfer.setOwner(this);
    m_ReplyTransfer.init(m_ReplyData.data(), replyRoom);
    m_ReplyTransfer.setOwner(this);
}

bool PersRequest::isDueBefore(const PersRequest& other) const
{
    if (m_NoDeadline) {
        return false;
    }
    // Deadline 0xFFFFFFFB comes before 5: the difference is 10.
    return other.m_NoDeadline || static_cast<int32_t>(other.m_Deadline - m_Deadline) > 0;
}

}}}}
