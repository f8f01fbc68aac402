// Cost of one event on its way through the registry: serialise (id and
// fields) and deserialise (lookup, deserializer, fields) of a ten-field event
// and of a subscription event with 100 ids.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/types/SmartPtr.h"
#include "communication/QrnEventSerializer.h"
#include "communication/event/QrnTemplateEvent.h"

namespace {

using qrn::common::ipc::RpcBuffer;
using qrn::common::types::SmartPtr;
using qrn::communication::IEventSerializer;
using qrn::communication::QrnEventSerializer;
using namespace qrn::communication::event;

// Mixes fixed-size fields with strings, a vector and a shared pointer, so a round trip passes
// through the handling of each kind.
typedef QrnTemplateEvent10<uint32_t, std::string, int16_t, bool, int64_t, SmartPtr<std::string>,
                           std::vector<uint32_t>, float, uint8_t, std::string> TenFields;
typedef QrnTemplateEvent2<std::string, std::vector<uint32_t>> Subscription;

// Binds the event type at compile time: the registry finds this object by event id, and readEvent
// then rebuilds an E from the buffer.
template <class E>
class Deserializer final : public IEventSerializer {
public:
    QrnEventPtr deserialize(RpcBuffer& buffer) override { return readEvent<E>(buffer); }
};

template <class E>
void runRoundTrip(benchmark::State& state, const E& event)
{
    QrnEventSerializer* registry = QrnEventSerializer::getInstance();
    Deserializer<E> deserializer;
    const uint32_t id = event.getEventId();
    // The lookup in deserialize goes by event id, so this registration has to be in place before
    // the first round.
    registry->registerSerializer(&deserializer, &id, 1);
    RpcBuffer buffer(1024);
    for (auto _ : state) {
        // Without the reset, each round would start with what the previous one left in the buffer.
        buffer.reset();
        registry->serialize(buffer, event);
        QrnEventPtr back = registry->deserialize(buffer);
        benchmark::DoNotOptimize(back);
    }
    // The size is read once after the loop and stands for every round, because the same event is
    // serialised each time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.getSize());
    // The registry is shared and outlives this function, while the deserializer is a local, so it
    // must not stay registered.
    registry->unregisterSerializer(&deserializer);
}

void BM_TenFieldEventRoundTrip(benchmark::State& state)
{
    // The 64-bit value does not fit into 32 bits, and 255 is the largest uint8_t.
    TenFields event(0x07040010, 0xDEADBEEF, "qrn.media.DSI.player", -3, true, -5000000000000LL,
                    SmartPtr<std::string>(new std::string("/media/usb1/Music/track01.mp3")),
                    std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}, 8.5f, 255, "Artist - Title");
    runRoundTrip(state, event);
}
BENCHMARK(BM_TenFieldEventRoundTrip);

void BM_SubscriptionRoundTrip(benchmark::State& state)
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 100; ++i) {
        // Gives the consecutive ids 0x07040000 to 0x07040063.
        ids.push_back(0x07040000 + i);
    }
    runRoundTrip(state, Subscription(0x00000102, "MEDIA", ids));
}
BENCHMARK(BM_SubscriptionRoundTrip);

}

BENCHMARK_MAIN();
