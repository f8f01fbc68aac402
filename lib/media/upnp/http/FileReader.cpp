/*
 * Gives blocking, seekable reads over one running HTTP response that fills a read-ahead buffer.
 * The client thread appends the pieces, while the reading thread copies them to the caller's
 * memory and opens a new response when the running one will not deliver the wanted position. Both
 * sides share their state under m_Mutex, and the semaphore wakes a waiting reader. Calls into the
 * client are made with the mutex released, since its thread takes the same mutex in the callbacks.
 * A read is begun with startRead and completed with waitForReadData.
 */
#include "lib/media/upnp/http/FileReader.h"

#include <algorithm>
#include <cstring>

#include "common/errors/Error.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/demux/IOError.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/http/JobHandler.h"
#include "lib/media/upnp/http/Response.h"

namespace qrn { namespace media { namespace upnp { namespace http {

using qrn::common::system::MutexGuard;
using qrn::media::common::Loggable;

namespace {

// Room beyond the read-ahead size for the pieces that arrive while the
// client has not yet seen that the buffer is full.
const size_t kBufferSlack = 256 * 1024;

}

FileReader::FileReader(JobHandler* client, const std::string& url, qrn::media::demux::ReadAbort* abort)
    : m_Client(client), m_Semaphore(0), m_Size(0), m_SizeKnown(false), m_RangesSupported(false), m_OpenEnded(false),
      m_HeadReceived(false), m_Stopping(false), m_Aborted(false), m_AbortSource(abort), m_Requests(0), m_JobsInFlight(0),
      m_StreamJob(nullptr), m_StreamJobId(0), m_StreamNext(0),
      m_DiscardUntil(0), m_StreamToEnd(false), m_StreamEndedClean(false), m_Paused(false), m_Waiting(false),
      m_BufferOffset(0), m_BufferLength(0), m_BufferPosition(0), m_ReadPoint(0), m_Destination(nullptr), m_Requested(0), m_Filled(0),
      m_Position(0)
{
    URL parsed(url);
    m_Path = parsed.getPath();
    if (!m_Server.parse(parsed.getHostAndPort())) {
        throw qrn::common::errors::Error("cannot parse address");
    }
    if (m_AbortSource != nullptr && !m_AbortSource->attach(this)) {
        throw qrn::media::demux::IOError("HttpReader: read aborted");
    }
    m_Buffer.resize(ReadAheadSize + kBufferSlack);
    // The first response is opened from the start of the file before anyone reads; its head tells
    // the size and whether ranges work.
    openStream(0, 0);
    waitForHead();
    bool aborted = false;
    {
        MutexGuard guard(m_Mutex);
        aborted = m_Aborted;
    }
    if (aborted) {
        // The abort cancelled the response; no job may touch this object
        // once the construction has failed.
        waitForJobs();
        if (m_AbortSource != nullptr) {
            m_AbortSource->detach(this);
        }
        throw qrn::media::demux::IOError("HttpReader: read aborted");
    }
    MutexGuard guard(m_Mutex);
    // Without a known size, the file is read until the response ends. If the first request failed,
    // for example with a 404, this stays false too, and isAtEnd then reports the end at every
    // position.
    m_OpenEnded = !m_SizeKnown && (m_HeadReceived || m_StreamEndedClean);
}

FileReader::~FileReader()
{
    // From here on no abort reaches this object.
    if (m_AbortSource != nullptr) {
        m_AbortSource->detach(this);
    }
    uint32_t id = 0;
    {
        MutexGuard guard(m_Mutex);
        // From here on handleData drops what still arrives, but the final callbacks keep counting
        // the jobs down.
        m_Stopping = true;
        id = m_StreamJob != nullptr ? m_StreamJobId : 0;
    }
    if (id != 0) {
        m_Client->cancelJob(id);
    }
    waitForJobs();
    // The client thread signals under the mutex; once it is free here, the
    // last signal has returned and nothing touches this object any more.
    MutexGuard guard(m_Mutex);
}

// Waits for replaced jobs as well as the current one, since all of them hold a pointer to this
// object as their listener.
void FileReader::waitForJobs()
{
    for (;;) {
        {
            MutexGuard guard(m_Mutex);
            if (m_JobsInFlight == 0) {
                return;
            }
            // Set in the same locked section as the check: a signal that comes between the unlock
            // and down() stays counted in the semaphore and is not lost.
            m_Waiting = true;
        }
        m_Semaphore.down();
    }
}

void FileReader::waitForHead()
{
    for (;;) {
        {
            MutexGuard guard(m_Mutex);
            // A job that ended without a success head also stops the wait, as after a refused
            // connection or a redirect.
            if (m_HeadReceived || m_StreamJob == nullptr || m_Aborted) {
                return;
            }
            m_Waiting = true;
        }
        m_Semaphore.down();
    }
}

void FileReader::noteAnswer()
{
    if (m_AbortSource != nullptr) {
        m_AbortSource->noteAnswer();
    }
}

// To be called with the mutex held. It raises the semaphore once per announced wait, so pieces
// that arrive while nobody waits do not pile up counts that would wake later waits for nothing.
void FileReader::signal()
{
    if (m_Waiting) {
        m_Waiting = false;
        m_Semaphore.up();
    }
}

int64_t FileReader::getSize()
{
    MutexGuard guard(m_Mutex);
    // 0 while the size is unknown.
    return static_cast<int64_t>(m_Size);
}

// Takes effect once and for good: the flag is not cleared again, so later waits throw and no new
// response is opened by a read.
void FileReader::abort()
{
    uint32_t id = 0;
    {
        MutexGuard guard(m_Mutex);
        if (m_Aborted) {
            return;
        }
        m_Aborted = true;
        // A response still being posted is cancelled by openStream.
        id = m_StreamJob != nullptr ? m_StreamJobId : 0;
        signal();
    }
    if (id != 0) {
        m_Client->cancelJob(id);
    }
}

uint32_t FileReader::getRequestCount()
{
    MutexGuard guard(m_Mutex);
    return m_Requests;
}

bool FileReader::describe(qrn::media::demux::LocatorBuilder& builder)
{
    builder.reset("");
    return true;
}

// Replaces the running response with one that starts at `position`; a length of 0 means up to the
// end of the file.
void FileReader::openStream(uint64_t position, uint64_t length)
{
    FileJob* job = new FileJob(m_Server, m_Path, this);
    if (length != 0) {
        job->setRange(position, length);
    } else {
        job->setOpenRange(position);
    }
    uint32_t replaced = 0;
    {
        MutexGuard guard(m_Mutex);
        replaced = m_StreamJob != nullptr ? m_StreamJobId : 0;
        // The new job is entered before it is posted, because its callbacks may run before
        // postNewJob returns. The callbacks compare their job with this pointer, which is how a
        // replaced job's data is told apart.
        m_StreamJob = job;
        m_StreamJobId = 0;
        m_StreamNext = position;
        m_DiscardUntil = position;
        m_StreamToEnd = length == 0;
        m_StreamEndedClean = false;
        m_HeadReceived = false;
        m_Paused = false;
        m_BufferOffset = 0;
        m_BufferLength = 0;
        m_BufferPosition = position;
        // Counted before posting, so that waitForJobs cannot see zero while the client holds the
        // job.
        ++m_JobsInFlight;
        ++m_Requests;
    }
    // The replaced response's last bytes and its end are ignored.
    if (replaced != 0) {
        m_Client->cancelJob(replaced);
    }
    uint32_t id = m_Client->postNewJob(job);
    bool cancel = false;
    {
        MutexGuard guard(m_Mutex);
        // The job may have finished already; its id is then of no use and is not stored.
        if (m_StreamJob == job) {
            m_StreamJobId = id;
            // An abort that came while the job was being posted.
            cancel = m_Aborted;
        }
    }
    if (cancel) {
        m_Client->cancelJob(id);
    }
}

bool FileReader::isAtEnd(uint64_t position) const
{
    if (m_SizeKnown) {
        return position >= m_Size;
    }
    if (!m_OpenEnded) {
        return true;
    }
    // With an unknown size, only a response that ran to its end without failure proves where the
    // file stops. If it stopped at 5000, then 5000 is the end and 4999 is not.
    return m_StreamJob == nullptr && m_StreamToEnd && m_StreamEndedClean && position >= m_StreamNext;
}

// The buffered bytes that the reads have not passed yet. With 1000 bytes buffered from position
// 1000 and the read point at 1300, it is 700. A read point before the buffer leaves all of it
// ahead.
size_t FileReader::aheadOfReads() const
{
    if (m_ReadPoint <= m_BufferPosition) {
        return m_BufferLength;
    }
    uint64_t passed = m_ReadPoint - m_BufferPosition;
    return passed >= m_BufferLength ? 0 : m_BufferLength - static_cast<size_t>(passed);
}

void FileReader::dropBuffer()
{
    m_BufferOffset = 0;
    m_BufferLength = 0;
    // The empty buffer is placed where the response's next byte will land.
    m_BufferPosition = m_StreamNext;
}

// Copies what the buffer holds for the current read and tells whether more is still to come, not
// whether anything was copied. For 100 bytes wanted at 500 and a buffer covering 480 to 539, it
// copies 40 and returns true if the running response will deliver position 540. The mutex must be
// held.
bool FileReader::transfer()
{
    if (m_Destination == nullptr || m_Filled >= m_Requested) {
        return false;
    }
    uint64_t wanted = m_Position + m_Filled;
    if (m_BufferLength != 0 && wanted >= m_BufferPosition && wanted < m_BufferPosition + m_BufferLength) {
        size_t skip = static_cast<size_t>(wanted - m_BufferPosition);
        size_t n = std::min(m_BufferLength - skip, static_cast<size_t>(m_Requested - m_Filled));
        memcpy(m_Destination + m_Filled, &m_Buffer[m_BufferOffset + skip], n);
        m_Filled += static_cast<uint32_t>(n);
        // Only the read point moves. The copied bytes stay in the buffer until their room is
        // needed, so a short step back can be served without a new request.
        m_ReadPoint = wanted + n;
    }
    return m_Filled < m_Requested && willArrive(m_Position + m_Filled);
}

// Bytes the response has already passed do not come again. A position further ahead counts only
// when the bytes before it are to be discarded: with the response at 1000, a read at 5000 needs a
// new request unless m_DiscardUntil reaches 5000.
bool FileReader::willArrive(uint64_t position) const
{
    if (m_StreamJob == nullptr || isAtEnd(position) || position < m_StreamNext) {
        return false;
    }
    return position == m_StreamNext || m_DiscardUntil >= position;
}

// Once the caller has taken half of a full buffer, the client is woken to
// read the connection again.
void FileReader::resumeIfDrained(bool& resume)
{
    // The distance between the full mark and half of it keeps small reads from waking the client
    // each time. The caller acts on `resume` after releasing the mutex.
    if (m_Paused && aheadOfReads() < ReadAheadSize / 2) {
        m_Paused = false;
        resume = true;
    }
}

void FileReader::startRead(int64_t position, qrn::media::demux::ByteBuffer& buffer)
{
    bool resume = false;
    bool open = false;
    uint64_t openAt = 0;
    {
        MutexGuard guard(m_Mutex);
        // Forgets the previous read, finished or not. If the checks below return early,
        // m_Requested stays 0 and waitForReadData returns 0 bytes instead of treating the read as
        // failed.
        m_Destination = nullptr;
        m_Requested = 0;
        m_Filled = 0;
        m_Position = position < 0 ? 0 : static_cast<uint64_t>(position);
        m_ReadPoint = m_Position;
        if (position < 0 || buffer.isEmpty() || isAtEnd(m_Position)) {
            return;
        }
        // The read is cut at the end of the file: at position 900 of 1000, a buffer of 200 asks
        // for 100.
        uint64_t available = m_SizeKnown ? m_Size - m_Position : UINT64_MAX;
        uint32_t n = available < buffer.getSize() ? static_cast<uint32_t>(available) : buffer.getSize();
        m_Destination = buffer.split(n).getData();
        m_Requested = n;
        bool held = m_BufferLength != 0 && m_Position >= m_BufferPosition
            && m_Position < m_BufferPosition + m_BufferLength;
        if (!held) {
            dropBuffer();
            // Without ranges the running answer is read on to a later
            // position; asking again would send the file from the start.
            if (m_StreamJob != nullptr && !m_RangesSupported && m_Position > m_StreamNext) {
                m_DiscardUntil = m_Position;
            }
        }
        bool more = transfer();
        resumeIfDrained(resume);
        // What the buffer supplied is not requested again; a new response starts at the first byte
        // still lacking.
        openAt = m_Position + m_Filled;
        open = !more && m_Filled < m_Requested && !isAtEnd(openAt) && !m_Aborted;
    }
    if (resume) {
        m_Client->resumeJobs();
    }
    if (open) {
        openStream(openAt, 0);
    }
}

// Returns the bytes copied since startRead, once there are at least `minimum` or no more will
// come. The result can therefore be short at the end of the file or after a broken response.
uint32_t FileReader::waitForReadData(uint32_t minimum)
{
    uint32_t n = 0;
    for (;;) {
        bool resume = false;
        bool more;
        {
            MutexGuard guard(m_Mutex);
            more = !m_Aborted && transfer();
            resumeIfDrained(resume);
            n = m_Filled;
            m_Waiting = more && n < minimum;
        }
        if (resume) {
            m_Client->resumeJobs();
        }
        if (!more || n >= minimum) {
            break;
        }
        m_Semaphore.down();
    }
    {
        MutexGuard guard(m_Mutex);
        m_Waiting = false;
        // An abort takes precedence over bytes already copied.
        if (m_Aborted) {
            throw qrn::media::demux::IOError("HttpReader: read aborted");
        }
        // Only a read that got nothing before the end of the file fails. After a partial one, the
        // next startRead requests the rest.
        if (n == 0 && m_Requested != 0 && !isAtEnd(m_Position)) {
            throw qrn::media::demux::IOError("HttpReader::waitForReadData: got no data and no end of file yet");
        }
    }
    noteAnswer();
    return n;
}

// Takes over what has arrived without waiting; the count is the total since startRead, not the
// gain of this call.
uint32_t FileReader::getValidBytes()
{
    bool resume = false;
    uint32_t n;
    {
        MutexGuard guard(m_Mutex);
        transfer();
        resumeIfDrained(resume);
        n = m_Filled;
    }
    if (resume) {
        m_Client->resumeJobs();
    }
    return n;
}

bool FileReader::isReading()
{
    MutexGuard guard(m_Mutex);
    // Asking also copies the bytes that have arrived, as a side effect of transfer.
    return transfer();
}

// Runs on the client thread and writes only to the read-ahead buffer; the caller's memory is
// filled by the reading side.
void FileReader::handleData(FileJob* job, uint64_t offset, ConstCharView data)
{
    MutexGuard guard(m_Mutex);
    uint64_t end = offset + data.getSize();
    if (job != m_StreamJob || m_Stopping || end <= m_StreamNext) {
        return;
    }
    if (offset > m_StreamNext) {
        // A gap (the server moved the range): the buffer restarts here.
        m_StreamNext = offset;
        dropBuffer();
    }
    // Bytes before the discard mark count as received but are not stored. With the mark at 1500, a
    // piece of 200 bytes from 1400 has its first 100 skipped and the other 100 kept.
    uint64_t from = std::max(m_StreamNext, m_DiscardUntil);
    m_StreamNext = end;
    if (from >= end) {
        dropBuffer();
        return;
    }
    size_t skip = static_cast<size_t>(from - offset);
    size_t n = static_cast<size_t>(end - from);
    if (m_BufferLength == 0) {
        m_BufferOffset = 0;
        m_BufferPosition = from;
    }
    if (m_BufferOffset + m_BufferLength + n > m_Buffer.size()) {
        // Room is made from the bytes the reads have passed.
        size_t passed = m_BufferLength - aheadOfReads();
        m_BufferOffset += passed;
        m_BufferLength -= passed;
        m_BufferPosition += passed;
        // The source and the destination can overlap, which memcpy does not allow.
        memmove(&m_Buffer[0], &m_Buffer[m_BufferOffset], m_BufferLength);
        m_BufferOffset = 0;
        if (m_BufferLength + n > m_Buffer.size()) {
            // Only after a broken connection, whose last bytes the client
            // reads even while the job is paused.
            m_Buffer.resize(m_BufferLength + n);
        }
    }
    memcpy(&m_Buffer[m_BufferOffset + m_BufferLength], data.getData() + skip, n);
    m_BufferLength += n;
    signal();
}

bool FileReader::isFull(FileJob* job)
{
    MutexGuard guard(m_Mutex);
    // A replaced job is not held back, so it can reach its end and be counted off.
    if (job != m_StreamJob || aheadOfReads() < ReadAheadSize) {
        return false;
    }
    // Noted under the same lock as the check, so the read that drains the buffer finds it and
    // wakes the client.
    m_Paused = true;
    return true;
}

// Every final callback ends here, once per job. Replaced jobs only lower the count; for the
// current one, the cleared pointer tells the reads that nothing more will arrive. Bytes already
// buffered remain readable.
void FileReader::finish(FileJob* job, bool clean)
{
    MutexGuard guard(m_Mutex);
    --m_JobsInFlight;
    if (job == m_StreamJob) {
        m_StreamJob = nullptr;
        m_StreamJobId = 0;
        m_StreamEndedClean = clean;
    }
    signal();
}

void FileReader::handleEnd(FileJob* job)
{
    finish(job, true);
}

void FileReader::handleFailure(FileJob* job)
{
    finish(job, false);
}

void FileReader::handleAbort(FileJob* job)
{
    finish(job, false);
}

void FileReader::handleRedirect(FileJob* job, const std::string& location)
{
    Loggable::logStatic("HttpReader.handleRedirect: %s, %s -> %s ", m_Server.toString().c_str(), m_Path.c_str(),
                        location.c_str());
    // The redirect is not followed: the response counts as failed.
    finish(job, false);
}

// A success head of the running response is an answer: it tells the size
// when that is not known yet, and wakes the construction's wait.
void FileReader::handleErrorResponse(FileJob* job, const Response& response, int kind)
{
    if (kind == FileJob::ErrorResponse) {
        Loggable::logStatic("HttpReader.handleErrorResponse: %s, %s, %d ", m_Server.toString().c_str(),
                            m_Path.c_str(), response.getStatusCode());
        // The job is counted off by the handleFailure that FileJob sends right after this call.
        return;
    }
    if (kind != FileJob::SuccessResponse) {
        return;
    }
    {
        MutexGuard guard(m_Mutex);
        if (job != m_StreamJob) {
            return;
        }
        // Taken anew from each response, since it decides whether a later position is reached by
        // discarding or by a new request.
        m_RangesSupported = response.hasContentRange();
        m_HeadReceived = true;
        learnSize(response);
        noteAnswer();
        signal();
    }
}

void FileReader::learnSize(const Response& response)
{
    if (m_SizeKnown) {
        return;
    }
    // For "bytes 4000-4999/5000" the size is the total, 5000. The Content-Length of such an answer
    // would cover only the 1000 bytes sent, so it is used only when there is no Content-Range.
    if (response.hasContentRange() && response.getRangeLength() != 0) {
        m_Size = response.getRangeTotal();
        m_SizeKnown = true;
    } else if (!response.hasContentRange() && response.hasContentLength() && !response.isChunked()) {
        // A server without range support sends the whole file.
        m_Size = response.getContentLength();
        m_SizeKnown = true;
    }
}

}}}}
