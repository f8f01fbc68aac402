// The media base listener's events byte for byte: every method against the
// HMI test peer's own encoder, the edge cases of lists, texts and presence
// bytes also against hand-written bytes, and the peer's decoder reading back
// what the listener wrote.
#include <gtest/gtest.h>

#include <functional>

#include "app/hmi/dsi/media/DSIMediaBaseListener.h"
#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/InstalledClient.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace qrn { namespace test {

using common::types::SmartPtr;
using halden2::hmi::dsi::media::DSIMediaBaseListener;
using halden2::hmi::dsi::media::DeviceInfo;
using halden2::hmi::dsi::media::DeviceInfoList;
using halden2::hmi::dsi::media::MediaInfo;
using halden2::hmi::dsi::media::MediaInfoList;
using halden2::hmi::dsi::media::MediumFeatures;
using halden2::hmi::dsi::media::Text;

namespace {

// Checks the media base listener and its records in both directions. Small builders make texts,
// device lists and media lists; a table pairs each listener call with the same event in the peer's
// notation, and a loop compares what the client's fake has sent with the peer's bytes. The fake
// keeps earlier messages, so a test first takes the count for its event id and then looks only at
// what came after it. The record tests do without the client: they feed bytes to a buffer and
// inspect the decoded objects.
Text text(const char* value)
{
    return Text(new std::string(value));
}

// The arguments follow the order of the peer's tuples, so device(6, 2, 2, 0) and (6, 2, 2, 0)
// describe the same record.
SmartPtr<DeviceInfo> device(int64_t id, int32_t type, int32_t media, int32_t flags)
{
    SmartPtr<DeviceInfo> d(new DeviceInfo());
    d->deviceId = id;
    d->deviceType = type;
    d->mediumCount = media;
    d->flags = flags;
    return d;
}

// Moves the elements into a newly allocated list. Empty braces give a list that exists but has no
// elements, which is encoded differently from a null DeviceInfoList.
DeviceInfoList devices(std::vector<SmartPtr<DeviceInfo>> list)
{
    return DeviceInfoList(new std::vector<SmartPtr<DeviceInfo>>(std::move(list)));
}

// One filled medium followed by a null element, so that the encoding of a hole in the list is
// covered too. Without features the pointer stays null and the peer's tuple has None in that
// place.
MediaInfoList oneMedium(bool withFeatures)
{
    SmartPtr<MediaInfo> m(new MediaInfo());
    m->deviceId = 6;
    // 6 * 256 + 1 = 1537, the medium id that the peer calls spell out in decimal.
    m->mediumId = (6 << 8) | 1;
    m->mediumType = 7;
    m->identifier = text("USB-0781:5567");
    m->name = text("STICK");
    // Present but empty, so the peer calls say '' here; None would stand for a null text.
    m->mountPoint = text("");
    m->status = 0x400200;
    if (withFeatures) {
        m->features.reset(new MediumFeatures());
        // Must agree with [1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0] in the peer call of the first test
        // and with the True and False values in the second.
        m->features->flags[0] = m->features->flags[8] = m->features->flags[9] = true;
    }
    return MediaInfoList(new std::vector<SmartPtr<MediaInfo>>{m, SmartPtr<MediaInfo>()});
}

// One event in up to three forms that must describe the same call. The peer text and the lambda
// are written separately, so a changed argument has to be changed in both, and in the bytes where
// they are given.
struct Case {
    const char* peerCall;   // the same event for the peer's encoder
    std::function<void(DSIMediaBaseListener&)> send;
    const char* bytes;      // hand-written from the wire tables, or null
};

}

