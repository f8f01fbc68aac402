// The picture store behind the HMI interface: requests encoded by the HMI
// test peer arrive through the interface's proxy, the store's own listener
// sends its answers as events, and the peer decodes them; a refused request
// comes back as the proxy's error reply.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/picturestore/PictureManager.h"
#include "app/picturestore/PictureStoreImpl.h"
#include "common/dispatch/TransmissionController.h"
#include "common/utils/MountedMediaRoots.h"
#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/InstalledClient.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

namespace {

const uint32_t STORE_EVENTS = 0x203E800;

std::string request(const std::string& call)
{
    return call.substr(0, call.size() - 1) + (call[call.size() - 2] == '(' ? "" : ", ") +
           "_interface='picturestore', _instance=0)";
}

}

TEST(PictureStoreInterface, RequestsArriveThroughTheProxyAndAnswersLeaveAsEvents)
{
    installedClient();
    TempDir media;
    TempDir store;
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1000x500 -frames:v 1 " + media.path() +
                              "/wide.jpg").c_str()));
    common::utils::MountedMediaRoots::set(3, {media.path()});
    halden2::picturestore::PictureManager slots(store.path(), 4);
    halden2::picturestore::PictureStoreImpl service(&slots);
    service.start();
    const size_t before = installedClient().fake->sentWithId(STORE_EVENTS).size();

    const std::string picture = media.path() + "/wide.jpg";
    for (const std::string& hex : hmiPeer("request", {request("importPicture(3, (0, '" + picture + "'), True)"),
                                                      request("getFreeSlots(1)"),
                                                      request("deleteAllPictures(3, False)")})) {
        installedClient().inject(fromHex(hex));
    }
    std::vector<Bytes> sent;
    for (int waited = 0; waited < 20000 && sent.size() < 3; waited += 20) {
        common::dispatch::TransmissionController::waitForTransmission(20);
        sent = sentSince(STORE_EVENTS, before);
    }
    ASSERT_EQ(3u, sent.size()) << "the store's answers did not all come";
    const std::string stored = "SALT#1#" + store.path() + "/f0000";
    std::vector<std::string> decoded;
    for (const Bytes& b : sent) {
        decoded.push_back(peerDecode(b));
    }
    // The refusal is answered at once, before the worker's answers.
    EXPECT_EQ((std::vector<std::string>{"asyncException(8305, 'not implemented', 1005)",
                                        "importPictureResult(3, (0, '" + picture + "'), (0, '" + stored + "'), 0)",
                                        "deletedPictures([(0, '" + stored + "')])"}),
              decoded);
    common::utils::MountedMediaRoots::clear(3);
}

}}
