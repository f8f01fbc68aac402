// The media base interface's request side on the real delivery queue:
// requests encoded by the HMI test peer are injected into the installed
// communication client, decoded by the proxy and dispatched to recording
// service objects; error replies are checked byte for byte against the peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/media/DSIMediaBaseProxy.h"
#include "communication/QrnEventSerializer.h"
#include "tests/app/hmi/dsi/ProxyFixture.h"

namespace qrn { namespace test {

using halden2::hmi::dsi::base::AsyncException;
using halden2::hmi::dsi::base::DSIRequestEvent;
using halden2::hmi::dsi::media::DSIMediaBaseProxy;

namespace {

// Drives the proxy with encoded requests and observes it from three sides: the journal that the
// recording services share, the proxy's log lines, and the error replies the client sent. Requests
// go to 0x2027000 plus the instance number and replies leave under 0x2027800 plus the same number,
// so this constant is the reply id of instance 2, which requests address unless they name another.
// Delivery runs on the queue's side, so a test waits for the journal, a log line or a reply before
// it compares; a valid request at the end shows that the earlier ones are done.
const uint32_t c_Replies = 0x2027802;

// Binds the shared fixture to this interface: the proxy's log category, the peer's name for the
// interface and the reply id of instance 2.
class MediaBaseProxyTest : public ProxyFixture {
protected:
    MediaBaseProxyTest() : ProxyFixture("qrn.halden2.hmi.dsi.cpp.media.DSIMediaBaseProxy", "base", c_Replies) {}
};

}

TEST_F(MediaBaseProxyTest, EveryRequestReachesTheObjectsOfItsInstanceInRegistrationOrder)
{
    // The journal is shared, so it shows the order of calls across objects: a before b for each
    // request. The object on instance 3 must leave no entry in it.
    RecordingMediaBase a(2, "a", journal), b(2, "b", journal), other(3, "other", journal);
    // On the left the request in the peer's notation, on the right the call as the journal writes
    // it, where None becomes null. The value -5000000000 does not fit into 32 bits and shows that
    // the id is carried in 64.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"setPreferredLanguage('de_DE')", "setPreferredLanguage('de_DE')"},
        {"setPreferredLanguage('')", "setPreferredLanguage('')"},
        {"setPreferredLanguage(None)", "setPreferredLanguage(null)"},
        {"setParentalML(-3)", "setParentalML(-3)"},
        {"ejectMedium(6, 1537)", "ejectMedium(6, 1537)"},
        {"requestResetFactorySettings(4)", "requestResetFactorySettings(4)"},
        {"launchApp(-5000000000, 2, None)", "launchApp(-5000000000, 2, null)"},
        {"launchApp(1, 2, 'nav')", "launchApp(1, 2, 'nav')"},
        {"profileChange(3)", "profileChange(3)"},
        {"profileCopy(2, 5)", "profileCopy(2, 5)"},
        {"profileReset(7)", "profileReset(7)"},
        {"profileResetAll()", "profileResetAll()"},
    };
    expectArrivalAtAB(cases);
}

// A request dropped before dispatch must not shift the next one onto another
// operation: each is dispatched by the method id it carries.
TEST_F(MediaBaseProxyTest, DroppedRequestsLeaveTheNextOneItsOwnOperation)
{
    RecordingMediaBase a(2, "a", journal);
    // Good and bad requests alternate, so a good one always follows a dropped one. Those with _cut
    // are shortened and the one with _hash carries a foreign service hash.
    deliver({"requestResetFactorySettings(1, _cut=4)", "setParentalML(5)",
             "setParentalML(1, _hash=0xa63ff7f2)", "profileChange(4)",
             "launchApp(1, 2, 'x', _cut=1)", "profileReset(2)"});
    // Method 1009 is one past profileResetAll, whose id is 1008 (f0030000 in the round trip bytes
    // below), so no operation belongs to it.
    installedClient().inject(WireBytes().i32(0x2027002).i32(0xa63ff86f).i32(1009).i32(1).bytes());
    deliver({"profileResetAll()"});
    // Only the four valid requests reach the journal. Once the last of them is there, everything
    // queued before it has been handled and the log can be checked.
    ASSERT_TRUE(journal.waitFor(4));
    EXPECT_EQ((std::vector<std::string>{"a:setParentalML(5)", "a:profileChange(4)", "a:profileReset(2)",
                                        "a:profileResetAll()"}),
              journal.calls());
    EXPECT_EQ(std::vector<std::string>{"invalid dsi service hash @ DSIMediaBaseProxy"}, proxyLog(5));
    EXPECT_EQ(2u, countLog("Dropping malformed event 0x2027002"));
    EXPECT_TRUE(replies().empty());
}

TEST_F(MediaBaseProxyTest, RefreshListsCallEveryAttributeOfEveryObject)
{
    RecordingMediaBase a(2, "a", journal), b(2, "b", journal);
    // Covers both refresh forms, a list of attribute ids and a single id, with an empty list, a
    // null list and the unknown id 6 among them. The final request marks the end of the work.
    deliver({"HMI_UPDATE_DATA([4, 3])", "HMI_UPDATE_DATA([6])", "HMI_UPDATE_DATA([])", "HMI_UPDATE_DATA(None)",
             "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(6)", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(9)",
             "HMI_UPDATE_DATA([1, 2, 5, 7, 8])", "profileResetAll()"});
    // Each object gets the whole list before the next one starts, and the order within the list is
    // kept: [4, 3] gives a the device list and then the media list, and only then b.
    const std::vector<std::string> expected = {
        "a:updateDeviceList()", "a:updateMediaList()", "b:updateDeviceList()", "b:updateMediaList()",
        "a:updateProfileState()", "b:updateProfileState()",
        "a:updateParentalML()", "a:updatePreferredLanguage()", "a:updateCustomerUpdate()",
        "a:updateApplicationVersion()", "a:updateMetadataDBVersion()",
        "b:updateParentalML()", "b:updatePreferredLanguage()", "b:updateCustomerUpdate()",
        "b:updateApplicationVersion()", "b:updateMetadataDBVersion()",
        "a:profileResetAll()", "b:profileResetAll()"};
    ASSERT_TRUE(journal.waitFor(expected.size()));
    EXPECT_EQ(expected, journal.calls());
    const std::string invalid = "DSIMediaBaseProxy::callUpdateAttribute(): received invalid attributeId: 6";
    // Id 6 is refused once per object, which gives two lines for each of the two refreshes that
    // carry it. A null list is reported once and reaches no object.
    EXPECT_EQ((std::vector<std::string>{invalid, invalid,
                                        "failed to dispatch @ DSIMediaBaseProxy::update?(...) - instance:2",
                                        "NULL update event received @ DSIMediaBaseProxy", invalid, invalid}),
              proxyLog(5));
    // Two refreshes with id 6 times two objects.
    EXPECT_EQ(4u, countLog("updating Attribute: 6"));
    EXPECT_TRUE(replies().empty());
}

TEST_F(MediaBaseProxyTest, AFailingObjectIsAnsweredWithAnErrorReplyAndTheOthersStillRun)
{
    RecordingMediaBase a(2, "a", journal), b(2, "b", journal);
    // Three kinds of failure: an AsyncException with its own code, a standard exception, and a
    // thrown value that is no exception class at all. The hook is given the bare operation name,
    // without arguments.
    a.hook = [](const std::string& operation) {
        if (operation == "ejectMedium") {
            throw AsyncException(8305, "this function is too high for me");
        }
        if (operation == "updateMediaList") {
            throw std::runtime_error("no media list");
        }
        if (operation == "profileCopy") {
            throw 42;
        }
    };
    b.hook = [](const std::string& operation) {
        if (operation == "profileCopy") {
            throw AsyncException(8302, "");
        }
    };
    deliver({"ejectMedium(6, 1)", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(3)", "profileCopy(1, 2)",
             "profileResetAll()"});
    // Four requests for two objects make eight calls, because a throwing object does not keep the
    // next one from being called. The replies are counted separately: three throws from a and one
    // from b make four.
    ASSERT_TRUE(journal.waitFor(8));
    ASSERT_TRUE(installedClient().fake->waitForSent(c_Replies, repliesBefore + 4));
    EXPECT_EQ((std::vector<std::string>{"a:ejectMedium(6, 1)", "b:ejectMedium(6, 1)", "a:updateMediaList()",
                                        "b:updateMediaList()", "a:profileCopy(1, 2)", "b:profileCopy(1, 2)",
                                        "a:profileResetAll()", "b:profileResetAll()"}),
              journal.calls());
    // An AsyncException passes on its code and text. Other failures are answered with 8012, with
    // the exception's message if it has one and a fixed text otherwise. The last number names the
    // failed method: 1002 for ejectMedium, but the attribute id 3 for the refresh.
    EXPECT_EQ(hmiPeer("event", {"asyncException(8305, 'this function is too high for me', 1002, _instance=2)",
                                "asyncException(8012, 'no media list', 3, _instance=2)",
                                "asyncException(8012, 'unhandled exception caught', 1006, _instance=2)",
                                "asyncException(8302, '', 1006, _instance=2)"}),
              replies());
    // The reply of the first case, as the wire tables give it.
    ASSERT_FALSE(replies().empty());
    // After id and hash come ff0f0000, the method id of the error reply (4095), then 71200000 for
    // 8305, the presence byte 01, the text with its terminator, and ea030000 for method 1002.
    EXPECT_EQ("027802026ff83fa6ff0f0000712000000174686973206675" "6e6374696f6e20697320746f6f206869676820666f72206d6500"
              "ea030000",
              replies()[0]);
    // ejectMedium leaves no dispatch failure, as b returned normally. In profileCopy both objects
    // threw, so that line follows.
    EXPECT_EQ((std::vector<std::string>{"asyncException caught in DSIMediaBase, instance=2, method=ejectMedium",
                                        "exception caught in DSIMediaBaseProxy, instance=2, method=3",
                                        "asyncException caught in DSIMediaBase, instance=2, method=profileCopy",
                                        // No object returned normally from profileCopy.
                                        "failed to dispatch @ DSIMediaBase - instance:2"}),
              proxyLog(5));
    EXPECT_EQ(std::vector<std::string>{"unhandled exception caught in DSIMediaBase, instance=2, method=profileCopy"},
              proxyLog(6));
}

// A new instance subscribes its own request id alone, with the event
// registry and with the manager; further objects and re-registration after
// all have left subscribe nothing more.
TEST_F(MediaBaseProxyTest, RegistrationSubscribesOnlyTheNewInstance)
{
    DSIMediaBaseProxy* proxy = DSIMediaBaseProxy::getInstance();
    const uint32_t id = 0x2027007;
    // The proxy and the registry are singletons that outlive a test, so this works only while no
    // earlier test in the process has used instance 7.
    ASSERT_EQ(nullptr, communication::QrnEventSerializer::getInstance()->getCurrent(id));
    size_t subscriptions = installedClient().fake->sentWithId(communication::client::ae_Subscribe).size();
    {
        // Two objects of the same instance, yet a single subscription message that names one id.
        RecordingMediaBase a(7, "a", journal), b(7, "b", journal);
        EXPECT_EQ(proxy, communication::QrnEventSerializer::getInstance()->getCurrent(id));
        std::vector<Bytes> sent = sentSince(communication::client::ae_Subscribe, subscriptions);
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(std::vector<uint32_t>{id}, announcedIds(sent[0]));
    }
    EXPECT_TRUE(proxy->getServices(7).empty());
    deliver({"profileChange(1, _instance=7)"});
    // No object is left to write to the journal, so the log line is the only sign that the request
    // has been handled.
    ASSERT_TRUE(waitForLog("failed to dispatch @ DSIMediaBase - instance:7"));
    RecordingMediaBase c(7, "c", journal);
    deliver({"profileChange(2, _instance=7)"});
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"c:profileChange(2)"}, journal.calls());
    // Counted from the start of the test: the object c has added no second subscription, although
    // the instance had become empty in between.
    EXPECT_EQ(1u, sentSince(communication::client::ae_Subscribe, subscriptions).size());
    EXPECT_EQ(std::vector<std::string>{"failed to dispatch @ DSIMediaBase - instance:7"}, proxyLog(5));
    EXPECT_EQ(0u, countLog("Serializer already registered for event 0x2027007"));
    std::vector<uint32_t> subscribed = proxy->getSubscribedEventIds();
    EXPECT_EQ(1, std::count(subscribed.begin(), subscribed.end(), id));
    // 0x2027807 is the reply id of instance 7. A request that finds no object is logged but not
    // answered.
    EXPECT_TRUE(sentSince(0x2027807, 0).empty());
}

