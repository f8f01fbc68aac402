// Feeds arbitrary bytes to the Apple communicator as replies of the
// Apple-device driver: the first byte picks one of the 24 reply ids (or one
// outside them), the rest are the event's fields. The deserializer must
// refuse malformed or impossible input (counts and path depths beyond the
// bytes, browser instances beyond four) without reading past the bytes,
// reserving beyond them or throwing on the delivery thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/media/usb/AppleCommunicator.h"

namespace {

using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::usb::AppleCommunicator;
namespace api = qrn::halden2::drivers::apple::api;

class Quiet : public AppleCommunicator {
public:
    void messagePositionChange() override {}
    void messageTrackChange() override {}
    void messagePlaybackStateChange() override {}
    void messageTrackListChange() override {}
    void messagePlayModeChange() override {}
    void messageTrackTagChange() override {}
    void messageChapterChange() override {}
    void messageChapters() override {}
    void messageInitialized() override {}
    void messageRadioTagResult(int32_t) override {}
    void messageRadioTagTransactionResult(int32_t) override {}
    void messageBrowserIdToIndex(uint32_t, uint32_t) override {}
    void messageBrowserCheck(uint32_t, bool) override {}
    void messageBrowserEntry(uint32_t) override {}
    void messageBrowserPath(uint32_t) override {}
    void messageMediaAppChange() override {}
    void messageTrackError(int64_t) override {}
    void messageLsm() override {}
    void messageShuffleChange() override {}
    void messageRepeatChange() override {}
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static Quiet* communicator = new Quiet();
    std::vector<uint8_t> bytes(4 + size - 1);
    const uint32_t id = api::REPLY_BASE + data[0] % 25;
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i));
    }
    std::copy(data + 1, data + size, bytes.begin() + 4);
    RpcBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()));
    auto event = communicator->deserialize(buffer);
    communicator->receiveEvent(event);
    return 0;
}
