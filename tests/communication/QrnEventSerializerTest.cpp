/*
 * Checks the registry that finds a deserializer by the event id at the front of a buffer.
 * Registrations for one id stack up: the latest is in force, and when it leaves, the one before it
 * takes over. Decoding returns an empty holder and logs a warning when no deserializer is found or
 * the bytes do not fit. The registry works with plain pointers to objects the tests own, so a
 * deserializer has to stay alive for as long as the registry may call it.
 */
#include "communication/QrnEventSerializer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "communication/event/QrnTemplateEvent.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/communication/event/WireBytes.h"

namespace qrn { namespace communication {
namespace {

using common::ipc::RpcBuffer;
using event::QrnEventPtr;
using event::QrnTemplateEvent1;
using event::QrnTemplateEvent2;
using test::WireBytes;

const char* const kLogger = "qrn.communication.serializer";

// A registry of its own per test; the process uses the single instance.
class TestRegistry : public QrnEventSerializer {
public:
    TestRegistry() = default;
};

// On the wire this is the id, the text, an element count and then the elements; the malformed
// cases below tamper with those parts.
typedef QrnTemplateEvent2<std::string, std::vector<uint32_t>> Subscription;

// Builds subscription events and remembers which deserializer built them.
class SubscriptionDeserializer final : public IEventSerializer {
public:
    QrnEventPtr deserialize(RpcBuffer& buffer) override
    {
        // Counted before reading, so a call whose event turns out malformed counts as well.
        ++calls;
        return event::readEvent<Subscription>(buffer);
    }
    int calls = 0;
};

class QrnEventSerializerTest : public ::testing::Test {
protected:
    QrnEventSerializerTest() : m_Capture(common::logging::LogConfig::parse("1")) {}

    RpcBuffer subscriptionBuffer(uint32_t id)
    {
        RpcBuffer b;
        m_Registry.serialize(b, Subscription(id, "MEDIA", {1, 2}));
        return b;
    }

    std::vector<std::string> logLines(int level)
    {
        std::vector<std::string> lines;
        for (const auto& r : m_Capture.backEnd().recordsOf(kLogger)) {
            if (r.level == level) {
                lines.push_back(r.text);
            }
        }
        return lines;
    }

