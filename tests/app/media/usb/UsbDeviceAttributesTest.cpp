// The USB device record: its default wire form, a round trip of every field
// through the insertion event as the application reads it, the sharing of
// one record between holders, a short record, and the texts the port's
// diagnosis shows.
#include <gtest/gtest.h>

#include "app/media/usb/UsbDeviceAttributes.h"
#include "common/utils/MD5.h"
#include "communication/event/QrnTemplateEvent.h"

using qrn::common::ipc::RpcBuffer;
using qrn::service::usb::api::UsbDeviceAttributes;

namespace {

// An event whose one data field is the device record, as used for both insertion and removal.
typedef qrn::communication::event::QrnTemplateEvent1<UsbDeviceAttributes> UsbDeviceEvent;

TEST(UsbDeviceAttributes, DefaultRecordWritesTheDefaultsAsInt32AndEmptyStrings)
{
    RpcBuffer b;
    b << UsbDeviceAttributes();
    RpcBuffer expected;
    // The wire order is ten integers, three strings, five integers and two strings. Narrow fields
    // also take four bytes each, so a field moved or written at its own width fails the
    // comparison.
    for (int32_t v : {0, 255, 255, 255, 0, 0, 0, 3, 0, 0}) {
        expected.storeInt(v);
    }
    for (int i = 0; i < 3; ++i) {
        expected.storeString("");
    }
    for (int32_t v : {0, 0, 0, 0, 0}) {
        expected.storeInt(v);
    }
    expected.storeString("");
    expected.storeString("");
    // The sizes must agree first, or the memcmp below could read past the shorter buffer.
    ASSERT_EQ(expected.getSize(), b.getSize());
    EXPECT_EQ(0, std::memcmp(expected.getData(), b.getData(), b.getSize()));
}

TEST(UsbDeviceAttributes, InsertionAndRemovalEventsCarryEveryFieldUnderBothNames)
{
    UsbDeviceAttributes sent;
    auto& d = sent.data();
    d.handle = 0x1234;
    d.portIndex = 1;
    d.deviceType = 4;
    d.speed = 2;
    d.identity1 = "05ac";
    d.name = "Zune 30";
    d.identity3 = "SERIAL9";
    d.deviceClass = 0x08;
    d.version = 0x0210;
    d.mountPath = "/fs/zune0";
    for (uint32_t id : {UsbDeviceAttributes::EVENT_INSERTED, UsbDeviceAttributes::EVENT_REMOVED}) {
        RpcBuffer b;
        // The id goes ahead of the event because readEvent() takes it from the buffer first.
        b.storeInt(static_cast<int32_t>(id));
        b << UsbDeviceEvent(id, sent);
        b.setPos(0);
        auto event = qrn::communication::event::readEvent<UsbDeviceEvent>(b);
        ASSERT_FALSE(b.hasError());
        ASSERT_EQ(id, event->getEventId());
        const UsbDeviceAttributes& got = static_cast<UsbDeviceEvent&>(*event).getData1();
        // The event that was read has a record of its own, so the values below came over the wire
        // and not through a shared pointer.
        EXPECT_FALSE(got.shares(sent));
        EXPECT_EQ(0x1234, got.getHandle());
        EXPECT_EQ(got.getHandle(), got.getDeviceNumber());
        EXPECT_EQ(1, got.getPortIndex());
        EXPECT_EQ(4u, got.getDeviceType());
        EXPECT_EQ("Zune 30", got.getName());
        EXPECT_EQ(got.getName(), got.getText2());
        EXPECT_EQ("/fs/zune0", got.getMountPath());
        EXPECT_EQ(got.getMountPath(), got.getText4());
        EXPECT_EQ("05ac", got.getText1());
        EXPECT_EQ("SERIAL9", got.getText3());
        EXPECT_EQ("high", got.speedText());
        EXPECT_EQ("08", got.classText());
        // The high byte and the low byte are printed in decimal: 0x0210 gives 2 and 0x10, which is
        // 16.
        EXPECT_EQ("2.16", got.versionText());
        // The hash covers the three identity texts joined in this order with nothing between them.
        EXPECT_EQ(qrn::common::utils::MD5::hexDigest(std::string("05acZune 30SERIAL9")), got.identityHash());
    }
}

TEST(UsbDeviceAttributes, ReadingGivesTheHolderAFreshRecordAndLeavesOtherHoldersAlone)
{
    UsbDeviceAttributes first;
    first.data().name = "old";
    // Copying shares the record, so a write through one holder would show in the other.
    UsbDeviceAttributes second = first;
    ASSERT_TRUE(second.shares(first));
    UsbDeviceAttributes source;
    source.data().name = "new";
    // The mask leaves 0xFFFF, the largest handle that fits 16 bits.
    source.data().handle = 0x1FFFF & 0xFFFF;
    RpcBuffer b;
    b << source;
    b.setPos(0);
    // Reading must replace this holder's record instead of filling the shared one, or the first
    // holder's name would turn into "new".
    b >> second;
    EXPECT_FALSE(second.shares(first));
    EXPECT_EQ("old", first.getName());
    EXPECT_EQ("new", second.getName());
}

TEST(UsbDeviceAttributes, WideValuesKeepTheirLowBitsAndAShortRecordReadsZeroPastItsEnd)
{
    RpcBuffer b;
    b.storeInt(0x12345);   // handle: 16 bits
    b.storeInt(0x1FF);     // field 2: 8 bits
    // Cut to its low 8 bits, 0x101 gives port 1. The record ends here, so the fields after it read
    // as zero or an empty text.
    b.storeInt(0x101);     // port index
    b.setPos(0);
    UsbDeviceAttributes got;
    b >> got;
    EXPECT_EQ(0x2345, got.getHandle());
    EXPECT_EQ(1, got.getPortIndex());
    EXPECT_EQ(0u, got.getDeviceType());
    EXPECT_EQ(0u, got.getSpeed());
    EXPECT_EQ("", got.getName());
    // A default record's speed has no name of its own, so the fallback text is shown.
    EXPECT_EQ("unknown", UsbDeviceAttributes().speedText());
}

}
