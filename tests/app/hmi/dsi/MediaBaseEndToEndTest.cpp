// End to end through real processes: the HMI test peer sends media base
// requests through the communication-manager stand-in over TCP; this
// process's communication client delivers them to the proxy, which calls the
// registered service objects; their answers and the proxy's error replies go
// back through the manager to the peer, which decodes them with its own
// decoder.
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/media/DSIMediaBaseListener.h"
#include "communication/CommunicationClient.h"
#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/PeerSession.h"
#include "tests/app/hmi/dsi/RecordingMediaBase.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

using common::types::SmartPtr;
using communication::event::QrnEventPtr;
using halden2::hmi::dsi::base::AsyncException;
using halden2::hmi::dsi::media::DSIMediaBaseListener;
using halden2::hmi::dsi::media::DeviceInfo;
using halden2::hmi::dsi::media::DeviceInfoList;
using halden2::hmi::dsi::media::MediaInfo;
using halden2::hmi::dsi::media::MediaInfoList;

namespace {

// Checks how requests are shared out, refused and dropped when two services are registered for the
// same instance. Only the first service has a hook and answers; the second just journals, which
// shows that each accepted request reaches both while the peer gets each answer once. A
// registration made before the connection comes first and must leave a log record. The peer then
// mixes good requests with ones that must be ignored, and its output and the shared journal are
// compared with lists in request order. The constant identifies the probe sent before the peer
// starts.
const uint32_t c_Probe = 0x7D000021;

// The tuples hold deviceId, deviceType and mediumCount. The fourth member keeps its default and is
// expected as 0, so the first device reads (1, 4, 1, 0).
DeviceInfoList threeDevices()
{
    DeviceInfoList list(new std::vector<SmartPtr<DeviceInfo>>());
    for (const auto& d : {std::make_tuple(1, 4, 1), std::make_tuple(2, 8, 1), std::make_tuple(6, 2, 2)}) {
        SmartPtr<DeviceInfo> info(new DeviceInfo());
        info->deviceId = std::get<0>(d);
        info->deviceType = std::get<1>(d);
        info->mediumCount = std::get<2>(d);
        list->push_back(info);
    }
    return list;
}

// Expected as (1, 256, 1, 'CDDA-1234', None, None, 512, None): 1 << 8 is 256, 0x200 is 512, and
// the pointer members left unset arrive as None.
MediaInfoList oneDisc()
{
    SmartPtr<MediaInfo> disc(new MediaInfo());
    disc->deviceId = 1;
    disc->mediumId = 1 << 8;
    disc->mediumType = 1;
    disc->identifier.reset(new std::string("CDDA-1234"));
    disc->status = 0x200;
    return MediaInfoList(new std::vector<SmartPtr<MediaInfo>>{disc});
}

}