    // Declared before the registry, so capturing starts before the registry exists and lasts until
    // it is gone.
    test::ScopedLogCapture m_Capture;
    TestRegistry m_Registry;
};

TEST_F(QrnEventSerializerTest, LaterRegistrationWinsAndEarlierOneTakesOverWhenItLeaves)
{
    SubscriptionDeserializer a, b;
    const uint32_t id = 0x0123ABCD;
    m_Registry.registerSerializer(&a, std::vector<uint32_t>{id});
    EXPECT_TRUE(logLines(5).empty());
    m_Registry.registerSerializer(&b, std::vector<uint32_t>{id});
    // A second registrant is reported but accepted. The id is logged in hex without its leading
    // zero.
    EXPECT_EQ(logLines(5), std::vector<std::string>{"Serializer already registered for event 0x123abcd"});
    EXPECT_EQ(m_Registry.getCurrent(id), &b);

    RpcBuffer buf = subscriptionBuffer(id);
    EXPECT_TRUE(m_Registry.deserialize(buf));
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(a.calls, 0);

    m_Registry.unregisterSerializer(&b);
    EXPECT_EQ(m_Registry.getCurrent(id), &a);
    m_Registry.unregisterSerializer(&a);
    EXPECT_EQ(m_Registry.getCurrent(id), nullptr);

    RpcBuffer again = subscriptionBuffer(id);
    EXPECT_FALSE(m_Registry.deserialize(again));
    EXPECT_EQ(logLines(4), std::vector<std::string>{"No deserializer found for event 0x123abcd"});
    // The id was only looked at, not consumed, so the caller finds the buffer as it was.
    EXPECT_EQ(again.getPos(), 0u);
}

TEST_F(QrnEventSerializerTest, SameDeserializerTwiceWarnsOnceAndStaysCurrent)
{
    SubscriptionDeserializer a;
    const uint32_t ids[] = {0x10, 0x20};
    m_Registry.registerSerializer(&a, ids, 2);
    m_Registry.registerSerializer(&a, ids, 1);
    EXPECT_EQ(logLines(5), std::vector<std::string>{"Serializer already registered for event 0x10"});
    EXPECT_EQ(m_Registry.getCurrent(0x10), &a);
    // One call removes the deserializer from both ids, although it was registered twice for 0x10;
    // its earlier registration must not come back into force.
    m_Registry.unregisterSerializer(&a);
    EXPECT_EQ(m_Registry.getCurrent(0x10), nullptr);
    EXPECT_EQ(m_Registry.getCurrent(0x20), nullptr);
}

// Leaving registrants that are not in force keep the latest registration in
// force rather than handing the id to whichever object has the lowest address.
TEST_F(QrnEventSerializerTest, DeserializerInForceStaysWhenAnotherRegistrantLeaves)
{
    SubscriptionDeserializer all[3];
    const uint32_t id = 0x77;
    for (auto& d : all) {
        m_Registry.registerSerializer(&d, &id, 1);
    }
    m_Registry.unregisterSerializer(&all[0]);
    m_Registry.unregisterSerializer(&all[1]);
    EXPECT_EQ(m_Registry.getCurrent(id), &all[2]);

    SubscriptionDeserializer x, y;
    m_Registry.registerSerializer(&y, &id, 1);
    m_Registry.registerSerializer(&x, &id, 1);
    // x was registered after y and is in force, so all[2] leaves from below it. When x leaves too,
    // the id falls back to y, the latest one remaining.
    m_Registry.unregisterSerializer(&all[2]);
    EXPECT_EQ(m_Registry.getCurrent(id), &x);
    m_Registry.unregisterSerializer(&x);
    EXPECT_EQ(m_Registry.getCurrent(id), &y);
}

TEST_F(QrnEventSerializerTest, EmptyRegistrationsAndUnknownUnregistrationChangeNothing)
{
    SubscriptionDeserializer a, stranger;
    m_Registry.registerSerializer(&a, std::vector<uint32_t>());
    m_Registry.registerSerializer(&a, nullptr, 0);
    m_Registry.unregisterSerializer(&stranger);
    const uint32_t id = 5;
    m_Registry.registerSerializer(&a, &id, 1);
    m_Registry.unregisterSerializer(&stranger);
    EXPECT_EQ(m_Registry.getCurrent(id), &a);
    EXPECT_TRUE(logLines(5).empty());
}

TEST_F(QrnEventSerializerTest, DeserializeLeavesTheBufferAfterTheLastField)
{
    SubscriptionDeserializer a;
    const uint32_t id = 0x00ABCDEF;
    m_Registry.registerSerializer(&a, &id, 1);
    RpcBuffer b = subscriptionBuffer(id);
    // Taken before the extra integer is appended, so it marks the end of the first event. Reading
    // must stop there for a caller to go on with the next.
    const uint32_t eventSize = b.getSize();
    b.storeInt(0x5A5A5A5A);  // the next event in the same buffer

    QrnEventPtr e = m_Registry.deserialize(b);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getEventId(), id);
    EXPECT_EQ(b.getPos(), eventSize);
    auto& sub = dynamic_cast<Subscription&>(*e);
    EXPECT_EQ(sub.getData1(), "MEDIA");
    EXPECT_EQ(sub.getData2(), (std::vector<uint32_t>{1, 2}));
    m_Registry.unregisterSerializer(&a);
}

TEST_F(QrnEventSerializerTest, MalformedEventsGiveAnEmptyHolderAndAWarning)
{
    SubscriptionDeserializer a;
    const uint32_t id = 0x102;
    m_Registry.registerSerializer(&a, &id, 1);

    // The count claims 0x40000000 elements but one follows. At 4 bytes each that is 2^32, which
    // wraps to 0 in 32-bit arithmetic, so a length check done in 32 bits would accept it.
    RpcBuffer huge = test::bufferOf(WireBytes().i32(id).str("MEDIA").i32(0x40000000).i32(1).bytes());
    EXPECT_FALSE(m_Registry.deserialize(huge));
    EXPECT_EQ(a.calls, 1);
    RpcBuffer cut = test::bufferOf(WireBytes().i32(id).ch('M').bytes());
    EXPECT_FALSE(m_Registry.deserialize(cut));
    EXPECT_EQ(logLines(4), (std::vector<std::string>{"Dropping malformed event 0x102", "Dropping malformed event 0x102"}));

    // Two bytes hold no 4-byte id, so no deserializer can be chosen and the call count stays at 2;
    // a third warning is logged all the same.
    RpcBuffer tooShort = test::bufferOf(WireBytes().ch(1).ch(2).bytes());
    EXPECT_FALSE(m_Registry.deserialize(tooShort));
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(logLines(4).size(), 3u);
    m_Registry.unregisterSerializer(&a);
}

// A deserializer may decline an id it was registered for.
TEST_F(QrnEventSerializerTest, EmptyResultOfADeserializerIsPassedOn)
{
    class Declining final : public IEventSerializer {
    public:
        QrnEventPtr deserialize(RpcBuffer&) override { return QrnEventPtr(); }
    } declining;
    const uint32_t id = 0x33;
    m_Registry.registerSerializer(&declining, &id, 1);
    RpcBuffer b = subscriptionBuffer(id);
    EXPECT_FALSE(m_Registry.deserialize(b));
    // An empty holder returned by the deserializer itself is not treated as a malformed event, so
    // there is no warning.
    EXPECT_TRUE(logLines(4).empty());
    m_Registry.unregisterSerializer(&declining);
}

TEST_F(QrnEventSerializerTest, SerializeNeedsNoRegistration)
{
    RpcBuffer b;
    m_Registry.serialize(b, QrnTemplateEvent1<uint32_t>(0xCAFE0001, 7));
    EXPECT_EQ(test::bytesOf(b), WireBytes().i32(0xCAFE0001).i32(7).bytes());
}

TEST(QrnEventSerializerInstanceTest, AllThreadsGetTheOneInstance)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the vector has its full size before the first
    // thread starts, so no lock is needed. The slots are read after the joins.
    std::vector<QrnEventSerializer*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = QrnEventSerializer::getInstance(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(std::set<QrnEventSerializer*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_NE(seen[0], nullptr);
}

// Queue threads deserialise while other threads register and unregister.
TEST_F(QrnEventSerializerTest, RegistrationAndDeserialisationRunConcurrently)
{
    SubscriptionDeserializer stable;
    const uint32_t id = 0x4242;
    m_Registry.registerSerializer(&stable, &id, 1);
    RpcBuffer wire = subscriptionBuffer(id);
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Decoding moves the read position, so each round works on a fresh copy of the
                // shared buffer.
                RpcBuffer b(wire);
                if (m_Registry.deserialize(b)) {
                    ++delivered;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
            SubscriptionDeserializer passing;
            m_Registry.registerSerializer(&passing, &id, 1);
            // The object dies at the end of this round, so the registry must not use it once
            // unregisterSerializer has returned.
            m_Registry.unregisterSerializer(&passing);
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    // Two threads with 500 rounds each. stable is registered throughout, so no round may find the
    // id without a deserializer, whichever object is in force.
    EXPECT_EQ(delivered.load(), 1000);
    EXPECT_EQ(m_Registry.getCurrent(id), &stable);
    m_Registry.unregisterSerializer(&stable);
}

}
}}
