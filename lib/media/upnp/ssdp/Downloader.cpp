#include "lib/media/upnp/ssdp/Downloader.h"

#include <vector>

#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/URL.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

using qrn::common::logging::LogLevel;
using qrn::common::system::MutexGuard;

namespace {

// A description download with its own time limit.
class DescriptionJob : public http::FileJob {
public:
    DescriptionJob(const NetworkAddress& server, const std::string& path, Listener* listener)
        : http::FileJob(server, path, listener)
    {
    }
    uint32_t getTimeLimitMs() override { return Downloader::DOWNLOAD_TIME_LIMIT_MS; }
};

}

Downloader::Downloader(http::JobHandler* client, ControlPoint* controlPoint)
    : m_Logger("qrn.upnp.ssdp.Downloader"), m_Client(client), m_ControlPoint(controlPoint), m_Stopping(false),
      m_Starting(false), m_LookAgain(false), m_ActiveCalls(0)
{
}

Downloader::~Downloader()
{
    std::vector<uint32_t> running;
    {
        MutexGuard guard(m_Mutex);
        m_Stopping = true;
        for (const auto& entry : m_Downloads) {
            // Id 0: the job is still being posted; the poster cancels it.
            if (entry.second.jobId != 0) {
                running.push_back(entry.second.jobId);
            }
        }
    }
    for (uint32_t id : running) {
        m_Client->cancelJob(id);
    }
    std::unique_lock<qrn::common::system::Mutex> lock(m_Mutex);
    m_Idle.wait(lock, [this] { return m_Downloads.empty() && m_ActiveCalls == 0; });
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
    startNextDownloads();
    leaveCall();
}

std::set<std::string> Downloader::busyLocations() const
{
    MutexGuard guard(m_Mutex);
    std::set<std::string> busy;
    for (const auto& entry : m_Downloads) {
        busy.insert(entry.second.location);
    }
    return busy;
}

void Downloader::startNextDownloads()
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
            if (m_Downloads.size() >= MAX_PARALLEL_DOWNLOADS || m_Stopping) {
                m_Starting = false;
                return;
            }
        }
        std::string location;
        if (m_ControlPoint->nextUndescribed(location, busyLocations())) {
            if (!startDownload(location)) {
                m_Logger << LogLevel::WARNING << "not fetching the description at " << escapeControls(location)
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
    http::FileJob* job = new DescriptionJob(server, url.getPath().empty() ? "/" : url.getPath(), this);
    // A longer body fails the job at once instead of being read to its end
    // (a body of exactly the limit still ends, and is refused by handleEnd).
    job->setMaxBodySize(MAX_DEVICE_DESCRIPTION_SIZE);
    {
        MutexGuard guard(m_Mutex);
        m_Downloads[job].location = location;
    }
    uint32_t id = m_Client->postNewJob(job);
    bool cancel = false;
    {
        // The entry is gone when the job already ended inside postNewJob.
        MutexGuard guard(m_Mutex);
        auto found = m_Downloads.find(job);
        if (found != m_Downloads.end() && !found->second.loading) {
            found->second.jobId = id;
            cancel = m_Stopping;
        }
    }
    if (cancel) {
        m_Client->cancelJob(id);
    }
    return true;
}

void Downloader::handleData(http::FileJob* job, uint64_t /*offset*/, ConstCharView data)
{
    MutexGuard guard(m_Mutex);
    auto found = m_Downloads.find(job);
    if (found == m_Downloads.end() || found->second.loading || data.isEmpty()) {
        return;
    }
    std::string& document = found->second.data;
    size_t room = MAX_DEVICE_DESCRIPTION_SIZE - document.size();
    document.append(data.getData(), data.getSize() < room ? data.getSize() : room);
}

void Downloader::handleEnd(http::FileJob* job)
{
    bool tooLarge = false;
    {
        MutexGuard guard(m_Mutex);
        auto found = m_Downloads.find(job);
        tooLarge = found != m_Downloads.end() && found->second.data.size() >= MAX_DEVICE_DESCRIPTION_SIZE;
    }
    finish(job, tooLarge ? "description of 40960 bytes or more" : nullptr);
}

void Downloader::handleFailure(http::FileJob* job)
{
    // Also a description beyond the limit, which the client stops reading,
    // and a download past its time limit.
    finish(job, "download failed");
}

void Downloader::handleAbort(http::FileJob* job)
{
    finish(job, "download aborted");
}

void Downloader::handleRedirect(http::FileJob* job, const std::string& /*location*/)
{
    finish(job, "redirects are not followed");
}

void Downloader::handleErrorResponse(http::FileJob* /*job*/, const http::Response& /*response*/, int /*kind*/)
{
}

void Downloader::finish(http::FileJob* job, const char* failure)
{
    enterCall();
    finishDownload(job, failure);
    leaveCall();
}

void Downloader::finishDownload(http::FileJob* job, const char* failure)
{
    std::string location;
    std::string document;
    {
        MutexGuard guard(m_Mutex);
        auto found = m_Downloads.find(job);
        if (found == m_Downloads.end() || found->second.loading) {
            return;
        }
        found->second.loading = true;
        location = found->second.location;
        if (failure == nullptr) {
            document.swap(found->second.data);
        }
        found->second.data.clear();
    }
    if (failure != nullptr) {
        m_Logger << LogLevel::WARNING << "description at " << escapeControls(location) << " not loaded: " << failure
                 << "\n";
    }
    // Still listed as busy: the location is not fetched again while the
    // control point loads it.
    m_ControlPoint->setDescription(location, ConstCharView(document.data(), static_cast<uint32_t>(document.size())));
    {
        MutexGuard guard(m_Mutex);
        m_Downloads.erase(job);
    }
    // Starts nothing once stopping.
    startNextDownloads();
}

}}}}
