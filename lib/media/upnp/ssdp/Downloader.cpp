#include "lib/media/upnp/ssdp/Downloader.h"

#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/URL.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

using qrn::common::logging::LogLevel;
using qrn::common::system::MutexGuard;

Downloader::Downloader(http::JobHandler* client, ControlPoint* controlPoint)
    : m_Logger("qrn.upnp.ssdp.Downloader"), m_Client(client), m_ControlPoint(controlPoint), m_Busy(false),
      m_Stopping(false), m_Starting(false), m_LookAgain(false), m_JobId(0), m_ActiveCalls(0)
{
}

Downloader::~Downloader()
{
    bool wasBusy;
    uint32_t jobId;
    {
        MutexGuard guard(m_Mutex);
        m_Stopping = true;
        wasBusy = m_Busy;
        jobId = m_JobId;
    }
    if (wasBusy) {
        // Id 0: the job is still being posted; the poster cancels it.
        m_Client->cancelJob(jobId);
    }
    std::unique_lock<qrn::common::system::Mutex> lock(m_Mutex);
    m_Idle.wait(lock, [this] { return !m_Busy && m_ActiveCalls == 0; });
}

void Downloader::enterCall()
{
    MutexGuard guard(m_Mutex);
    ++m_ActiveCalls;
}

void Downloader::leaveCall()
{
    // Notified under the mutex: the destructor cannot return before this
    // thread has released it, and nothing is touched afterwards.
    MutexGuard guard(m_Mutex);
    --m_ActiveCalls;
    m_Idle.notify_all();
}

void Downloader::notify(ControlPoint& /*controlPoint*/)
{
    enterCall();
    startNextDownload();
    leaveCall();
}

void Downloader::startNextDownload()
{
    {
        MutexGuard guard(m_Mutex);
        if (m_Starting) {
            // Re-entered through a notification on this thread, or another
            // thread is running the loop: make it look once more.
            m_LookAgain = true;
            return;
        }
        m_Starting = true;
    }
    for (;;) {
        {
            MutexGuard guard(m_Mutex);
            m_LookAgain = false;
            if (m_Busy || m_Stopping) {
                m_Starting = false;
                return;
            }
        }
        std::string location;
        if (m_ControlPoint->nextUndescribed(location)) {
            if (!startDownload(location)) {
                m_Logger << LogLevel::WARNING << "not fetching the description at " << location
                         << ": not http with a numeric IPv4 address and a port\n";
                m_ControlPoint->setDescription(location, ConstCharView());
            }
            continue;
        }
        MutexGuard guard(m_Mutex);
        if (!m_LookAgain) {
            m_Starting = false;
            return;
        }
    }
}

bool Downloader::startDownload(const std::string& location)
{
    URL url(location);
    NetworkAddress server;
    if (url.getScheme() != "http" || !server.parse(url.getAuthority())) {
        return false;
    }
    {
        MutexGuard guard(m_Mutex);
        m_Busy = true;
        m_Location = location;
        m_FileData.clear();
        m_JobId = 0;
    }
    http::FileJob* job = new http::FileJob(server, url.getPath().empty() ? "/" : url.getPath(), this);
    // A longer body fails the job at once instead of being read to its end
    // (a body of exactly the limit still ends, and is refused by handleEnd).
    job->setMaxBodySize(MAX_DEVICE_DESCRIPTION_SIZE);
    uint32_t id = m_Client->postNewJob(job);
    bool cancel = false;
    {
        // Only this loop starts downloads, so a download still running is
        // the one just posted (unless it already ended inside postNewJob).
        MutexGuard guard(m_Mutex);
        if (m_Busy && m_JobId == 0) {
            m_JobId = id;
            cancel = m_Stopping;
        }
    }
    if (cancel) {
        m_Client->cancelJob(id);
    }
    return true;
}

void Downloader::handleData(http::FileJob* /*job*/, uint64_t /*offset*/, ConstCharView data)
{
    MutexGuard guard(m_Mutex);
    if (!m_Busy || data.isEmpty()) {
        return;
    }
    size_t room = MAX_DEVICE_DESCRIPTION_SIZE - m_FileData.size();
    m_FileData.append(data.getData(), data.getSize() < room ? data.getSize() : room);
}

void Downloader::handleEnd(http::FileJob* /*job*/)
{
    bool tooLarge;
    {
        MutexGuard guard(m_Mutex);
        tooLarge = m_FileData.size() >= MAX_DEVICE_DESCRIPTION_SIZE;
    }
    finish(tooLarge ? "description of 40960 bytes or more" : nullptr);
}

void Downloader::handleFailure(http::FileJob* /*job*/)
{
    // Also a description beyond the limit, which the client stops reading.
    finish("download failed");
}

void Downloader::handleAbort(http::FileJob* /*job*/)
{
    finish("download aborted");
}

void Downloader::handleRedirect(http::FileJob* /*job*/, const std::string& /*location*/)
{
    finish("redirects are not followed");
}

void Downloader::handleErrorResponse(http::FileJob* /*job*/, const http::Response& /*response*/, int /*kind*/)
{
}

void Downloader::finish(const char* failure)
{
    enterCall();
    finishDownload(failure);
    leaveCall();
}

void Downloader::finishDownload(const char* failure)
{
    std::string location;
    std::string document;
    {
        MutexGuard guard(m_Mutex);
        if (!m_Busy) {
            return;
        }
        location.swap(m_Location);
        if (failure == nullptr) {
            document.swap(m_FileData);
        }
        m_FileData.clear();
    }
    if (failure != nullptr) {
        m_Logger << LogLevel::WARNING << "description at " << location << " not loaded: " << failure << "\n";
    }
    // Still busy: no other download starts while the control point loads.
    m_ControlPoint->setDescription(location, ConstCharView(document.data(), static_cast<uint32_t>(document.size())));
    {
        MutexGuard guard(m_Mutex);
        m_Busy = false;
    }
    // Starts nothing once stopping.
    startNextDownload();
}

}}}}
