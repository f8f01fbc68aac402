/*
 * Builds the record for one entry ahead of time, so that a later question for the same id is
 * answered from memory. request() arms it, the operation steps gather the data and store the
 * record, and doesHaveTagReady() followed by copyTag() hands it out once. A detail level of -1
 * means that no request is pending, and a record is ready only in that state.
 */
#include "app/media/common/FSBackgroundTagUpdateInformation.h"

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "common/errors/Assert.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

using qrn::common::ipc::RpcBuffer;

namespace {

// Text limits tried in turn until the record fits the reply.
const uint32_t TEXT_LIMITS[] = {UINT32_MAX, 1024, 512, 256, 128, 64, 32, 16, 0};

}

FSBackgroundTagUpdateInformation::FSBackgroundTagUpdateInformation(FSPlayer& owner)
    : FSBackgroundOperation(owner), m_RequestedDetailLevel(-1), m_PartitionContext(nullptr), m_Control(nullptr),
      m_Reply(m_ReplyBytes, REPLY_SIZE), m_EntryId(0), m_HasTagReady(false)
{
}

void FSBackgroundTagUpdateInformation::clear()
{
    m_RequestedDetailLevel = -1;
    m_PartitionContext = nullptr;
    m_Control = nullptr;
    m_EntryId = 0;
    m_Reply.init(m_ReplyBytes, REPLY_SIZE);
    m_HasTagReady = false;
}

void FSBackgroundTagUpdateInformation::request(EntryId id, int32_t detailLevel)
{
    // A pending request wins over a later one, even for another id. A stored record does not block
    // a new request: clear() drops it.
    if (detailLevel < 0 || m_RequestedDetailLevel != -1) {
        return;
    }
    clear();
    m_RequestedDetailLevel = detailLevel;
    m_EntryId = id;
}

bool FSBackgroundTagUpdateInformation::doesHaveTagReady(EntryId id)
{
    if (!m_HasTagReady) {
        return false;
    }
    QRN_ASSERT_FATAL(m_RequestedDetailLevel == -1);
    if (id == m_EntryId) {
        return true;
    }
    // The stored record belongs to another entry, so it is dropped rather than kept for a later
    // match.
    clear();
    return false;
}

void FSBackgroundTagUpdateInformation::copyTag(RpcBuffer& reply)
{
    QRN_ASSERT_FATAL(m_HasTagReady);
    reply.storeBlob(m_ReplyBytes, m_Reply.getSize());
    clear();
}

bool FSBackgroundTagUpdateInformation::isActive()
{
    return m_RequestedDetailLevel != -1 && m_Owner.isPlayingStarted();
}

void FSBackgroundTagUpdateInformation::prepareOperation(FSPartitionContext* partition, DecoderControl* control)
{
    QRN_ASSERT_FATAL(partition);
    QRN_ASSERT_FATAL(control);
    m_PartitionContext = partition;
    m_Control = control;
    m_Reply.init(m_ReplyBytes, REPLY_SIZE);
    m_HasTagReady = false;
    m_PartitionContext->readTagFromDecoder(*m_Control);
}

void FSBackgroundTagUpdateInformation::performOperation()
{
    QRN_ASSERT_FATAL(m_PartitionContext);
    m_PartitionContext->exportFileMetadataIds();
}

void FSBackgroundTagUpdateInformation::finishOperation(MessageQueue& messageSink)
{
    QRN_ASSERT_FATAL(m_PartitionContext);
    QRN_ASSERT_FATAL(m_Control);
    // The record is rebuilt whole for each limit and the first that fits is kept: 3000 bytes with
    // full texts lead to a try at 1024, then 512.
    for (uint32_t limit : TEXT_LIMITS) {
        RpcBuffer record;
        m_PartitionContext->writeCurrentEntry(record, m_RequestedDetailLevel, limit);
        if (record.getSize() <= REPLY_SIZE) {
            m_Reply.init(m_ReplyBytes, REPLY_SIZE);
            m_Reply.storeBlob(record.getData(), record.getSize());
            break;
        }
    }
    m_HasTagReady = true;
    messageSink.post(Message{MSG_TAG_CHANGED, static_cast<int32_t>(m_PartitionContext->getIndex()), 0, 0});
    // Cleared last, because the record needs the level and the message needs the partition's
    // index.
    m_Control = nullptr;
    m_PartitionContext = nullptr;
    m_RequestedDetailLevel = -1;
}

}}}}
