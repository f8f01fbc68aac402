// The manager stand-in's routing core with links of the test's own: the
// subscription table keeps only ids somebody subscribes, and a client that
// several threads find failing at once is dropped once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "communication/client/AdminEvents.h"
#include "tools/commgr/Router.h"

namespace qrn { namespace tools { namespace commgr {

namespace {

namespace ae = communication::client;

class TestLink : public ClientLink {
public:
    bool deliver(const uint8_t*, uint32_t) override
    {
        // Every deliverer fails only once all of them have arrived here.
        ++arrived;
        while (arrived < waitFor) {
            std::this_thread::yield();
        }
        return accepts;
    }
    void close() override
    {
        ++closed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string describe() const override { return "test"; }

    bool accepts = true;
    int waitFor = 0;
    std::atomic<int> arrived{0};
    std::atomic<int> closed{0};
};

std::vector<uint8_t> subscription(bool subscribe, uint32_t first, uint32_t count)
{
    common::ipc::RpcBuffer b;
    b.storeInt(static_cast<int32_t>(subscribe ? ae::ae_Subscribe : ae::ae_Unsubscribe));
    b.storeString("foo");
    b.storeInt(static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        b.storeInt(static_cast<int32_t>(first + i));
    }
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

void send(Router& router, ClientLink& from, const std::vector<uint8_t>& payload)
{
    router.handle(from, payload.data(), static_cast<uint32_t>(payload.size()));
}

}

TEST(Router, IdsNobodySubscribesLeaveTheTable)
{
    Router router;
    auto a = std::make_shared<TestLink>();
    auto b = std::make_shared<TestLink>();
    router.attach(a);
    router.attach(b);
    send(router, *a, subscription(true, 0x10000, 500));
    send(router, *b, subscription(true, 0x10000, 10));
    EXPECT_EQ(500u, router.getSubscribedIdCount());
    send(router, *a, subscription(false, 0x10000, 500));
    EXPECT_EQ(10u, router.getSubscribedIdCount());   // b still has these
    router.detach(b->getId());
    EXPECT_EQ(0u, router.getSubscribedIdCount());
    // Unsubscribing what was never subscribed adds nothing.
    send(router, *a, subscription(false, 0x20000, 100));
    EXPECT_EQ(0u, router.getSubscribedIdCount());
}

TEST(Router, AClientFailingOnSeveralThreadsIsDroppedOnce)
{
    Router router;
    auto sender = std::make_shared<TestLink>();
    auto stuck = std::make_shared<TestLink>();
    router.attach(sender);
    router.attach(stuck);
    send(router, *stuck, subscription(true, 0x3000, 1));
    stuck->accepts = false;
    const int kThreads = 4;
    stuck->waitFor = kThreads;
    std::vector<uint8_t> event = {0x00, 0x30, 0x00, 0x00, 1, 2, 3, 4};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] { send(router, *sender, event); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(1, stuck->closed.load());
    EXPECT_EQ(1u, router.getClientCount());
    EXPECT_EQ(0u, router.getSubscribedIdCount());
}

}}}
