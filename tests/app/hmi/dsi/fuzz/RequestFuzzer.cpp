// Arbitrary bytes as received HMI requests of the media base interface, run
// the way the delivery queue runs them: the event registry decodes them
// through the proxy, and a decoded request is dispatched to two service
// objects, one of which refuses some operations. Nothing may crash or throw;
// what was accepted must write back to no more bytes than it read.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/media/DSIMediaBaseProxy.h"
#include "app/hmi/dsi/media/MediaPackage.h"
#include "common/logging/LoggingManager.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "tests/app/hmi/dsi/RecordingMediaBase.h"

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

struct Services {
    Services() : refusing(1, "r", journal), plain(1, "p", journal)
    {
        refusing.hook = [](const std::string& operation) {
            if (operation == "ejectMedium") {
                throw halden2::hmi::dsi::base::AsyncException(8302, "des geht so ned");
            }
            if (operation == "updateMediaList") {
                throw std::runtime_error("no media");
            }
        };
    }
    test::CallJournal journal;
    test::RecordingMediaBase refusing, plain;
};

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
    // Half the inputs get a valid event id and hash in front, so that the
    // fuzzer spends its time on method ids and arguments.
    std::vector<uint8_t> bytes;
    if (size > 0 && (data[0] & 1)) {
        const uint32_t head[2] = {halden2::hmi::dsi::media::DSI_MEDIA_BASE_REQUEST_EVENT | 1,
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
        halden2::hmi::dsi::media::DSIMediaBaseProxy::getInstance()->receiveEvent(event);
    }
    return 0;
}
