// The vehicle-communication events: the request's wire form, the
// receiver's subscriptions and its handling of responses, in the process
// and through the manager stand-in with the command-line client as the
// vehicle side.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "communication/carcom/interface/carcomevents/CarComEvent.h"
#include "communication/carcom/interface/carcomevents/CarComEventReceive.h"
#include "communication/carcom/interface/carcomevents/CarComEventRequest.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/ChildProcess.h"
#include "tests/communication/RecordingClient.h"

namespace qrn { namespace test {

using carcom::interface::carcomevents::CarComBody;
using carcom::interface::carcomevents::CarComEvent;
using carcom::interface::carcomevents::CarComEventReceive;
using carcom::interface::carcomevents::CarComEventRequest;
using common::ipc::RpcBuffer;
using communication::event::QrnEvent;
using communication::event::QrnEventPtr;

namespace {

// Follows a vehicle message both ways: a request becomes wire bytes, and wire bytes become an
// event that ends in a callback. Three tests stay in the process, where RecordingClient catches
// what is sent and deliver() feeds the receiver by hand. The last one starts a manager and a
// command-line client as child processes and lets real clients talk through them. In both settings
// Receiver collects the callbacks under a lock, and waitFor() hands them to the test.
const int c_WaitMs = 20000;
const std::string c_Bin = QRN_BINARY_DIR "/bin/";

std::string hex(const std::string& bytes)
{
    std::string text;
    char digits[3];
    // Unsigned on purpose: a signed 0x8f would widen to ffffff8f, and the three-byte buffer would
    // keep only its first two digits, ff.
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        text += digits;
    }
    return text;
}

// A registry separate from the shared getInstance() one, so a test sees only the entries its own
// receiver makes.
class Registry : public communication::QrnEventSerializer {};

// One onResponse() call with its body copied. nullBody keeps a null pointer apart from an empty
// body, which the vector alone could not tell.
struct Response {
    uint32_t data3;
    uint32_t data2;
    uint32_t id;
    uint16_t length;
    bool nullBody;
    std::vector<uint8_t> body;
    bool operator==(const Response& o) const
    {
        return data3 == o.data3 && data2 == o.data2 && id == o.id && length == o.length && nullBody == o.nullBody &&
               body == o.body;
    }
};

// Used by gtest when a comparison fails. It tells whether the body was null but not its bytes, so
// two responses that differ only there print alike.
std::ostream& operator<<(std::ostream& out, const Response& r)
{
    return out << "{" << r.data3 << "," << r.data2 << ",0x" << std::hex << r.id << std::dec << "," << r.length
               << (r.nullBody ? ",null}" : ",bytes}");
}

class Receiver : public CarComEventReceive {
public:
    using CarComEventReceive::CarComEventReceive;

    void onResponse(uint32_t data3, uint32_t data2, uint32_t id, uint16_t length, const uint8_t* body) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The pointer is tested before body + length is formed, and the bytes are copied so that
        // the record does not depend on how long the pointer stays valid.
        m_Responses.push_back({data3, data2, id, length, body == nullptr,
                               body ? std::vector<uint8_t>(body, body + length) : std::vector<uint8_t>()});
        m_Changed.notify_all();
    }

