// The manager stand-in's routing core with links of the test's own and the
// named channel's link (whose backlog needs no channel until the client asks
// for events): the subscription table keeps only ids somebody subscribes and
// bounds them, a client that several threads find failing at once is dropped
// once, and what a client of the HMI's transport sends a system service waits
// on that client's account, which makes it, never the service, the one
// dropped when the service's backlog or the total is full.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "communication/client/AdminEvents.h"
#include "tools/commgr/QnxClientLink.h"
#include "tools/commgr/Router.h"

namespace qrn { namespace tools { namespace commgr {

namespace {

namespace ae = communication::client;

class TestLink : public ClientLink {
public:
    Delivery deliver(const uint8_t*, uint32_t) override
    {
        // Every deliverer fails only once all of them have arrived here.
        ++arrived;
        while (arrived < waitFor) {
            std::this_thread::yield();
        }
        return accepts ? Delivery::Queued : refusal;
    }
    void close() override
    {
        ++closed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string describe() const override { return "test"; }

    bool accepts = true;
    Delivery refusal = Delivery::Gone;
    int waitFor = 0;
    std::atomic<int> arrived{0};
    std::atomic<int> closed{0};
};

// A client of the HMI's transport: it takes every event and keeps account
// of what it sent that waits at system services.
class HmiLink : public TestLink {
public:
    bool isHmiTransport() const override { return true; }
    std::shared_ptr<SentBacklog> getSentBacklog() const override { return sent; }

    std::shared_ptr<SentBacklog> sent = std::make_shared<SentBacklog>(100);
};

std::vector<uint8_t> ids(bool subscribe, const std::vector<uint32_t>& eventIds)
{
    common::ipc::RpcBuffer b;
    b.storeInt(static_cast<int32_t>(subscribe ? ae::ae_Subscribe : ae::ae_Unsubscribe));
    b.storeString("foo");
    b.storeInt(static_cast<int32_t>(eventIds.size()));
    for (uint32_t id : eventIds) {
        b.storeInt(static_cast<int32_t>(id));
    }
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

std::vector<uint32_t> range(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) {
        out.push_back(first + i);
    }
    return out;
}

std::vector<uint8_t> subscription(bool subscribe, uint32_t first, uint32_t count)
{
    return ids(subscribe, range(first, count));
}

// An event of `size` bytes: by default with the id of the media browser's
// requests.
const uint32_t c_BrowserRequest = 0x02028000;
std::vector<uint8_t> request(uint32_t size, uint32_t id = c_BrowserRequest)
{
    std::vector<uint8_t> event(size, 0);
    ae::writeLe32(event.data(), id);
    return event;
}

void send(Router& router, ClientLink& from, const std::vector<uint8_t>& payload)
{
    router.handle(from, payload.data(), static_cast<uint32_t>(payload.size()));
}

// The media process on the named channel, subscribed to the browser's
// requests and to the volume manager's event 0x6000002, an HMI client and
// the volume manager (a system service of its own transport).
struct ThreeClients {
    ThreeClients(Router& router, size_t mediaBacklog) : media(std::make_shared<QnxClientLink>(nullptr, mediaBacklog))
    {
        router.attach(media);
        router.attach(hmi);
        router.attach(volumes);
        send(router, *media, ids(true, {c_BrowserRequest, 0x6000002}));
    }

