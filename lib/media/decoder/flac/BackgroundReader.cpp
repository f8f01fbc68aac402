/*
 * Keeps a window of file pages filled ahead of one consumer. process() loads one page per call and
 * getBuffer() and release() take bytes out at the read position. The pages, the read position and
 * the pending seek target are shared by both sides and change under the mutex, which process()
 * gives up only while a page is being read. A seek outside the buffered bytes is therefore made
 * directly when no read can be on its way, and otherwise left as a target for the worker. post()
 * and collect() bracket the time the worker holds the reader.
 */
#include "lib/media/decoder/flac/BackgroundReader.h"

#include <chrono>
#include <exception>
#include <thread>

#include "common/dispatch/TransmissionController.h"
#include "common/system/Mutex.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/QualitySignal.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace decoder { namespace flac {

using qrn::common::system::MutexGuard;
using qrn::common::system::MutexRelease;

namespace {

const uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

// Turns an exception from getSize() into known = false and size 0, so the constructor does not
// throw for it.
int64_t sizeOf(qrn::media::demux::Reader* file, bool* known)
{
    try {
        *known = true;
        return file->getSize();
    } catch (const std::exception&) {
        *known = false;
        return 0;
    }
}

} // namespace

BackgroundReader::BackgroundReader(qrn::media::demux::Reader* file, const PageBufferDescription& buffer)
    : m_FileSize(0),
      m_HasSize(false),
      m_Pages(file, &m_ReadJob, buffer),
      m_SeekTarget(-1),
      m_ReadPosition(0),
      m_Capacity(0),
      m_WithWorker(false)
{
    const int64_t size = sizeOf(file, &m_HasSize);
    // A negative size counts as empty here, although m_HasSize stays true.
    m_FileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    m_Capacity = m_Pages.getPageSize() * m_Pages.getPageCount();
    m_Pages.setStream(0, static_cast<int64_t>(m_FileSize));
}

BackgroundReader::~BackgroundReader() = default;

uint64_t BackgroundReader::getReadPosition()
{
    MutexGuard guard(getMutex());
    return m_ReadPosition;
}

uint32_t BackgroundReader::getBufferedBytes()
{
    MutexGuard guard(getMutex());
    return m_Pages.getContiguousDataSize();
}

uint32_t BackgroundReader::getBufferFill()
{
    MutexGuard guard(getMutex());
    return getFillLevel();
}

bool BackgroundReader::waitBuffered(uint32_t n)
{
    if (n >= m_Capacity)
        return false;
    for (;;) {
        {
            MutexGuard guard(getMutex());
            if (m_Pages.getContiguousDataSize() >= n)
                return true;
            if (isFinished())
                return false;
        }
        // Nothing more can be produced or awaited, so whatever has arrived by now decides the
        // answer.
        if (!processOrWait())
            return getBufferedBytes() >= n;
    }
}

bool BackgroundReader::getBuffer(const uint8_t** data, uint32_t* length)
{
    {
        MutexGuard guard(getMutex());
        if (m_Pages.getContiguousData(data, length) > 0)
            return true;
    }
    processOrWait();
    MutexGuard guard(getMutex());
    return m_Pages.getContiguousData(data, length) > 0;
}

void BackgroundReader::release(uint32_t n)
{
    MutexGuard guard(getMutex());
    releaseLocked(n);
}

// The mutex must already be held. Pages and read position move together, because isFinished() adds
// the two.
void BackgroundReader::releaseLocked(uint32_t n)
{
    m_Pages.consume(n);
    m_ReadPosition += n;
}