TEST_F(MediaBaseProxyTest, TheRegisteringConstructorIsUndoneByTheBaseDestructor)
{
    DSIMediaBaseProxy* proxy = DSIMediaBaseProxy::getInstance();
    {
        // The last argument selects the registering constructor. Only that object may show up in
        // the proxy's list, though both carry instance 4.
        RecordingMediaBase registered(4, "r", journal, true);
        RecordingMediaBase unregistered(4, "u", journal, false);
        std::vector<halden2::hmi::dsi::base::DSIService*> expected{&registered};
        EXPECT_EQ(expected, proxy->getServices(4));
    }
    // Both objects are gone here; an entry left behind would be a dangling pointer in the proxy.
    EXPECT_TRUE(proxy->getServices(4).empty());
}

// Events that reach the proxy without a request's type: the dispatch finds
// the wrong event object, or no method id at all.
TEST_F(MediaBaseProxyTest, EventsOfTheWrongTypeAreLoggedAndDropped)
{
    RecordingMediaBase a(2, "a", journal);
    // Method 1002 is ejectMedium, which takes two 64-bit ids, while this event holds one int32.
    // The method id is found, but the event's type does not fit the operation.
    communication::event::QrnEventPtr wrong(new DSIRequestEvent<int32_t>(0x2027002, 1002, 6));
    // Called directly and not through the queue, so the results can be checked without waiting.
    DSIMediaBaseProxy::getInstance()->receiveEvent(wrong);
    // Not a request event: its 1002 is plain data, and the proxy reports the method id as -1.
    communication::event::QrnEventPtr plain(new IntEvent(0x2027002, 1002));
    DSIMediaBaseProxy::getInstance()->receiveEvent(plain);
    EXPECT_TRUE(journal.calls().empty());
    EXPECT_EQ((std::vector<std::string>{"invalid event object @ DSIMediaBase",
                                        "DSIMediaBaseProxy::receiveEvent(): received invalid methodId: -1"}),
              proxyLog(5));
}

