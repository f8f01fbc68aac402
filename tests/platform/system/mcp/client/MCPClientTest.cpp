// The lifecycle client inside the test: ids from the environment, which
// requests are answered and how, the soft terminate of each configuration,
// and the user-event loop (event manager and service-state handler).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/system/Thread.h"
#include "common/watchdog/WatchDog.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "platform/system/mcp/client/LifecycleEvents.h"
#include "platform/system/mcp/client/MCPClient.h"

namespace qrn { namespace test {

using communication::event::QrnEvent;
using communication::event::QrnEventPtr;
using system::mcp::client::LifecycleIds;
using system::mcp::client::MCPClient;
using system::mcp::client::MCPClientEventManager;
using system::mcp::client::MCPClientUserEventCallback;
using system::mcp::client::MCPReplyEvent;
using system::mcp::client::MCPRequestEvent;
using system::mcp::client::ServiceControlGeneric;
using system::mcp::client::ServiceStateInfoEvent;

namespace {

// Drives MCPClient inside the test process, with a fake communication client, a serializer
// registry of its own and a control or callback that records what it is told. Each client test
// sets the environment first, builds the client on these parts and passes requests straight to
// receiveEvent. Replies end up in the fake's list, where replies() turns them into short strings
// and empties the list. The user-event tests add the blocking loop: events are queued by the
// service-state handler and handled on the thread that called start, until a soft terminate or a
// stop ends it.
class Registry : public communication::QrnEventSerializer {};

// Records what is sent and who registered for which ids.
class FakeComClient : public communication::ICommunicationClient {
public:
    void connect(const char*, const char*, bool) override {}
    communication::IComClientQueue* getQueue(const std::string&, uint32_t) override { return nullptr; }
    // Keeps a clone, so the record does not share the event object with the sender. The mutex is
    // there because the client may send from the thread in start and from a delivering thread.
    bool send(const QrnEventPtr& event) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        sent.push_back(event->clone());
        return true;
    }
    bool registerObserver(communication::IComReceive* receiver, const std::vector<uint32_t>& ids) override
    {
        observers.push_back({receiver, ids});
        return true;
    }
    bool registerObserver(communication::IComReceive* receiver, const uint32_t* ids, int32_t count) override
    {
        // Turns the pointer and count into a vector, so both forms of registration end up in the
        // same list and tests can compare the ids directly.
        return registerObserver(receiver, std::vector<uint32_t>(ids, ids + count));
    }
    bool unregisterObserver(communication::IComReceive*) override { return true; }

    // The replies sent, as "kind value text" (service id checked apart).
    std::vector<std::string> replies(int32_t serviceId)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string> out;
        for (const QrnEventPtr& event : sent) {
            // The cast is unchecked: it holds only while the client sends nothing but reply events
            // through this fake.
            const auto& reply = static_cast<const MCPReplyEvent&>(*event);
            EXPECT_EQ(static_cast<uint32_t>(serviceId), reply.getData1());
            out.push_back(std::to_string(reply.getData2()) + " " + std::to_string(reply.getData3()) + " " +
                          reply.getData4());
        }
        // Each call returns only the replies since the call before, which lets a table of cases
        // check them one by one.
        sent.clear();
        return out;
    }