// The hand-written bytes are little-endian: event id, service hash, method id, then the arguments.
// In the first case 00780202 is 0x2027800, d0070000 is method 2000, 04000000 the first argument,
// and the bool takes a whole int32, 01000000. A text or list starts with a presence byte: a null
// text is 00 alone, an empty one is 01 and its terminator 00.
TEST(MediaBaseListener, EveryEventMatchesTheIndependentEncoder)
{
    const std::vector<Case> cases = {
        {"responseResetFactorySettings(4, True)", [](DSIMediaBaseListener& l) { l.responseResetFactorySettings(4, true); },
         "007802026ff83fa6d00700000400000001000000"},
        {"launchAppResult(1, -2, None, False)",
         [](DSIMediaBaseListener& l) { l.launchAppResult(1, -2, Text(), false); }, nullptr},
        {"profileChanged(2, 0)", [](DSIMediaBaseListener& l) { l.profileChanged(2, 0); }, nullptr},
        {"profileCopied(2, 5, 1024)", [](DSIMediaBaseListener& l) { l.profileCopied(2, 5, 1024); }, nullptr},
        {"profileReset(4, 0)", [](DSIMediaBaseListener& l) { l.profileReset(4, 0); }, nullptr},
        {"profileResetAll(0)", [](DSIMediaBaseListener& l) { l.profileResetAll(0); }, nullptr},
        {"updateParentalML(0, 1)", [](DSIMediaBaseListener& l) { l.updateParentalML(0, 1); }, nullptr},
        // Null and empty texts.
        {"updatePreferredLanguage(None, 2)", [](DSIMediaBaseListener& l) { l.updatePreferredLanguage(Text(), 2); },
         "007802026ff83fa6020000000002000000"},
        {"updatePreferredLanguage('', 1)", [](DSIMediaBaseListener& l) { l.updatePreferredLanguage(text(""), 1); },
         "007802026ff83fa602000000010001000000"},
        {"updateMediaList(None, 2)", [](DSIMediaBaseListener& l) { l.updateMediaList(MediaInfoList(), 2); }, nullptr},
        {"updateMediaList([(6, 1537, 7, 'USB-0781:5567', 'STICK', '', 0x400200, "
         "[1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0]), None], 1)",
         [](DSIMediaBaseListener& l) { l.updateMediaList(oneMedium(true), 1); }, nullptr},
        {"updateMediaList([(6, 1537, 7, 'USB-0781:5567', 'STICK', '', 0x400200, None), None], 1)",
         [](DSIMediaBaseListener& l) { l.updateMediaList(oneMedium(false), 1); }, nullptr},
        // Devices 1, 2 and 6; an empty list; no list; a null element.
        {"updateDeviceList([(1, 4, 1, 0x10), (2, 8, 1, 0), (6, 2, 2, 0)], 1)",
         [](DSIMediaBaseListener& l) {
             // After presence byte and count, each device takes 21 bytes: its own presence byte,
             // an int64 id and three int32 values. Device 1 thus reads 01, 0100000000000000,
             // 04000000, 01000000, 10000000. A null element shrinks to the single byte 00, as the
             // case with None shows.
             l.updateDeviceList(devices({device(1, 4, 1, 0x10), device(2, 8, 1, 0), device(6, 2, 2, 0)}), 1);
         },
         "007802026ff83fa604000000" "0103000000"
         "01" "0100000000000000" "04000000" "01000000" "10000000"
         "01" "0200000000000000" "08000000" "01000000" "00000000"
         "01" "0600000000000000" "02000000" "02000000" "00000000"
         "01000000"},
        {"updateDeviceList([], 1)", [](DSIMediaBaseListener& l) { l.updateDeviceList(devices({}), 1); },
         "007802026ff83fa604000000010000000001000000"},
        {"updateDeviceList(None, 2)", [](DSIMediaBaseListener& l) { l.updateDeviceList(DeviceInfoList(), 2); },
         "007802026ff83fa6040000000002000000"},
        {"updateDeviceList([None, (8, 9, 1, 0)], 1)",
         [](DSIMediaBaseListener& l) { l.updateDeviceList(devices({SmartPtr<DeviceInfo>(), device(8, 9, 1, 0)}), 1); },
         "007802026ff83fa604000000" "0102000000" "00" "01" "0800000000000000" "09000000" "01000000" "00000000"
         "01000000"},
        {"updateCustomerUpdate(1, 1)", [](DSIMediaBaseListener& l) { l.updateCustomerUpdate(1, 1); }, nullptr},
        {"updateApplicationVersion('4101.0.0.1', 1)",
         [](DSIMediaBaseListener& l) { l.updateApplicationVersion(text("4101.0.0.1"), 1); }, nullptr},
        {"updateMetadataDBVersion('3.40.1, 2022-12-28', 1)",
         [](DSIMediaBaseListener& l) { l.updateMetadataDBVersion(text("3.40.1, 2022-12-28"), 1); }, nullptr},
        {"updateProfileState(2, 3, 1)", [](DSIMediaBaseListener& l) { l.updateProfileState(2, 3, 1); },
         "007802026ff83fa609000000020000000300000001000000"},
    };
    DSIMediaBaseListener listener(0);
    // The instance number is the low part of the event id: instance 0 sends as 0x2027800, and
    // instance 3 in the next test as 0x2027803.
    EXPECT_EQ(0x2027800u, listener.getEventId());
    installedClient();
    std::vector<std::string> calls;
    for (const Case& c : cases) {
        calls.push_back(c.peerCall);
    }
    // All calls go to the peer in one request, and its answers are matched to the cases by index.
    // The size check must therefore stop the test before the loop reads expected[i].
    std::vector<std::string> expected = hmiPeer("event", calls);
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // Counted anew for every case, so that sentSince yields this case's event alone and a call
        // that sends twice or not at all fails the check for exactly one.
        size_t before = installedClient().fake->sentWithId(0x2027800).size();
        cases[i].send(listener);
        std::vector<Bytes> sent = sentSince(0x2027800, before);
        ASSERT_EQ(1u, sent.size()) << cases[i].peerCall;
        EXPECT_EQ(expected[i], toHex(sent[0])) << cases[i].peerCall;
        // Cases without hand-written bytes rest on the comparison with the peer only.
        if (cases[i].bytes) {
            EXPECT_EQ(cases[i].bytes, toHex(sent[0])) << cases[i].peerCall;
        }
    }
}

