// media: the media application's process.
//
//   media [-control=NAME] [-clear_lsm] [-npe] [-nt] [-ethupnp] [-allapps]
//
// Logs to standard error. Exit code 0 after the lifecycle manager's soft
// terminate, 1 after a bad option (nothing is started) or a failure of the
// start-up or the loop. It ends without destroying what the threads it
// leaves running still use.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/media/process/MediaProcess.h"
#include "app/media/process/RuntimeOptions.h"
#include "communication/ICommunicationClient.h"
#include "lib/media/common/Loggable.h"

namespace {

const uint32_t EVENT_FLUSH_MS = 1000;
const int LOG_ERROR = 5;

[[noreturn]] void endProcess(int code)
{
    // What was sent last (the application's end) leaves the process first.
    qrn::communication::ICommunicationClient::getInstance()->flush(EVENT_FLUSH_MS);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}

int main(int argc, char** argv)
{
    using qrn::halden2::media::process::MediaProcess;
    qrn::halden2::media::process::RuntimeOptions options;
    std::string bad;
    if (!options.parse(argc, argv, bad)) {
        std::fprintf(stderr, "Media: unknown parameter '%s'\n", bad.c_str());
        return 1;
    }
    try {
        // Never destroyed: the threads it started run until the process ends.
        MediaProcess* process = new MediaProcess(options);
        process->startUp();
        process->runLoop();
        process->shutDown();
    } catch (const std::exception& e) {
        qrn::media::common::Loggable logger("qrn.media.main");
        logger.logLevel(LOG_ERROR, "Media application crashed: '%s'", e.what());
        endProcess(1);
    }
    endProcess(0);
}