TEST(MediaBaseEndToEnd, RequestsFromThePeerAreAnsweredThroughTheManager)
{
    TempDir root;
    ManagerStandIn manager(root);
    const std::string address = manager.address();
    ASSERT_FALSE(address.empty());

    communication::ICommunicationClient* client = communication::ICommunicationClient::getInstance();
    CallJournal journal;
    {
        // Before the connection a registration cannot reach the manager; it
        // is not lost without a word.
        ScopedLogCapture capture;
        // Uses instance 9, which the peer never addresses, and is gone before the client connects,
        // so it cannot add to the journal.
        RecordingMediaBase early(9, "early", journal);
        auto records = capture.backEnd().recordsOf("qrn.halden2.hmi.dsi.cpp");
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ("registering for event 0x2027009 failed: requests of instance 9 will not arrive", records[0].text);
    }
    client->connect("MEDIA", ManagerStandIn::localAddress().c_str(), false);
    // The services come after the connection, as at start-up.
    DSIMediaBaseListener listener(0);
    // Both register for instance 0. The journal expects first before second for each request, the
    // order in which they are built here.
    RecordingMediaBase first(0, "first", journal), second(0, "second", journal);
    first.hook = [&listener](const std::string& operation) {
        if (operation == "updateDeviceList") {
            listener.updateDeviceList(threeDevices(), 1);
        } else if (operation == "updateMediaList") {
            listener.updateMediaList(oneDisc(), 1);
        } else if (operation == "setParentalML") {
            // The exception of the first service must not keep the request from the second, which
            // is expected in the journal as well.
            throw AsyncException(8305, "this function is too high for me");
        } else if (operation == "ejectMedium") {
            // An exception of another type is also answered: the reply has code 8012 and the text
            // of what().
            throw std::runtime_error("no such device");
        } else if (operation == "profileChange") {
            listener.profileChanged(3, 0);
        } else if (operation == "setPreferredLanguage") {
            // A null string, expected as None.
            listener.updatePreferredLanguage(SmartPtr<std::string>(), 2);
        } else if (operation == "requestResetFactorySettings") {
            listener.responseResetFactorySettings(4, true);
        }
    };
    ASSERT_TRUE(probeRoundTrip(*client, c_Probe));

    // In the order of the requests. The refresh gives two answers and five other requests one
    // each, seven in all.
    const std::vector<std::string> answers = {
        "updateDeviceList([(1, 4, 1, 0), (2, 8, 1, 0), (6, 2, 2, 0)], 1)",
        "updateMediaList([(1, 256, 1, 'CDDA-1234', None, None, 512, None)], 1)",
        "asyncException(8305, 'this function is too high for me', 1001)",
        "profileChanged(3, 0)",
        "asyncException(8012, 'no such device', 1002)",
        "updatePreferredLanguage(None, 2)",
        "responseResetFactorySettings(4, True)",
    };
    // Three of the nine requests must leave neither an answer nor a journal entry: the one with
    // _cut, the one with _hash, and the one for instance 5, where no service is registered. Good
    // requests follow them, which shows that the connection still works afterwards.
    PeerRun peer = runPeer(address, answers.size(),
                           {"HMI_UPDATE_DATA([4, 3])", "setParentalML(1)", "requestResetFactorySettings(4, _cut=4)",
                            "profileChange(3)", "ejectMedium(5, 1280)", "profileReset(1, _hash=0x57f18c27)",
                            "profileChange(1, _instance=5)", "setPreferredLanguage(None)",
                            "requestResetFactorySettings(4)"});
    EXPECT_TRUE(peer.ready);
    EXPECT_EQ("done " + std::to_string(answers.size()), peer.last);
    EXPECT_EQ(0, peer.exitCode);
    std::vector<std::string> expected;
    for (const std::string& answer : answers) {
        expected.push_back("recv 0x02027800 " + answer);
    }
    EXPECT_EQ(expected, peer.received);
    // Byte for byte what the peer's encoder makes of the same events.
    std::vector<std::string> encoded;
    for (const std::string& h : hmiPeer("event", answers)) {
        encoded.push_back("hex " + h);
    }
    EXPECT_EQ(encoded, peer.hex);

    // Written as the recording service journals them, so a null string is null here and None in
    // the peer's notation.
    const std::vector<std::string> operations = {
        "updateDeviceList()", "updateMediaList()", "setParentalML(1)", "profileChange(3)", "ejectMedium(5, 1280)",
        "setPreferredLanguage(null)", "requestResetFactorySettings(4)"};
    std::vector<std::string> calls;
    for (const std::string& operation : operations) {
        // Already added together with updateDeviceList(), so the journal starts first, first,
        // second, second; from setParentalML(1) on, the two services alternate.
        if (operation == "updateMediaList()") {
            // A list refresh runs all attributes on the first object, then on the second.
            continue;
        }
        calls.push_back("first:" + operation);
        if (operation == "updateDeviceList()") {
            calls.push_back("first:updateMediaList()");
            calls.push_back("second:updateDeviceList()");
            calls.push_back("second:updateMediaList()");
            continue;
        }
        calls.push_back("second:" + operation);
    }
    EXPECT_EQ(calls, journal.calls());
    communication::CommunicationClient::destroyInstance();
    EXPECT_EQ(0, manager.stop());
}

}}