    std::shared_ptr<QnxClientLink> media;
    std::shared_ptr<HmiLink> hmi = std::make_shared<HmiLink>();
    std::shared_ptr<TestLink> volumes = std::make_shared<TestLink>();
};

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
    router.detach(b->getId(), Departure::Left);
    EXPECT_EQ(0u, router.getSubscribedIdCount());
    // Unsubscribing what was never subscribed adds nothing.
    send(router, *a, subscription(false, 0x20000, 100));
    EXPECT_EQ(0u, router.getSubscribedIdCount());
}

// A client whose link is full is dropped (its link closed) once; one whose
// link finds it gone is detached once.
TEST(Router, AClientFailingOnSeveralThreadsIsDroppedOnce)
{
    for (Delivery refusal : {Delivery::Full, Delivery::Gone}) {
        Router router;
        auto sender = std::make_shared<TestLink>();
        auto stuck = std::make_shared<TestLink>();
        router.attach(sender);
        router.attach(stuck);
        send(router, *stuck, subscription(true, 0x3000, 1));
        stuck->accepts = false;
        stuck->refusal = refusal;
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
        if (refusal == Delivery::Full) {
            EXPECT_EQ(1, stuck->closed.load());
        }
        EXPECT_EQ(1u, router.getClientCount());
        EXPECT_EQ(0u, router.getSubscribedIdCount());
    }
}

// A system service (the media process on the named channel) that does not
// take the HMI's requests as fast as one HMI client sends them: they wait on
// that client's account and apart from the service's own events; past the
// limit the client is dropped and what it sent is thrown away, while the
// service stays and keeps its own events.
TEST(Router, AnHmiClientThatFillsASystemServiceIsDroppedInsteadOfTheService)
{
    Router router;
    ThreeClients clients(router, 1000);
    auto& media = clients.media;
    auto& hmi = clients.hmi;
    for (int i = 0; i < 10; ++i) {
        send(router, *hmi, request(100));
    }
    EXPECT_EQ(1000u, hmi->sent->getBytes());
    EXPECT_EQ(1000u, media->getChargedBytes());
    // The service's own events have their room beside them.
    send(router, *clients.volumes, request(900, 0x6000002));
    EXPECT_EQ(1900u, media->getBacklogBytes());

    send(router, *hmi, request(100));
    EXPECT_EQ(1, hmi->closed.load());
    EXPECT_EQ(0, clients.volumes->closed.load());
    EXPECT_EQ(2u, router.getClientCount());
    EXPECT_NE(nullptr, router.find(media->getId()));
    EXPECT_EQ(0u, hmi->sent->getBytes());
    EXPECT_EQ(0u, media->getChargedBytes());
    EXPECT_EQ(900u, media->getBacklogBytes());
    // What the dropped client's thread still hands in goes nowhere.
    send(router, *hmi, request(100));
    EXPECT_EQ(900u, media->getBacklogBytes());
    router.closeAll();
}

// Past the total limit the client with the largest share goes: what waits
// at a system service on an HMI client's account is that client's share.
TEST(Router, PastTheTotalBacklogTheHmiClientGoesForWhatItSentNotTheService)
{
    Router::Limits limits;
    limits.totalBacklog = 1500;
    Router router(limits);
    ThreeClients clients(router, 10000);
    send(router, *clients.hmi, request(1000));
    send(router, *clients.volumes, request(600, 0x6000002));
    EXPECT_EQ(1, clients.hmi->closed.load());
    EXPECT_NE(nullptr, router.find(clients.media->getId()));
    EXPECT_EQ(600u, clients.media->getBacklogBytes());
    router.closeAll();
}

// Distinct ids per client and for the HMI's clients together are bounded: a
// subscription that would pass a bound is refused whole and its client
// dropped; ids named again, or twice in one message, count once; a system
// service's ids do not count towards the HMI's bound.
TEST(Router, SubscriptionsPastTheirBoundsAreRefusedAndTheClientDropped)
{
    Router::Limits limits;
    limits.subscriptionsPerClient = 100;
    limits.hmiSubscriptions = 150;
    Router router(limits);
    auto media = std::make_shared<QnxClientLink>(nullptr, 1000);
    auto first = std::make_shared<HmiLink>();
    auto second = std::make_shared<HmiLink>();
    auto third = std::make_shared<HmiLink>();
    for (const auto& link : std::vector<std::shared_ptr<ClientLink>>{media, first, second, third}) {
        router.attach(link);
    }
    send(router, *media, subscription(true, 0x1000, 100));
    send(router, *first, subscription(true, 0x1000, 60));
    std::vector<uint32_t> twice = range(0x2000, 40);
    twice.insert(twice.end(), twice.begin(), twice.end());
    send(router, *first, ids(true, twice));   // 100 distinct in all
    send(router, *first, subscription(true, 0x1000, 60));
    EXPECT_EQ(0, first->closed.load());
    EXPECT_EQ(100u, router.getHmiSubscriptionCount());
    EXPECT_EQ(140u, router.getSubscribedIdCount());

    struct Case {
        const char* what;
        HmiLink& link;
        std::vector<uint8_t> message;
    };
    // `second` takes 40 of the 50 the HMI's bound leaves, then asks for 20 more.
    send(router, *second, subscription(true, 0x3000, 40));
    for (const Case& c : {Case{"past the HMI's bound", *second, subscription(true, 0x5000, 20)},
                          Case{"one more than a client's bound", *first, subscription(true, 0x4000, 1)}}) {
        send(router, c.link, c.message);
        EXPECT_EQ(1, c.link.closed.load()) << c.what;
        EXPECT_EQ(nullptr, router.find(c.link.getId())) << c.what;
    }
    EXPECT_EQ(0u, router.getHmiSubscriptionCount());
    EXPECT_EQ(100u, router.getSubscribedIdCount());
    // The room they left is there again; unsubscribing gives room too.
    send(router, *third, subscription(true, 0x6000, 100));
    send(router, *third, subscription(false, 0x6000, 50));
    send(router, *third, subscription(true, 0x7000, 50));
    EXPECT_EQ(0, third->closed.load());
    EXPECT_EQ(100u, router.getHmiSubscriptionCount());
    router.closeAll();
}

}}}