    std::vector<QrnEventPtr> sent;
    // Entries are only added, since unregisterObserver leaves the list alone; the receiver
    // pointers may be used only while the client that registered them lives.
    std::vector<std::pair<communication::IComReceive*, std::vector<uint32_t>>> observers;

private:
    std::mutex m_Mutex;
};

// Sets both variables for the scope of one test and has to be built before the client. A null
// argument removes the variable, which differs from setting it to "0". The destructor unsets both
// and does not bring back earlier values.
class Environment {
public:
    Environment(const char* id, const char* root)
    {
        set("QRN_MCP_CLIENT_SERVICE_ID", id);
        set("QRN_MCP_CLIENT_SERVICE_ROOT", root);
    }
    ~Environment()
    {
        ::unsetenv("QRN_MCP_CLIENT_SERVICE_ID");
        ::unsetenv("QRN_MCP_CLIENT_SERVICE_ROOT");
    }

private:
    static void set(const char* name, const char* value)
    {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
};

// Only counts the calls, so the test goes on after a soft terminate and can check how often it was
// asked for.
class Control : public ServiceControlGeneric {
public:
    void terminate() override { ++terminated; }
    int terminated = 0;
};

// Hands a request to the client as the delivery queue would.
void deliver(MCPClient& client, uint32_t target, uint32_t kind, uint32_t value)
{
    // Uses the client's own request id, which depends on the configured root. The request is
    // handled within the receiveEvent call, so the replies can be read as soon as deliver returns.
    QrnEventPtr event(new MCPRequestEvent(client.getRequestEventId(), target, kind, value));
    client.receiveEvent(event);
}

}

TEST(MCPClient, IdsCarryTheRootAndMissingVariablesDisableTheClient)
{
    struct Case {
        const char* id;
        const char* root;
        bool enabled;
        uint32_t request;
        uint32_t reply;
    };
    // Root 256 is 0x100, which turns the request id 0x14010001 of root "0" into 0x14010101.
    // Without a root both ids are 0x14000000. Without a service id the ids still carry the root,
    // but the client is disabled.
    const Case cases[] = {
        {"7", "256", true, 0x14010101, 0x14010102},
        {"7", "0", true, 0x14010001, 0x14010002},
        {"7", nullptr, false, 0x14000000, 0x14000000},
        {nullptr, "256", false, 0x14010101, 0x14010102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id ? c.id : "-") + "/" + (c.root ? c.root : "-"));
        Environment environment(c.id, c.root);
        Registry registry;
        FakeComClient com;
        Control control;
        MCPClient client(&control, &com, &registry);
        EXPECT_EQ(c.enabled, client.isEnabled());
        EXPECT_EQ(c.request, client.getRequestEventId());
        EXPECT_EQ(c.reply, client.getReplyEventId());
        EXPECT_EQ(c.enabled ? 1u : 0u, com.observers.size());
        // An enabled client enters itself as the serializer for its request id; a disabled one
        // leaves the registry without an entry, as it leaves the observer list.
        EXPECT_EQ(c.enabled ? static_cast<communication::IEventSerializer*>(&client) : nullptr,
                  registry.getCurrent(c.request));
        client.start();
        // With a generic control start returns by itself after sending the first alive reply. The
        // blank at the end of "1 1 " stands before the empty reply text.
        EXPECT_EQ(c.enabled ? std::vector<std::string>({"1 1 "}) : std::vector<std::string>(), com.replies(7));
    }
}

TEST(MCPClient, RequestsAreAnsweredAsTheirKindAndValueSay)
{
    Environment environment("7", "256");
    Registry registry;
    FakeComClient com;
    Control control;
    MCPClient client(&control, &com, &registry);
    struct Case {
        uint32_t target;
        uint32_t kind;
        uint32_t value;
        std::vector<std::string> replies;
    };
    // Target 8 is another service, and the other cases with an empty list have a kind or value
    // that is not answered. Kind 3 with value 2 is a health check, which gives "3 1 " as long as
    // no watchdog has expired. Kind 2 appears only with values that do nothing here, because value
    // 1 would call terminate.
    const Case cases[] = {
        {7, 1, 1, {"1 1 "}},
        {LifecycleIds::ALL_SERVICES, 3, 1, {"3 1 "}},
        {7, 3, 2, {"3 1 "}},
        {8, 1, 1, {}},
        {7, 0, 5, {}},
        {7, 1, 0, {}},
        {7, 1, 2, {}},
        {7, 2, 0, {}},
        {7, 2, 4, {}},
        {7, 3, 0, {}},
        {7, 3, 3, {}},
        {7, 7, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + ":" + std::to_string(c.kind) + ":" + std::to_string(c.value));
        deliver(client, c.target, c.kind, c.value);
        EXPECT_EQ(c.replies, com.replies(7));
        EXPECT_EQ(0, control.terminated);
    }
}