    // The list is never emptied, so count is a total since construction: waitFor(3) after
    // waitFor(1) waits for two more. On a time-out it returns what is there, so callers check the
    // size first.
    std::vector<Response> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The condition is looked at before the first wait, so responses that came earlier are not
        // missed.
        m_Changed.wait_for(lock, std::chrono::milliseconds(c_WaitMs), [&] { return m_Responses.size() >= count; });
        return m_Responses;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Response> m_Responses;
};

// Raw field bytes after an id, for responses no well-formed sender makes.
class RawFieldsEvent : public QrnEvent {
public:
    RawFieldsEvent(uint32_t id, const RpcBuffer& fields) : QrnEvent(id), m_Fields(fields) {}
    void serialize(RpcBuffer& buffer) const override { buffer.storeBlob(m_Fields.getData(), m_Fields.getSize()); }
private:
    RpcBuffer m_Fields;
};

// Lays out the fields of a response: the presence char, the body size, one integer per body byte,
// then data2 and data3. {2, 0x10, 0xFF, 16, 7} is the body 10 ff with data2 16 and data3 7. With
// present false there is no size, and the integers start at data2.
RpcBuffer fields(std::initializer_list<int32_t> ints, bool present = true)
{
    RpcBuffer b;
    b.storeChar(present ? 1 : 0);
    for (int32_t v : ints) {
        b.storeInt(v);
    }
    return b;
}

// Builds the event as the receiver's registry would and delivers it.
bool deliver(Receiver& receiver, uint32_t id, const RpcBuffer& body)
{
    RpcBuffer wire;
    wire.storeInt(static_cast<int32_t>(id));
    wire.storeBlob(body.getData(), body.getSize());
    // Writing left the position at the end; reading has to start at the id.
    wire.setPos(0);
    QrnEventPtr event = receiver.deserialize(wire);
    // A body the receiver refuses gives no event, and that is the false the tests look for.
    if (!event) {
        return false;
    }
    receiver.receiveEvent(event);
    return true;
}

}

TEST(CarComEventRequest, WireFormCarriesTheBodyAsIntegersBehindThePresenceChar)
{
    RecordingClient client;
    CarComEventRequest request(&client);
    const uint8_t body[] = {0x10, 0x02};
    EXPECT_TRUE(request.send(16, 0x573, 2, body, 0));
    const uint8_t high[] = {0xFF};
    EXPECT_TRUE(request.send(1, 0x1, 1, high, 2));
    EXPECT_TRUE(request.send(3, 0x2, 0, nullptr, 4));
    // A size of 5 with no bytes to back it is refused and nothing is sent, while a null body of
    // size 0 just above goes out as present and empty.
    EXPECT_FALSE(request.send(3, 0x2, 5, nullptr, 4));
    ASSERT_EQ(3u, client.sent.size());
    // The id, the presence char, size 2, the bytes 0x10 and 0x02 as four bytes each, then the
    // first argument 16 and the last argument 0.
    EXPECT_EQ("7305ff08" "01" "02000000" "10000000" "02000000" "10000000" "00000000", hex(client.sent[0]));
    // 0xFF becomes ff000000, not ffffffff: body bytes are widened without a sign.
    EXPECT_EQ("0100ff08" "01" "01000000" "ff000000" "01000000" "02000000", hex(client.sent[1]));
    EXPECT_EQ("0200ff08" "01" "00000000" "03000000" "04000000", hex(client.sent[2]));
}

TEST(CarComEventReceive, SubscriptionsFormWireIdsAndWarnAboveOneHundredFifty)
{
    ScopedLogCapture capture(common::logging::LogConfig::parse("1"));
    RecordingClient client;
    Registry registry;
    {
        Receiver receiver(&client, &registry);
        const uint32_t none[1] = {0};
        // A count of 0 forms no wire ids and does not reach the client.
        receiver.subscribe(none, 0);
        EXPECT_TRUE(receiver.getWireIds().empty());
        EXPECT_TRUE(client.registered.empty());

        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < 200; ++i) {
            ids.push_back(0x500 + i);
        }
        // All 200 ids are registered, in a single call; going over the limit adds a log record but
        // cuts nothing off.
        receiver.subscribe(ids.data(), 200);
        ASSERT_EQ(200u, receiver.getWireIds().size());
        EXPECT_EQ(0x08FF0500u, receiver.getWireIds()[0]);
        ASSERT_EQ(1u, client.registered.size());
        EXPECT_EQ(receiver.getWireIds(), client.registered[0]);
        // The last id of the run: 0x500 + 199 is 0x5C7, placed under 0x08FF0000.
        EXPECT_NE(nullptr, registry.getCurrent(0x08FF05C7));
        auto lines = capture.backEnd().recordsOf("cce.response");
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("!!! To many Events !!!", lines[0].text);
        EXPECT_EQ(5, lines[0].level);
    }
    // The receiver died with the inner scope, which must take back both the registration with the
    // client and the entries in the registry. The registry and client therefore have to outlive
    // it.
    EXPECT_EQ(1, client.unregistered);
    EXPECT_EQ(nullptr, registry.getCurrent(0x08FF05C7));
}