// Requests as the peer encodes them decode into request events that write
// the same bytes back (the service hash is not kept in the event).
TEST_F(MediaBaseProxyTest, RequestBytesOfThePeerRoundTrip)
{
    // Edge cases of the argument encoding: a null and an empty text, no arguments, a list, a null
    // list, and a negative 64-bit id that fills eight bytes with ff. A refresh by list has method
    // id 0.
    const std::vector<std::pair<std::string, std::string>> golden = {
        {"launchApp(1, 2, None)", "007002026ff83fa6ec0300000100000000000000020000000000000000"},
        {"setPreferredLanguage('')", "007002026ff83fa6e80300000100"},
        {"profileResetAll()", "007002026ff83fa6f0030000"},
        {"HMI_UPDATE_DATA([4, 3])", "007002026ff83fa60000000001020000000400000003000000"},
        {"HMI_UPDATE_DATA(None)", "007002026ff83fa60000000000"},
        {"ejectMedium(8, -1)", "007002026ff83fa6ea0300000800000000000000ffffffffffffffff"},
    };
    for (const auto& g : golden) {
        Bytes bytes = peerRequest(g.first);
        EXPECT_EQ(g.second, toHex(bytes)) << g.first;
        common::ipc::RpcBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  static_cast<uint32_t>(bytes.size()));
        communication::event::QrnEventPtr event = DSIMediaBaseProxy::getInstance()->deserialize(in);
        ASSERT_TRUE(event) << g.first;
        EXPECT_FALSE(in.hasError()) << g.first;
        EXPECT_EQ(bytes.size(), in.getPos()) << g.first;
        common::ipc::RpcBuffer out;
        communication::QrnEventSerializer::getInstance()->serialize(out, *event);
        Bytes withoutHash(bytes);
        // Bytes 0 to 3 are the event id and 4 to 7 the hash, so 007002026ff83fa6f0030000 becomes
        // 00700202f0030000.
        withoutHash.erase(withoutHash.begin() + 4, withoutHash.begin() + 8);
        EXPECT_EQ(toHex(withoutHash), toHex(Bytes(out.getData(), out.getData() + out.getSize()))) << g.first;
    }
}

