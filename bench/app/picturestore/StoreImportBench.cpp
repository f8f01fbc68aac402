// Imports of camera-sized photos into the picture store beside plain copies
// and ImageMagick, in one run: 50 JPEG photos of 4000x3000 (made with
// ffmpeg) imported by the store service (decode fitted into 240x80, PNG
// written, index saved); the same photos copied by `cp`, one process per
// photo as the HMI imports one by one, and by one `cp` of them all (what
// only moving the bytes costs); and through `convert -thumbnail 240x80` into
// PNGs. Prints the time of each side in total and per photo.
//
//   bench_app_picturestore_import [COUNT]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/picturestore/PictureManager.h"
#include "app/picturestore/PictureStoreImpl.h"
#include "common/dispatch/TransmissionController.h"
#include "common/utils/MountedMediaRoots.h"
#include "tools/picstore/AnswerRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

int run(const std::string& command) { return std::system(command.c_str()); }

}

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 50;
    char pattern[] = "/tmp/qrn-bench-store-XXXXXX";
    if (::mkdtemp(pattern) == nullptr || count <= 0 || count > 400) {
        return 1;
    }
    const std::string dir = pattern;
    std::printf("making %d photos of 4000x3000...\n", count);
    if (run("cd " + dir + " && mkdir -p photos store magick copies copied && ffmpeg -v error -y -f lavfi "
            "-i testsrc2=s=4000x3000:r=1 -frames:v " + std::to_string(count) + " -q:v 3 photos/p%03d.jpg") != 0) {
        return 1;
    }
    qrn::common::utils::MountedMediaRoots::set(6, {dir + "/photos"});
    qrn::halden2::picturestore::PictureManager slots(dir + "/store", 400);
    qrn::tools::AnswerRecorder answers;
    qrn::halden2::picturestore::PictureStoreImpl store(&slots, &answers);
    store.start();

    Clock::time_point begin = Clock::now();
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/photos/p%03d.jpg", i);
        qrn::halden2::hmi::dsi::picturestore::ResourceLocatorPtr locator(
            new qrn::halden2::hmi::dsi::global::ResourceLocator());
        locator->locator.reset(new std::string(dir + name));
        store.importPicture(1, locator, false);
        qrn::common::dispatch::TransmissionController::waitForTransmission(60000);
    }
    answers.waitForAnswers(static_cast<size_t>(count), 60000);
    const double ours = seconds(begin);
    int stored = 0;
    for (const std::string& line : answers.waitForAnswers(0, 0)) {
        stored += line.compare(0, 9, "result 0 ") == 0;
    }

    begin = Clock::now();
    run("cd " + dir + " && for f in photos/*.jpg; do cp \"$f\" copies/; done");
    const double copies = seconds(begin);
    begin = Clock::now();
    run("cd " + dir + " && cp photos/*.jpg copied/");
    const double copied = seconds(begin);

    begin = Clock::now();
    run("cd " + dir + " && for f in photos/*.jpg; do convert \"$f\" -thumbnail 240x80 magick/$(basename \"$f\" .jpg).png; done");
    const double magick = seconds(begin);

    std::printf("picture store: %d of %d stored, %.2f s, %.1f ms a photo\n", stored, count, ours, 1000 * ours / count);
    std::printf("cp, one a photo: %.2f s, %.1f ms a photo\n", copies, 1000 * copies / count);
    std::printf("cp, all at once: %.2f s, %.1f ms a photo\n", copied, 1000 * copied / count);
    std::printf("convert -thumbnail 240x80: %.2f s, %.1f ms a photo\n", magick, 1000 * magick / count);
    run("rm -rf " + dir);
    return stored == count ? 0 : 1;
}
