// The thread "qrn.media.PictureThread" that serves the covers and pictures
// of the media this process plays to the HMI's picture server: it owns the
// media picture reader and runs a picture IPC provider on its own stack on
// the picture server's named object, for the whole life of the process. It
// also opens "N#" pictures for the reader: an HTTP byte-range reader through
// the given HTTP client, only for http:// URLs of a known media server.
#pragma once

#include <mutex>
#include <string>

#include "app/media/common/pic/MediaPictureReader.h"
#include "common/system/Thread.h"

namespace qrn { namespace hmi { namespace picserver { namespace ipc {
class PictureIPCProvider;
}}}}
namespace qrn { namespace media { namespace database {
class Manager;
}}}
namespace qrn { namespace media { namespace upnp { namespace http {
class JobHandler;
}}}}

namespace qrn { namespace halden2 { namespace media {

class MediaPictureThread : public qrn::common::system::Thread,
                           public common::pic::MediaPictureReader::NetworkOpener {
public:
    static constexpr size_t STACK_SIZE = 0x8000;
    // The named object of the HMI's picture server that the media process serves.
    static constexpr const char* PICTURE_SERVER_NAME = "qrn.hmi.picserver.media.app";

    // The name is not copied (start-up passes a literal); the database
    // manager may be null ("D#" ids are then refused); the client is not
    // owned.
    MediaPictureThread(const char* ipcObjectName, qrn::media::database::Manager* manager,
                       qrn::media::upnp::http::JobHandler* httpClient);
    ~MediaPictureThread() override;

    void run() override;
    qrn::media::demux::Reader* open(const std::string& url) override;

    // Ends run() within one receive time-out (the media process never does).
    void requestStop() override;

private:
    const char* m_IpcObjectName;
    common::pic::MediaPictureReader m_Reader;
    qrn::media::upnp::http::JobHandler* m_HttpClient;
    std::mutex m_ProviderMutex;
    qrn::hmi::picserver::ipc::PictureIPCProvider* m_Provider;   // on run()'s stack while it serves
    bool m_StopRequested;
};

}}}
