#include "lib/media/upnp/http/FileReader.h"

#include <cstring>

#include "common/errors/Assert.h"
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

FileReader::FileReader(JobHandler* client, const std::string& url)
    : m_Client(client), m_Semaphore(0), m_JobId(0), m_JobState(JobIsInvalid), m_Size(0), m_SizeKnown(false),
      m_OpenEnded(false), m_CleanEnd(false), m_ReceivedStart(nullptr), m_ReceivedCount(0), m_WritePos(nullptr),
      m_Space(0), m_Requested(0)
{
    URL parsed(url);
    m_Path = parsed.getPath();
    if (!m_Server.parse(parsed.getAuthority())) {
        throw qrn::common::errors::Error("cannot parse address");
    }
    uint8_t scratch = 0;
    m_WritePos = &scratch;
    m_Space = 1;
    m_Requested = 1;
    postJob(0, 1);
    waitUntilIdle();
    MutexGuard guard(m_Mutex);
    m_OpenEnded = !m_SizeKnown && m_CleanEnd;
    m_ReceivedStart = nullptr;
    m_ReceivedCount = 0;
    m_WritePos = nullptr;
    m_Space = 0;
    m_Requested = 0;
}

FileReader::~FileReader()
{
    {
        MutexGuard guard(m_Mutex);
        if (m_JobState == JobIsRunning) {
            m_JobState = JobAbortRequested;
            m_Semaphore.up();
        }
    }
    waitUntilIdle();
    // The client thread signals under the mutex; once it is free here, the
    // last signal has returned and nothing touches this object any more.
    MutexGuard guard(m_Mutex);
}

int64_t FileReader::getSize()
{
    MutexGuard guard(m_Mutex);
    return static_cast<int64_t>(m_Size);
}

bool FileReader::describe(qrn::media::demux::LocatorBuilder& builder)
{
    builder.reset("");
    return true;
}

void FileReader::postJob(int64_t position, uint32_t length)
{
    FileJob* job = new FileJob(m_Server, m_Path, this);
    job->setRange(static_cast<uint64_t>(position), length);
    {
        MutexGuard guard(m_Mutex);
        QRN_ASSERT_FATAL(m_JobState == JobIsInvalid);
        m_JobState = JobIsRunning;
        m_CleanEnd = false;
    }
    m_JobId = m_Client->postNewJob(job);
}

void FileReader::startRead(int64_t position, qrn::media::demux::ByteBuffer& buffer)
{
    waitUntilIdle();
    uint64_t available;
    {
        MutexGuard guard(m_Mutex);
        m_ReceivedStart = nullptr;
        m_ReceivedCount = 0;
        available = m_OpenEnded ? UINT64_MAX
                                : (position >= 0 && static_cast<uint64_t>(position) < m_Size
                                       ? m_Size - static_cast<uint64_t>(position) : 0);
    }
    m_Space = 0;
    m_Requested = 0;
    if (position < 0 || available == 0 || buffer.isEmpty()) {
        return;
    }
    uint32_t n = available < buffer.getSize() ? static_cast<uint32_t>(available) : buffer.getSize();
    m_WritePos = buffer.split(n).getData();
    m_Space = n;
    m_Requested = n;
    postJob(position, n);
}

void FileReader::waitStep()
{
    m_Semaphore.down();
    bool cancel = false;
    {
        MutexGuard guard(m_Mutex);
        if (m_JobState == JobAbortRequested) {
            m_JobState = JobCancelSent;
            cancel = true;
        } else if (m_JobState == JobIsInvalid) {
            m_JobId = 0;
        }
    }
    if (cancel) {
        m_Client->cancelJob(m_JobId);
        m_JobId = 0;
    }
}

void FileReader::waitUntilIdle()
{
    while (isReading()) {
        waitStep();
    }
}

uint32_t FileReader::waitForReadData(uint32_t minimum)
{
    uint32_t n = getValidBytes();
    while (n < minimum && isReading()) {
        waitStep();
        n = getValidBytes();
    }
    if (n != 0 || isReading() || m_Requested == 0) {
        return n;
    }
    {
        MutexGuard guard(m_Mutex);
        if (m_OpenEnded && m_CleanEnd) {
            return 0;    // the server's answer ended: the end of the file
        }
    }
    throw qrn::media::demux::IOError("HttpReader::waitForReadData: got no data and no end of file yet");
}

uint32_t FileReader::getValidBytes()
{
    MutexGuard guard(m_Mutex);
    return m_ReceivedCount;
}

bool FileReader::isReading()
{
    MutexGuard guard(m_Mutex);
    return m_JobState != JobIsInvalid;
}

void FileReader::handleData(FileJob* job, uint64_t offset, ConstCharView data)
{
    uint64_t expected;
    {
        MutexGuard guard(m_Mutex);
        expected = job->getRangeStart() + m_ReceivedCount;
    }
    // Only a piece that covers the next expected byte is used: bytes already
    // here and pieces that would leave a gap are dropped.
    if (offset > expected || offset + data.getSize() <= expected) {
        return;
    }
    uint32_t skip = static_cast<uint32_t>(expected - offset);
    uint32_t n = data.getSize() - skip;
    if (n > m_Space) {
        n = m_Space;
    }
    if (n == 0) {
        return;
    }
    uint8_t* destination = m_WritePos;
    memcpy(destination, data.getData() + skip, n);
    m_WritePos += n;
    m_Space -= n;
    MutexGuard guard(m_Mutex);
    if (m_ReceivedCount == 0) {
        m_ReceivedStart = destination;
        m_ReceivedCount = n;
    } else if (m_ReceivedStart + m_ReceivedCount == destination) {
        m_ReceivedCount += n;
    }
    // Signalled under the mutex: the destructor takes it last, so the reader
    // cannot go away while this thread is still inside the semaphore.
    m_Semaphore.up();
}

void FileReader::finish(bool clean)
{
    MutexGuard guard(m_Mutex);
    m_JobState = JobIsInvalid;
    m_CleanEnd = clean;
    m_Semaphore.up();
}

void FileReader::handleEnd(FileJob*)
{
    finish(true);
}

void FileReader::handleFailure(FileJob*)
{
    finish(false);
}

void FileReader::handleAbort(FileJob*)
{
    finish(false);
}

void FileReader::handleRedirect(FileJob*, const std::string& location)
{
    Loggable::logStatic("HttpReader.handleRedirect: %s, %s -> %s ", m_Server.toString().c_str(), m_Path.c_str(),
                        location.c_str());
    finish(false);
}

void FileReader::handleErrorResponse(FileJob*, const Response& response, int kind)
{
    if (kind == FileJob::ErrorResponse) {
        Loggable::logStatic("HttpReader.handleErrorResponse: %s, %s, %d ", m_Server.toString().c_str(),
                            m_Path.c_str(), response.getStatusCode());
        return;
    }
    if (kind != FileJob::SuccessResponse) {
        return;
    }
    MutexGuard guard(m_Mutex);
    if (m_SizeKnown) {
        return;
    }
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
