// Feeds arbitrary bytes to the Bluetooth events' deserializer as the
// communication client would hand them over: element lists with counts
// that cannot fit, cut texts and unknown ids must be refused cleanly (an
// empty holder) without crashes or allocations beyond a bound of the input.
// An accepted event is written back and handed to a browser instance.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/media/bluetooth/BtBrowserInstance.h"
#include "app/media/bluetooth/BtMediaProtocol.h"
#include "common/logging/LoggingManager.h"
#include "communication/event/DecodeBudget.h"

namespace {

using namespace qrn::halden2::media::bluetooth;
using qrn::common::ipc::RpcBuffer;

bool anyTypedId(uint32_t id) { return static_cast<bool>(newBtMediaEvent(id)); }

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        qrn::common::logging::LoggingManager::getInstance().setLogBackEnds({});
        return true;
    }();
    (void)quiet;
    RpcBuffer buffer(const_cast<uint8_t*>(data), static_cast<uint32_t>(size), static_cast<uint32_t>(size));
    std::string why;
    qrn::communication::event::QrnEventPtr event;
    {
        qrn::communication::event::DecodeBudget budget(64 * size + 4096);
        event = readBtMediaEvent(buffer, size % 2 == 0 ? &isBtAcceptedEvent : &anyTypedId, why);
    }
    if (!event) {
        return 0;
    }
    RpcBuffer out;
    out.storeInt(static_cast<int32_t>(event->getEventId()));
    event->serialize(out);
    if (out.getSize() > buffer.getPos()) {
        __builtin_trap();
    }
    if (event->getEventId() == QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_BROWSING_PATH ||
        event->getEventId() == QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS) {
        static BtBrowserInstance instance(0);
        const auto& e = static_cast<const BtInstanceElementsEvent&>(*event);
        instance.onBrowsingPath(e.getData2());
        instance.onBrowsedItems(e.getData2());
        RpcBuffer reply;
        instance.queryCurrentPath(reply);
    }
    return 0;
}