// Lock order: a delivery holds the queue's observer lock and the proxy mutex
// while the service runs; an object of a new instance registered meanwhile
// waits for it and is subscribed afterwards, without a deadlock.
TEST_F(MediaBaseProxyTest, AnInstanceRegisteredDuringADeliveryIsServedAfterIt)
{
    RecordingMediaBase a(2, "a", journal);
    Gate gate;
    a.hook = [&gate](const std::string&) { gate.passThrough(); };
    deliver({"profileChange(1)"});
    // From here on the delivery is known to be inside the service call, so the registration below
    // starts while it is running.
    ASSERT_TRUE(gate.waitUntilEntered());
    std::unique_ptr<RecordingMediaBase> late;
    std::thread registering([&] { late.reset(new RecordingMediaBase(8, "late", journal)); });
    // Gives the other thread time to reach the lock. If it is slower, the test still passes but
    // the two do not overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open();
    // Instance 8 must be registered before a request for it is delivered.
    registering.join();
    // The hook refers to the gate, which is destroyed before a because it was declared later.
    a.hook = nullptr;
    deliver({"profileChange(2, _instance=8)"});
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ((std::vector<std::string>{"a:profileChange(1)", "late:profileChange(2)"}), journal.calls());
}

// An error reply that cannot be sent is logged; the delivery goes on.
TEST_F(MediaBaseProxyTest, AnErrorReplyThatCannotBeSentIsLogged)
{
    RecordingMediaBase a(2, "a", journal);
    a.hook = [](const std::string& operation) {
        if (operation == "setParentalML") {
            // Set just before the throw, so that the send which fails is the reply to this very
            // call.
            installedClient().failSends = true;
            throw AsyncException(8305, "refused");
        }
        // The next operation switches sending on again, which also keeps the setting from reaching
        // later tests.
        installedClient().failSends = false;
    };
    deliver({"setParentalML(1)", "profileResetAll()"});
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ((std::vector<std::string>{"a:setParentalML(1)", "a:profileResetAll()"}), journal.calls());
    // The only object threw, so the failed reply is followed by the dispatch failure, and the next
    // request is served as usual.
    EXPECT_EQ((std::vector<std::string>{"asyncException caught in DSIMediaBase, instance=2, method=setParentalML",
                                        "error reply for method 1001 not sent: transport down",
                                        "failed to dispatch @ DSIMediaBase - instance:2"}),
              proxyLog(5));
    EXPECT_TRUE(replies().empty());
}

}}
