// Arbitrary bytes as received HMI requests of the eight interfaces (media
// base, media player, media browser, radio tagging, network browser, network
// player, file browser, picture store), run the way the delivery queue runs
// them: the event registry decodes them through the interface's proxy, and a
// decoded request is dispatched to two service objects, one of which refuses
// some operations. Nothing may crash or throw; what was accepted must write
// back to no more bytes than it read.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/filebrowser/DSIFileBrowserProxy.h"
#include "app/hmi/dsi/media/DSIMediaBaseProxy.h"
#include "app/hmi/dsi/media/DSIMediaBrowserProxy.h"
#include "app/hmi/dsi/media/DSIMediaPlayerProxy.h"
#include "app/hmi/dsi/media/DSIRadioTaggingProxy.h"
#include "app/hmi/dsi/picturestore/DSIPictureStoreProxy.h"
#include "app/hmi/dsi/upnp/DSIUPNPBrowserProxy.h"
#include "app/hmi/dsi/upnp/DSIUPNPPlayerProxy.h"
#include "common/logging/LoggingManager.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "tests/app/hmi/dsi/RecordingMediaBase.h"
#include "tests/app/hmi/dsi/RecordingMediaBrowser.h"
#include "tests/app/hmi/dsi/RecordingFileBrowser.h"
#include "tests/app/hmi/dsi/RecordingMediaPlayer.h"
#include "tests/app/hmi/dsi/RecordingPictureStore.h"
#include "tests/app/hmi/dsi/RecordingRadioTagging.h"
#include "tests/app/hmi/dsi/RecordingUPNPBrowser.h"
#include "tests/app/hmi/dsi/RecordingUPNPPlayer.h"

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
    if (operation == "ejectMedium" || operation == "setRating" || operation == "requestSearchList" ||
        operation == "tagAmbiguousSong" || operation == "requestList" || operation == "seek" ||
        operation == "addSpellerChars" || operation == "getFreeSlots") {
        throw halden2::hmi::dsi::base::AsyncException(8302, "des geht so ned");
    }
    if (operation == "updateMediaList" || operation == "updateAudioStreamList" || operation == "updateSearchSize" ||
        operation == "updateCompatibleDevAvail" || operation == "updateListSize" || operation == "updateVolume" ||
        operation == "getResourceLocators" || operation == "deletePictures") {
        throw std::runtime_error("no such list");
    }
}

// Two service objects of instance 1 per interface, one refusing.
template <class Service>
struct Pair {
    explicit Pair(test::CallJournal& journal) : refusing(1, "r", journal), plain(1, "p", journal)
    {
        refusing.hook = refuse;
    }
    Service refusing, plain;
};

struct Services {
    Services()
        : base(journal), player(journal), browser(journal), tagging(journal), upnpBrowser(journal),
          upnpPlayer(journal), files(journal), pictures(journal)
    {
    }
    test::CallJournal journal;
    Pair<test::RecordingMediaBase> base;
    Pair<test::RecordingMediaPlayer> player;
    Pair<test::RecordingMediaBrowser> browser;
    Pair<test::RecordingRadioTagging> tagging;
    Pair<test::RecordingUPNPBrowser> upnpBrowser;
    Pair<test::RecordingUPNPPlayer> upnpPlayer;
    Pair<test::RecordingFileBrowser> files;
    Pair<test::RecordingPictureStore> pictures;
};

template <class Proxy>
halden2::hmi::dsi::base::DSIProxy* proxyOf()
{
    return Proxy::getInstance();
}

// The interfaces: their proxies, which know their request event base and
// service hash.
halden2::hmi::dsi::base::DSIProxy* (*const c_Proxies[])() = {
    &proxyOf<halden2::hmi::dsi::media::DSIMediaBaseProxy>,
    &proxyOf<halden2::hmi::dsi::media::DSIMediaPlayerProxy>,
    &proxyOf<halden2::hmi::dsi::media::DSIMediaBrowserProxy>,
    &proxyOf<halden2::hmi::dsi::media::DSIRadioTaggingProxy>,
    &proxyOf<halden2::hmi::dsi::upnp::DSIUPNPBrowserProxy>,
    &proxyOf<halden2::hmi::dsi::upnp::DSIUPNPPlayerProxy>,
    &proxyOf<halden2::hmi::dsi::filebrowser::DSIFileBrowserProxy>,
    &proxyOf<halden2::hmi::dsi::picturestore::DSIPictureStoreProxy>,
};
const size_t c_InterfaceCount = sizeof c_Proxies / sizeof c_Proxies[0];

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
    // Half the inputs get a valid event id of one of the interfaces and its
    // hash in front, so that the fuzzer spends its time on method ids and
    // arguments.
    std::vector<uint8_t> bytes;
    if (size > 0 && (data[0] & 1)) {
        const halden2::hmi::dsi::base::DSIInterface& picked =
            c_Proxies[(data[0] >> 1) % c_InterfaceCount]()->getInterface();
        const uint32_t head[2] = {picked.requestEventBase | 1, static_cast<uint32_t>(picked.serviceHash)};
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
        for (auto proxy : c_Proxies) {
            if (proxy()->getInterface().requestEventBase == base) {
                proxy()->receiveEvent(event);
            }
        }
    }
    return 0;
}