bool BackgroundReader::seekTo(int64_t offset)
{
    {
        MutexGuard guard(getMutex());
        if (offset < 0 || static_cast<uint64_t>(offset) > m_FileSize)
            return false;
        const int64_t ahead = offset - static_cast<int64_t>(m_ReadPosition);
        // At least one byte must stay buffered for the short way. At position 1000 with 500 bytes
        // buffered, offset 1499 releases 499 bytes, while 1500 is read afresh.
        if (ahead > 0 && ahead < static_cast<int64_t>(m_Pages.getContiguousDataSize())) {
            releaseLocked(static_cast<uint32_t>(ahead));
            if (!isSynchronous())
                wakeWorker();
            return true;
        }
        if (isSynchronous() || !isRunning()) {
            reposition(static_cast<uint64_t>(offset));
            return true;
        }
        // The worker may be reading into a page: it moves itself.
        m_SeekTarget = offset;
        wakeWorker();
    }
    for (;;) {
        {
            MutexGuard guard(getMutex());
            // reposition() sets the target back to -1, which tells this loop that the worker has
            // made the move.
            if (m_SeekTarget < 0)
                return true;
            if (!isRunning() || isRunningPaused()) {
                // It stopped or paused without taking the target: no read
                // is on its way, so the move is made here.
                reposition(static_cast<uint64_t>(offset));
                return true;
            }
        }
        // False while the worker leaves its step after an end state.
        if (!processOrWait())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// With the mutex held; no read may be on its way.
void BackgroundReader::reposition(uint64_t offset)
{
    m_SeekTarget = -1;
    m_Pages.reset();
    m_ReadJob = RunnableReader();
    // The page reader gets only the rest of the file: offset 3000 in a file of 10000 bytes leaves
    // 7000 to read.
    m_Pages.setStream(static_cast<int64_t>(offset), static_cast<int64_t>(m_FileSize - offset));
    m_ReadPosition = offset;
    resetProcessState();
}

bool BackgroundReader::canProduce()
{
    MutexGuard guard(getMutex());
    return canContinue() && canProcess();
}

void BackgroundReader::post(Decoder* decoder)
{
    postWorker(decoder);
    m_WithWorker = true;
}

void BackgroundReader::collect(Decoder* decoder)
{
    // Returns at once when the reader was never posted or is already back.
    while (m_WithWorker) {
        if (decoder->workerCheck() == this) {
            m_WithWorker = false;
            break;
        }
        qrn::common::dispatch::TransmissionController::waitForTransmission(WAIT_FOREVER);
    }
}

bool BackgroundReader::isFinished()
{
    // A pending target outweighs the pages, which the move will discard. Without this a fully read
    // file would count as finished and a seek backwards would not restart it.
    if (m_SeekTarget >= 0)
        return static_cast<uint64_t>(m_SeekTarget) >= m_FileSize;
    return m_ReadPosition + m_Pages.getContiguousDataSize() >= m_FileSize;
}

uint32_t BackgroundReader::getFillLevel()
{
    // The product is formed in 64 bits so that large buffers do not overflow: 30000 of 40000 bytes
    // give 75. A capacity of zero counts as full.
    return m_Capacity == 0 ? 100 : static_cast<uint32_t>(uint64_t(m_Pages.getContiguousDataSize()) * 100 / m_Capacity);
}

bool BackgroundReader::canProcess()
{
    // Full pages must not hold up a seek, since reposition() empties them.
    return m_SeekTarget >= 0 || hasFreePage();
}

// Runs with the mutex held and returns with it held.
int32_t BackgroundReader::process()
{
    if (m_SeekTarget >= 0) {
        reposition(static_cast<uint64_t>(m_SeekTarget));
        if (!hasFreePage())
            return ps_End;
    }
    if (!m_Pages.takeReadRequest())
        return ps_End;
    {
        // The job reads into a requested page, which nobody else touches.
        MutexRelease unlocked(getMutex());
        m_ReadJob.run();
    }
    // A short read counts as failed too, even if the job itself reports success.
    const bool good = m_ReadJob.succeeded() && m_ReadJob.getBytesDone() == m_ReadJob.getSize();
    // The page reader is told of the completion before the result is judged, so a failed read does
    // not stay outstanding.
    m_Pages.onReadComplete();
    if (!good) {
        logLevel(4, "BackgroundReader: read failed");
        return ps_ReadFailed;
    }
    QualitySignal* quality = getQualitySignal();
    if (isConsumerWaiting() && quality != nullptr && quality->isLimitExceeded())
        return ps_Kept;
    return ps_Produced;
}

}}}}
