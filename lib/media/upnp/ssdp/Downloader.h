// Fetches the device description of every device the control point has
// newly seen, up to MAX_PARALLEL_DOWNLOADS at a time (a server that answers
// slowly holds up only its own devices until the HTTP client's time limit
// fails the job), and hands each document to the control point,
// which reads it into the device record. It is a CPListener, so every change
// of the device table wakes it, and the listener of its own FileJobs, which
// the network source's HTTP client runs. Only plain http LOCATIONs with a
// numeric IPv4 address and a port are fetched, never through redirects, and
// a document of MAX_DEVICE_DESCRIPTION_SIZE bytes or more is not loaded: all
// of these fail the device, which the control point then drops.
//
// The control point owns the downloader once it is added as a listener.
// The control point is always called without the downloader's mutex held,
// so that a notification running on another thread cannot deadlock with a
// finishing download.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "common/logging/Logger.h"
#include "common/system/Mutex.h"
#include "lib/media/upnp/http/FileJob.h"
#include "lib/media/upnp/http/JobHandler.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class Downloader : public ControlPoint::CPListener, public http::FileJob::Listener {
public:
    static constexpr uint32_t MAX_DEVICE_DESCRIPTION_SIZE = 40960;
    static constexpr uint32_t MAX_PARALLEL_DOWNLOADS = 4;
    // The time limit of one download.
    static constexpr uint32_t DOWNLOAD_TIME_LIMIT_MS = 10000;

    Downloader(http::JobHandler* client, ControlPoint* controlPoint);
    // Cancels the running downloads and waits for their final notifications
    // and for calls still running on other threads.
    ~Downloader() override;

    void notify(ControlPoint& controlPoint) override;

    void handleData(http::FileJob* job, uint64_t offset, ConstCharView data) override;
    void handleEnd(http::FileJob* job) override;
    void handleFailure(http::FileJob* job) override;
    void handleAbort(http::FileJob* job) override;
    void handleRedirect(http::FileJob* job, const std::string& location) override;
    void handleErrorResponse(http::FileJob* job, const http::Response& response, int kind) override;

private:
    // One download: the location, the document so far and the job's id
    // (0 while it is being posted).
    struct Download {
        std::string location;
        std::string data;
        uint32_t jobId = 0;
        // The document is with the control point; the location stays busy.
        bool loading = false;
    };

    void startNextDownloads();
    // Posts the job for one location; false when the location is not one
    // the downloader fetches from.
    bool startDownload(const std::string& location);
    // Hands the document (or, with a failure text, an empty one) to the
    // control point and goes on with the next device.
    void finish(http::FileJob* job, const char* failure);
    void finishDownload(http::FileJob* job, const char* failure);
    std::set<std::string> busyLocations() const;
    void enterCall();
    void leaveCall();

    qrn::common::logging::Logger m_Logger;
    http::JobHandler* m_Client;
    ControlPoint* m_ControlPoint;
    mutable qrn::common::system::Mutex m_Mutex;
    // The running downloads, by their job.
    std::map<const http::FileJob*, Download> m_Downloads;
    bool m_Stopping;
    bool m_Starting;
    // A notification came while startNextDownloads was running.
    bool m_LookAgain;
    // Calls of startNextDownloads and finish in progress on any thread.
    uint32_t m_ActiveCalls;
    std::condition_variable_any m_Idle;
};

}}}}