TEST(CarComEventReceive, ResponsesReachOnResponseAndMalformedOnesAreRefused)
{
    ScopedLogCapture capture(common::logging::LogConfig::parse("1"));
    RecordingClient client;
    Registry registry;
    Receiver receiver(&client, &registry);

    EXPECT_TRUE(deliver(receiver, 0x08FF0568, fields({2, 0x10, 0xFF, 16, 7})));
    // Size 0 with the presence char set still reaches onResponse(), with a null pointer and length
    // 0.
    EXPECT_TRUE(deliver(receiver, 0x08FF0568, fields({0, 16, 0})));
    // Without the presence char an event is made and delivered, so this is true, but the receiver
    // logs an error instead of calling onResponse().
    EXPECT_TRUE(deliver(receiver, 0x08FF0568, fields({16, 0}, false)));
    // Counts beyond the bytes, or beyond what onResponse can carry.
    EXPECT_FALSE(deliver(receiver, 0x08FF0568, fields({3, 1, 2, 16, 0})));
    // The bytes really are there, 70000 for the body and two for the data words, so only the size
    // itself can be the reason to refuse: onResponse() takes a 16-bit length.
    RpcBuffer huge = fields({70000});
    for (int i = 0; i < 70000 + 2; ++i) {
        huge.storeInt(1);
    }
    EXPECT_FALSE(deliver(receiver, 0x08FF0568, huge));
    // 65535 is the largest length that fits 16 bits and must still pass.
    RpcBuffer max = fields({65535});
    for (int i = 0; i < 65535 + 2; ++i) {
        max.storeInt(i & 0xFF);
    }
    EXPECT_TRUE(deliver(receiver, 0x08FF0569, max));

    // Three of the six deliveries lead to a callback: the first, the empty body and the largest
    // one.
    auto responses = receiver.waitFor(3);
    ASSERT_EQ(3u, responses.size());
    EXPECT_EQ((Response{7, 16, 0x568, 2, false, {0x10, 0xFF}}), responses[0]);
    EXPECT_EQ((Response{0, 16, 0x568, 0, true, {}}), responses[1]);
    EXPECT_EQ(0x569u, responses[2].id);
    EXPECT_EQ(65535, responses[2].length);

    // A plain event of another type and a null one share an error text. The id 0x1234 shows up as
    // hex without a prefix, and the null event leaves the place empty.
    QrnEventPtr other(new QrnEvent(0x1234));
    receiver.receiveEvent(other);
    QrnEventPtr none;
    receiver.receiveEvent(none);
    std::vector<std::string> errors;
    for (const auto& r : capture.backEnd().recordsOf("cce.response")) {
        if (r.level == 5) {
            errors.push_back(r.text);
        }
    }
    // The sizes left count what follows the size field. Three body integers and two data words
    // need 20 bytes, but only 16 follow; in the large case 70002 integers make 280008 bytes.
    EXPECT_EQ((std::vector<std::string>{
                  "CarComEventResponse: pEvent->getData1() == NULL EventID: 0x8ff0568",
                  "CarComEventResponse: refusing body of 3 bytes with 16 bytes left, EventID: 0x8ff0568",
                  "CarComEventResponse: refusing body of 70000 bytes with 280008 bytes left, EventID: 0x8ff0568",
                  "CarComEventResponse: pEvent == NULL EventID: 1234",
                  "CarComEventResponse: pEvent == NULL EventID: ",
              }),
              errors);

    // A copy shares the body.
    CarComBody body(new std::vector<uint8_t>{1, 2});
    CarComEvent event(0x08FF0001, body, 1, 2);
    QrnEventPtr copy = event.clone();
    event.getData1()->push_back(3);
    // Two bytes at the start and one pushed through the original; a separate copy would still hold
    // 2.
    EXPECT_EQ(3u, static_cast<CarComEvent&>(*copy).getData1()->size());
}

