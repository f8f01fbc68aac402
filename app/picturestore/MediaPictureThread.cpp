/*
 * Runs a picture IPC provider on its own thread and opens network pictures for the reader that the
 * provider uses. The provider lives on run()'s stack, so other threads reach it only through
 * m_Provider. That pointer and the stop flag are shared under m_ProviderMutex, which lets
 * requestStop() come before, during or after serving.
 */
#include "app/picturestore/MediaPictureThread.h"

#include "common/utils/KnownMediaServers.h"
#include "lib/hmi/picserver/ipc/PictureIPCProvider.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/upnp/http/FileReader.h"

namespace qrn { namespace halden2 { namespace media {

namespace {

qrn::media::common::Loggable& logger()
{
    static qrn::media::common::Loggable log("qrn.media.PictureThread");
    return log;
}

}

MediaPictureThread::MediaPictureThread(const char* ipcObjectName, qrn::media::database::Manager* manager,
                                       qrn::media::upnp::http::JobHandler* httpClient)
    : Thread("qrn.media.PictureThread"), m_IpcObjectName(ipcObjectName), m_Reader(manager, this),
      m_HttpClient(httpClient), m_Provider(nullptr), m_StopRequested(false)
{
}

MediaPictureThread::~MediaPictureThread()
{
    // The thread must have ended before the members go, because the provider works with m_Reader.
    requestStop();
    join();
}

void MediaPictureThread::run()
{
    qrn::hmi::picserver::ipc::PictureIPCProvider provider(&m_Reader, m_IpcObjectName);
    {
        std::lock_guard<std::mutex> lock(m_ProviderMutex);
        // A stop that came before the provider was published could not reach it, so the flag is
        // checked under the same lock.
        if (m_StopRequested) {
            return;
        }
        m_Provider = &provider;
    }
    provider.run();
    // Cleared before the provider is destroyed at the end of run(), so a late requestStop() finds
    // null and not a dead object.
    std::lock_guard<std::mutex> lock(m_ProviderMutex);
    m_Provider = nullptr;
}

void MediaPictureThread::requestStop()
{
    std::lock_guard<std::mutex> lock(m_ProviderMutex);
    m_StopRequested = true;
    if (m_Provider != nullptr) {
        m_Provider->stopThread();
    }
}

qrn::media::demux::Reader* MediaPictureThread::open(const std::string& url)
{
    // A cover link of a server must not make the unit fetch from anywhere else.
    if (!qrn::common::utils::KnownMediaServers::isKnownUrl(url)) {
        logger().logLevel(4, "MediaPictureThread::open() '%s' is no URL of a known media server", url.c_str());
        return nullptr;
    }
    return new qrn::media::upnp::http::FileReader(m_HttpClient, url);
}

}}}