// The peer reads back what the listener wrote: a bool written as 1 and a
// feature block with flags 0, 8 and 9 set.
TEST(MediaBaseListener, ThePeerDecodesWhatTheListenerWrites)
{
    DSIMediaBaseListener listener(3);
    // The id belongs to instance 3, the listener's own; counting under another id would leave the
    // list of sent events empty.
    size_t before = installedClient().fake->sentWithId(0x2027803).size();
    listener.updateMediaList(oneMedium(true), 1);
    listener.launchAppResult(-1, 1537, text("nav"), true);
    std::vector<Bytes> sent = sentSince(0x2027803, before);
    ASSERT_EQ(2u, sent.size());
    // The status 0x400200 comes back in decimal as 4194816, and the null second element as None.
    EXPECT_EQ("updateMediaList([(6, 1537, 7, 'USB-0781:5567', 'STICK', '', 4194816, (True, False, False, False, "
              "False, False, False, False, True, True, False, False)), None], 1)",
              peerDecode(sent[0]));
    EXPECT_EQ("launchAppResult(-1, 1537, 'nav', True)", peerDecode(sent[1]));
}

TEST(MediaBaseListener, EachSendIsLoggedWithItsEventAndMethod)
{
    // The capture has to be in place before the sends, since the records are read from it
    // afterwards.
    ScopedLogCapture capture(common::logging::LogConfig::parse("1"));
    installedClient();
    // A null list is still sent and logged like any other value.
    DSIMediaBaseListener(0).updateMediaList(MediaInfoList(), 2);
    DSIMediaBaseListener(3).responseResetFactorySettings(1, false);
    auto records = capture.backEnd().recordsOf("qrn.halden2.hmi.dsi.cpp.media.DSIMediaBaseListener");
    ASSERT_EQ(2u, records.size());
    // The log gives the event id in hexadecimal and the method id in decimal. Updates have small
    // ids, such as 3 for the media list, while responses start at 2000.
    EXPECT_EQ("updateMediaList(), Event: 0x2027800 Method: 3", records[0].text);
    EXPECT_EQ("responseResetFactorySettings(), Event: 0x2027803 Method: 2000", records[1].text);
}

