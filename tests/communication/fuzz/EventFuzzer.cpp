// Feeds arbitrary bytes to the event registry as a received event: nested
// shared values, vectors and texts must be refused cleanly (empty holder,
// error flag) without crashes or allocations beyond the input's size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/logging/LoggingManager.h"
#include "common/types/SmartPtr.h"
#include "communication/QrnEventSerializer.h"
#include "communication/event/QrnTemplateEvent.h"

namespace {

using qrn::common::ipc::RpcBuffer;
using qrn::common::types::SmartPtr;
using namespace qrn::communication;
using namespace qrn::communication::event;

struct Entry {
    int32_t id = 0;
    std::string name;
    std::vector<uint8_t> bytes;
    void serialize(RpcBuffer& b) const
    {
        FieldCodec<int32_t>::write(b, id);
        FieldCodec<std::string>::write(b, name);
        FieldCodec<std::vector<uint8_t>>::write(b, bytes);
    }
    void deserialize(RpcBuffer& b)
    {
        FieldCodec<int32_t>::read(b, id);
        FieldCodec<std::string>::read(b, name);
        FieldCodec<std::vector<uint8_t>>::read(b, bytes);
    }
};

// Combines a shared vector of shared entries, which hold a text and bytes of their own, with a
// vector of texts and a vector of vectors, so one input can carry length fields inside other
// length fields.
typedef QrnTemplateEvent5<SmartPtr<std::vector<SmartPtr<Entry>>>, std::vector<std::string>, int64_t, bool,
                          std::vector<std::vector<uint16_t>>> Nested;
typedef QrnTemplateEvent2<std::string, std::vector<uint32_t>> Subscription;

class FuzzDeserializer final : public IEventSerializer {
public:
    QrnEventPtr deserialize(RpcBuffer& buffer) override
    {
        // Id 1 selects Nested. The other id registered below, 2, falls through to Subscription.
        if (buffer.peekInt() == 1) {
            return readEvent<Nested>(buffer);
        }
        return readEvent<Subscription>(buffer);
    }
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzDeserializer deserializer;
    // The initialiser of a function-local static runs on the first call only, so the registry gets
    // its entries once however many inputs this process is fed. The deserializer is static as
    // well, because the registry is handed its address.
    static bool registered = [] {
        qrn::common::logging::LoggingManager::getInstance().setLogBackEnds({});
        const uint32_t ids[] = {1, 2};
        QrnEventSerializer::getInstance()->registerSerializer(&deserializer, ids, 2);
        return true;
    }();
    (void)registered;
    RpcBuffer buffer(const_cast<uint8_t*>(data), static_cast<uint32_t>(size), static_cast<uint32_t>(size));
    QrnEventPtr event = QrnEventSerializer::getInstance()->deserialize(buffer);
    if (event) {
        // Whatever was accepted must write back to no more than it read.
        RpcBuffer out;
        QrnEventSerializer::getInstance()->serialize(out, *event);
        // The bound is the read position, not the input size: if 20 of 50 bytes were consumed,
        // writing 21 already counts as a failure. The trap aborts the process, which makes the
        // fuzzer keep the input.
        if (out.getSize() > buffer.getPos()) {
            __builtin_trap();
        }
        // The copy is not compared with anything; cloning and destroying it merely has to survive
        // whatever values were accepted.
        QrnEventPtr copy = event->clone();
    }
    return 0;
}