TEST(MCPClient, AHealthCheckReportsTheExpiredWatchdog)
{
    Environment environment("7", "256");
    Registry registry;
    FakeComClient com;
    Control control;
    MCPClient client(&control, &com, &registry);
    std::unique_ptr<common::watchdog::WatchDog> stale;
    // The watchdog expires after 2 ms, and the sleep of 20 ms below goes well past that. It is
    // made on a thread that has already ended, so nothing refreshes it again.
    std::thread maker([&] { stale.reset(new common::watchdog::WatchDog("test.Expired", 1, 2)); });
    maker.join();
    common::system::Thread::sleep(20);
    deliver(client, 7, 3, 2);
    std::vector<std::string> replies = com.replies(7);
    // The client was never handed this watchdog and still found it, so the state is shared within
    // the process. Left alive, it would turn the health checks of other tests from "3 1 " into a
    // failure reply.
    stale.reset();
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(0u, replies[0].find("3 2 Passed Time=")) << replies[0];
    EXPECT_NE(std::string::npos, replies[0].find(" ms, of Thread ")) << replies[0];
}

TEST(MCPClient, SoftTerminateCallsTheGenericControlAndLaterRequestsAreStillAnswered)
{
    Environment environment("7", "256");
    Registry registry;
    FakeComClient com;
    Control control;
    MCPClient client(&control, &com, &registry);
    deliver(client, 7, 2, 1);
    EXPECT_EQ(1, control.terminated);
    // The soft terminate switches isEnabled to false, but answering requests does not depend on
    // it: the alive request below still gets its reply.
    EXPECT_FALSE(client.isEnabled());
    EXPECT_TRUE(com.replies(7).empty()) << "no termination reply of its own";
    deliver(client, 7, 1, 1);
    EXPECT_EQ(std::vector<std::string>({"1 1 "}), com.replies(7));
}

namespace {

// Runs on the thread that is in start. The vectors are plain and are read only after start has
// returned; handled is atomic because another thread polls it, and it is raised last, when the
// entry is complete. An event of another type is recorded as 0xDEAD, so it shows up as a wrong
// value.
class RecordingCallback : public MCPClientUserEventCallback {
public:
    explicit RecordingCallback(uint32_t id) : MCPClientUserEventCallback(id) {}
    void handleEvent(QrnEvent* event) override
    {
        const auto* info = dynamic_cast<const ServiceStateInfoEvent*>(event);
        values.push_back(info ? info->getData2() : 0xDEAD);
        threads.push_back(std::this_thread::get_id());
        ++handled;
    }
    std::atomic<size_t> handled{0};
    std::vector<uint32_t> values;
    std::vector<std::thread::id> threads;
};

QrnEventPtr stateInfo(uint32_t target, uint32_t value)
{
    return QrnEventPtr(new ServiceStateInfoEvent(LifecycleIds::SERVICE_STATE_INFO, target, value, "a", "b"));
}

// The service-state handler the client registered with the fake.
communication::IComReceive* stateHandler(FakeComClient& com)
{
    // The client may register several receivers, so the handler is recognised by its id list,
    // which must be exactly the one service-state id. Null means that the client registered no
    // such handler.
    for (auto& observer : com.observers) {
        if (observer.second == std::vector<uint32_t>({LifecycleIds::SERVICE_STATE_INFO})) {
            return observer.first;
        }
    }
    return nullptr;
}

}