// A flag block read back: any non-zero int32 is a set flag.
TEST(MediaBaseRecords, AFeatureFlagReadsSetForAnyNonZeroValue)
{
    // Twelve int32 values, one per flag. The 2 at index 1 and the 0xFFFFFFFF at index 11 would
    // read as unset if the decoder compared with 1 instead of testing for non-zero.
    Bytes bytes = WireBytes().i32(0).i32(2).i32(1).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0)
                      .i32(0xFFFFFFFF).bytes();
    common::ipc::RpcBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()));
    MediumFeatures features;
    features.deserialize(in);
    EXPECT_FALSE(in.hasError());
    std::array<bool, 12> expected{false, true, true, false, false, false, false, false, false, false, false, true};
    EXPECT_EQ(expected, features.flags);
}

// The edge cases read back on this side: the events of the device list and
// the language written by hand from the wire tables decode into the values
// they stand for and write the same bytes again.
TEST(MediaBaseRecords, HandWrittenEventsRoundTrip)
{
    using DeviceListEvent = communication::event::QrnTemplateEvent4<int32_t, int32_t, DeviceInfoList, int32_t>;
    using LanguageEvent = communication::event::QrnTemplateEvent4<int32_t, int32_t, Text, int32_t>;
    // Reads an event, checks that no byte is left over, and writes it again. The first int32 of
    // the event types is the service hash, so the hash survives here and the output can be
    // compared with the whole input.
    auto roundTrip = [](const std::string& hex, auto read) {
        Bytes bytes = fromHex(hex);
        common::ipc::RpcBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  static_cast<uint32_t>(bytes.size()));
        communication::event::QrnEventPtr event = read(in);
        EXPECT_FALSE(in.hasError()) << hex;
        EXPECT_EQ(bytes.size(), in.getPos()) << hex;
        common::ipc::RpcBuffer out;
        // The event's own output starts after the event id, so the id is stored first to get the
        // full message back.
        out.storeInt(static_cast<int32_t>(event->getEventId()));
        out << *event;
        EXPECT_EQ(hex, toHex(Bytes(out.getData(), out.getData() + out.getSize())));
        return event;
    };
    auto devicesOf = [&](const std::string& hex) {
        auto event = roundTrip(hex, communication::event::readEvent<DeviceListEvent>);
        // The cast holds because readEvent was given this very type. The list is returned by
        // value, since the event is released when the lambda ends.
        return static_cast<DeviceListEvent&>(*event).getData3();
    };
    auto languageOf = [&](const std::string& hex) {
        auto event = roundTrip(hex, communication::event::readEvent<LanguageEvent>);
        return static_cast<LanguageEvent&>(*event).getData3();
    };
    // A null list and an empty one differ in the presence byte only: 00 gives null, while 01
    // followed by the count 0 gives a list without elements.
    EXPECT_TRUE(devicesOf("007802026ff83fa6040000000002000000").isNull());
    DeviceInfoList empty = devicesOf("007802026ff83fa604000000010000000001000000");
    ASSERT_FALSE(empty.isNull());
    EXPECT_TRUE(empty->empty());
    DeviceInfoList holed = devicesOf("007802026ff83fa604000000" "0102000000" "00" "01" "0800000000000000" "09000000"
                                     "01000000" "00000000" "01000000");
    // Fatal checks, because the lines below dereference the list and its second element.
    ASSERT_FALSE(holed.isNull());
    ASSERT_EQ(2u, holed->size());
    EXPECT_TRUE((*holed)[0].isNull());
    ASSERT_FALSE((*holed)[1].isNull());
    EXPECT_EQ(8, (*holed)[1]->deviceId);
    EXPECT_EQ(9, (*holed)[1]->deviceType);
    EXPECT_TRUE(languageOf("007802026ff83fa6020000000002000000").isNull());
    Text emptyText = languageOf("007802026ff83fa602000000010001000000");
    ASSERT_FALSE(emptyText.isNull());
    EXPECT_EQ("", *emptyText);
}

}}
