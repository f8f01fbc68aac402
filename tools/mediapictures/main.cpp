// mediapictures: the media picture thread as the media process runs it, on
// its own: the media database manager below $QRN_ROOT, an HTTP client for
// network pictures, every --root set as a mounted media root (as a device
// task does on mount) and every --server as a known media server (as the
// server list does). It serves the HMI's picture server on
// "qrn.hmi.picserver.media.app", prints "mediapictures: ready" and runs
// until SIGTERM or SIGINT.
//
//   mediapictures [--root DIR]... [--server HOST:PORT]...

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/media/common/database/Database.h"
#include "app/picturestore/MediaPictureThread.h"
#include "common/utils/KnownMediaServers.h"
#include "common/utils/MountedMediaRoots.h"
#include "common/utils/Paths.h"
#include "lib/media/database/Manager.h"
#include "lib/media/upnp/http/Client.h"
#include "tools/common/Help.h"
#include "tools/common/StopSignals.h"

namespace {

const char USAGE[] = "usage: mediapictures [--root DIR]... [--server HOST:PORT]...\n";
// The device whose mounted roots the --root folders are (the first USB port).
const int ROOT_DEVICE = 6;
const uint8_t MAX_OPEN_DATABASES = 6;

}

int main(int argc, char** argv)
{
    using qrn::common::utils::Paths;
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    std::vector<std::string> roots;
    std::vector<std::string> servers;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc || (option != "--root" && option != "--server")) {
            std::fputs(USAGE, stderr);
            return 2;
        }
        (option == "--root" ? roots : servers).push_back(argv[i + 1]);
    }
    // Every thread inherits the blocked signals; the main thread takes them.
    qrn::tools::StopSignals stop;

    qrn::common::utils::MountedMediaRoots::set(ROOT_DEVICE, roots);
    for (const std::string& server : servers) {
        qrn::common::utils::KnownMediaServers::set(server);
    }
    Paths::makeDirectories(Paths::resolve(Paths::MEDIA));
    qrn::media::database::Manager databases(Paths::resolve(Paths::MEDIA),
                                            qrn::halden2::media::common::database::Database::Settings,
                                            MAX_OPEN_DATABASES);
    qrn::media::upnp::http::Client client;
    client.start();
    {
        using qrn::halden2::media::MediaPictureThread;
        MediaPictureThread pictures(MediaPictureThread::PICTURE_SERVER_NAME, &databases, &client);
        pictures.startWithStackSize(MediaPictureThread::STACK_SIZE);
        std::puts("mediapictures: ready");
        std::fflush(stdout);
        stop.wait();
    }
    client.stop();
    return 0;
}