// User events for this service or all are queued and handed to the callback
// on the thread that runs start; others are dropped; the soft terminate
// (arriving on another thread) ends start.
TEST(MCPClientUserEvents, EventsReachTheCallbackOnTheStartingThreadUntilSoftTerminate)
{
    Environment environment("7", "256");
    Registry registry;
    FakeComClient com;
    RecordingCallback callback(LifecycleIds::SERVICE_STATE_INFO);
    MCPClient client(&callback, &com, &registry);
    ASSERT_TRUE(client.hasServiceStateHandler());
    communication::IComReceive* handler = stateHandler(com);
    ASSERT_NE(nullptr, handler);
    EXPECT_NE(nullptr, registry.getCurrent(LifecycleIds::SERVICE_STATE_INFO));

    // Pushed before anyone runs the loop: delivered once it runs.
    for (uint32_t target : {7u, 8u, LifecycleIds::ALL_SERVICES}) {
        // The value tells the targets apart: 1 for service 7, 2 for service 8 and 3 for all
        // services. The expected list {1, 3} therefore shows both that the second event is dropped
        // and that the order is kept.
        QrnEventPtr event = stateInfo(target, target == 7 ? 1 : target == 8 ? 2 : 3);
        handler->receiveEvent(event);
    }
    // Waits for both accepted events before it sends the soft terminate, since a stop leaves
    // events that are still queued unhandled. If fewer than two reached the callback, this thread
    // would never finish and neither would the test.
    std::thread delivery([&] {
        while (callback.handled < 2) {
            common::system::Thread::sleep(5);
        }
        deliver(client, 7, 2, 1);
    });
    // Blocks in the event loop, so the terminate has to come from the other thread.
    client.start();
    delivery.join();
    EXPECT_EQ(std::vector<uint32_t>({1, 3}), callback.values);
    for (std::thread::id id : callback.threads) {
        EXPECT_EQ(std::this_thread::get_id(), id);
    }
    // The only reply is the alive reply from start; the soft terminate adds none.
    EXPECT_EQ(std::vector<std::string>({"1 1 "}), com.replies(7));
}

// The callback's event id decides whether the client sets up service-state handling. With NONE
// there is no handler, no observer for that id and no serializer for it either.
TEST(MCPClientUserEvents, ACallbackWithoutUserEventGetsNoHandler)
{
    Environment environment("7", "256");
    Registry registry;
    FakeComClient com;
    RecordingCallback callback(LifecycleIds::NONE);
    MCPClient client(&callback, &com, &registry);
    EXPECT_FALSE(client.hasServiceStateHandler());
    EXPECT_EQ(nullptr, stateHandler(com));
    EXPECT_EQ(nullptr, registry.getCurrent(LifecycleIds::SERVICE_STATE_INFO));
}

namespace {
// Stops the manager while handling the first event, as a soft terminate
// arriving during a step would.
class StoppingHandler : public system::mcp::client::MCPClientEventHandler {
public:
    void handleEvent(QrnEvent* event) override
    {
        seen.push_back(event->getEventId());
        // The id is recorded first, so a size of 1 means the first event. The stop is called from
        // inside run, on the same thread, while that event is still being handled.
        if (manager && seen.size() == 1) {
            manager->stop();
        }
    }
    // Set after construction, because the manager needs the handler for its own constructor. It is
    // not owned, and while it is null events are only recorded.
    MCPClientEventManager* manager = nullptr;
    std::vector<uint32_t> seen;
};
}

// Events pushed while nobody runs the loop wait for run; a stop while
// events wait ends run after the step under way, and the rest stays queued
// until the manager goes.
TEST(MCPClientUserEvents, AStopWithEventsQueuedEndsRunAfterTheCurrentStep)
{
    StoppingHandler handler;
    MCPClientEventManager manager(&handler);
    handler.manager = &manager;
    for (uint32_t id = 1; id <= 3; ++id) {
        manager.pushEvent(QrnEvent(id));
    }
    EXPECT_EQ(3u, manager.getQueueSize());
    // Returns only because the handler stops the manager: event 1 is handled, the stop is noticed
    // before event 2 is taken, and 3 - 1 = 2 events stay queued.
    manager.run();
    EXPECT_FALSE(manager.isRunning());
    EXPECT_EQ(std::vector<uint32_t>({1}), handler.seen);
    EXPECT_EQ(2u, manager.getQueueSize());
}

}}
