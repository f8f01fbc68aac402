// Arbitrary bytes as received HMI requests of the media base, media player
// and media browser interfaces, run the way the delivery queue runs them:
// the event registry decodes them through the interface's proxy, and a
// decoded request is dispatched to two service objects, one of which refuses
// some operations. Nothing may crash or throw; what was accepted must write
// back to no more bytes than it read.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/media/DSIMediaBaseProxy.h"
#include "app/hmi/dsi/media/DSIMediaBrowserProxy.h"
#include "app/hmi/dsi/media/DSIMediaPlayerProxy.h"
#include "app/hmi/dsi/media/MediaPackage.h"
#include "common/logging/LoggingManager.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "tests/app/hmi/dsi/RecordingMediaBase.h"
#include "tests/app/hmi/dsi/RecordingMediaBrowser.h"
#include "tests/app/hmi/dsi/RecordingMediaPlayer.h"

namespace {

using namespace qrn;
using communication::event::QrnEventPtr;

// Accepts every registration and send, keeps nothing.
class NullClient : public communication::ICommunicationClient {
public:
    void connect(const char*, const char*, bool) override {}
    communication::IComClientQueue* getQueue(const std::string&, uint32_t) override { return nullptr; }
    bool send(const QrnEventPtr&) override { return true; }
    bool registerObserver(communication::IComReceive*, const std::vector<uint32_t>&) override { return true; }
    bool registerObserver(communication::IComReceive*, const uint32_t*, int32_t) override { return true; }
    bool unregisterObserver(communication::IComReceive*) override { return true; }
};

// Refuses a request and a refresh of each interface, in the two ways.
void refuse(const std::string& operation)
{
    if (operation == "ejectMedium" || operation == "setRating" || operation == "requestSearchList") {
        throw halden2::hmi::dsi::base::AsyncException(8302, "des geht so ned");
    }
    if (operation == "updateMediaList" || operation == "updateAudioStreamList" || operation == "updateSearchSize") {
        throw std::runtime_error("no such list");
    }
}

struct Services {
    Services()
        : refusing(1, "r", journal), plain(1, "p", journal), refusingPlayer(1, "r", journal),
          plainPlayer(1, "p", journal), refusingBrowser(1, "r", journal), plainBrowser(1, "p", journal)
    {
        refusing.hook = refusingPlayer.hook = refusingBrowser.hook = refuse;
    }
    test::CallJournal journal;
    test::RecordingMediaBase refusing, plain;
    test::RecordingMediaPlayer refusingPlayer, plainPlayer;
    test::RecordingMediaBrowser refusingBrowser, plainBrowser;
};

// The request event base of the interface a selector byte picks.
uint32_t requestBase(uint8_t selector)
{
    switch ((selector >> 1) % 3) {
    case 0:
        return halden2::hmi::dsi::media::DSI_MEDIA_BASE_REQUEST_EVENT;
    case 1:
        return halden2::hmi::dsi::media::DSI_MEDIA_PLAYER_REQUEST_EVENT;
    default:
        return halden2::hmi::dsi::media::DSI_MEDIA_BROWSER_REQUEST_EVENT;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NullClient client;
    static Services* services = [] {
        common::logging::LoggingManager::getInstance().setLogBackEnds({});
        communication::ICommunicationClient::setInstance(&client);
        return new Services();
    }();
    services->journal.clear();
    // Half the inputs get a valid event id of one of the interfaces and the
    // hash in front, so that the fuzzer spends its time on method ids and
    // arguments.
    std::vector<uint8_t> bytes;
    if (size > 0 && (data[0] & 1)) {
        const uint32_t head[2] = {requestBase(data[0]) | 1,
                                  static_cast<uint32_t>(halden2::hmi::dsi::media::DSI_SERVICE_HASH)};
        const uint8_t* h = reinterpret_cast<const uint8_t*>(head);
        bytes.assign(h, h + sizeof head);
        ++data;
        --size;
    }
    bytes.insert(bytes.end(), data, data + size);
    common::ipc::RpcBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  static_cast<uint32_t>(bytes.size()));
    QrnEventPtr event = communication::QrnEventSerializer::getInstance()->deserialize(buffer);
    if (event) {
        common::ipc::RpcBuffer out;
        communication::QrnEventSerializer::getInstance()->serialize(out, *event);
        // The event does not keep the service hash.
        if (out.getSize() + 4 > buffer.getPos()) {
            __builtin_trap();
        }
        // The proxy that decoded the event dispatches it.
        const uint32_t base = event->getEventId() & ~0xFFu;
        if (base == halden2::hmi::dsi::media::DSI_MEDIA_PLAYER_REQUEST_EVENT) {
            halden2::hmi::dsi::media::DSIMediaPlayerProxy::getInstance()->receiveEvent(event);
        } else if (base == halden2::hmi::dsi::media::DSI_MEDIA_BROWSER_REQUEST_EVENT) {
            halden2::hmi::dsi::media::DSIMediaBrowserProxy::getInstance()->receiveEvent(event);
        } else {
            halden2::hmi::dsi::media::DSIMediaBaseProxy::getInstance()->receiveEvent(event);
        }
    }
    return 0;
}