TEST(CarComEvents, RequestsAndResponsesCrossTheManagerStandIn)
{
    TempDir root;
    // The child processes get the root through this string and the clients in this process through
    // setenv; both must name the same directory for them to meet.
    const std::string env = "QRN_ROOT=" + root.path();
    ::unsetenv("QRN_IPC_DIR");
    ::setenv("QRN_ROOT", root.path().c_str(), 1);
    ChildProcess commgr({c_Bin + "qrn-commgr", "--tcp", "off"}, {env}, root.path() + "/commgr.log");
    ASSERT_TRUE(commgr.waitForLine("qrn-commgr: ready", c_WaitMs));

    // The vehicle side sees the request byte for byte.
    ChildProcess vehicle({c_Bin + "qrn-comtool", "--name", "CARCOM", "--subscribe", "0x08FF0573", "--expect", "1"},
                         {env}, root.path() + "/comtool.log");
    // The request must not go out before the tool reports that it is ready, or it could be missed.
    ASSERT_TRUE(vehicle.waitForLine("ready", c_WaitMs));
    communication::CommunicationClient media;
    media.connect("MEDIA", nullptr, false);
    CarComEventRequest request(&media);
    const uint8_t body[] = {0x10, 0x02};
    ASSERT_TRUE(request.send(16, 0x573, 2, body, 0));
    std::string line;
    ASSERT_TRUE(vehicle.readLine(line, c_WaitMs));
    // The same field bytes as in the in-process test, with the id printed apart.
    EXPECT_EQ("recv 0x08ff0573 010200000010000000020000001000000000000000", line);
    EXPECT_EQ(0, vehicle.wait(c_WaitMs));

    // Responses from another client: the receiver first hears its own
    // message through the manager, so its subscription is in force.
    Receiver receiver(&media, communication::QrnEventSerializer::getInstance());
    const uint32_t ids[] = {0x568, 0x7FF};
    // 0x568 is the id under test; 0x7FF serves only for the message the receiver sends itself.
    receiver.subscribe(ids, 2);
    ASSERT_TRUE(request.send(16, 0x7FF, 0, nullptr, 0));
    ASSERT_EQ(1u, receiver.waitFor(1).size());

    communication::CommunicationClient peer;
    peer.connect("VEHICLE", nullptr, false);
    peer.send(QrnEventPtr(new RawFieldsEvent(0x08FF0568, fields({2, 0x10, 0xFF, 16, 7}))));
    peer.send(QrnEventPtr(new RawFieldsEvent(0x08FF0568, fields({16, 0}, false))));
    peer.send(QrnEventPtr(new RawFieldsEvent(0x08FF0568, fields({9, 1, 16, 0}))));
    peer.send(QrnEventPtr(new RawFieldsEvent(0x08FF0568, fields({0, 5, 6}))));
    // Four messages were sent, but the one without a body and the one claiming 9 bytes with 12
    // left reach no callback. The well-formed one goes last, so the third response must be that
    // one, after the probe and the first.
    auto responses = receiver.waitFor(3);
    ASSERT_EQ(3u, responses.size());
    EXPECT_EQ((Response{7, 16, 0x568, 2, false, {0x10, 0xFF}}), responses[1]);
    EXPECT_EQ((Response{6, 5, 0x568, 0, true, {}}), responses[2]);
}

}}
