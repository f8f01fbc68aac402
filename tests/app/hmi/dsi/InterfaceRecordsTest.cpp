// The records of the radio tagging, network, file browser and picture store
// interfaces on the wire: every record and list against the HMI test peer's
// own encoder (golden vectors), the edge cases also against hand-written
// bytes, read back on this side as the peer's decoder reads them. Bad counts
// and short records set the buffer's error flag and never throw.
#include <gtest/gtest.h>

#include "tests/app/hmi/dsi/InterfaceSamples.h"
#include "tests/app/hmi/dsi/RecordCases.h"

namespace qrn { namespace test {

using common::types::SmartPtr;
using namespace halden2::hmi::dsi;

TEST(InterfaceRecords, EveryRecordAndListMatchesTheIndependentEncoderAndReadsBack)
{
    const std::vector<RecordCase> cases = {
        // Song tags: every member present but the nulls; member 9 absent (its
        // byte 0, then member 10 at once); no tag at all.
        recordCase("TagInformation", c_FullTag, fullTag(),
                   "01000000" "00000000" "016100" "00" "0100" "016200" "016300" "016400" "01" "00f2052a01000000"
                   "00" "016500" "01000000" "feffffff" "016600" "00" "03000000"),
        recordCase("rec:TagInformation", c_SparseTag, shared(sparseTag()),
                   "01" "00000000" "01000000" "000000000000" "00" "017800" "017900" "00000000" "00000000" "0000"
                   "00000000"),
        recordCase("rec:TagInformation", "None", media::TagInformationPtr(), "00"),
        // Network entries: the root, an item; all texts absent (three bytes
        // 0, then the three ints); a null and an empty url differ.
        recordCase("upnp.ListEntry", c_RootEntry, rootEntry(), "013000" "012f00" "01726f6f7400" "04000000"
                   "00000000" "00000000"),
        recordCase("upnp.ListEntry", "(None, None, None, 22, 0, 0)", [] {
                       upnp::ListEntry e;
                       e.type = upnp::ListEntry::DEVICE;
                       return e;
                   }(),
                   "000000" "16000000" "00000000" "00000000"),
        recordCase("upnp.ListEntry", "('1', '', None, 0, 0, 0)", [] {
                       upnp::ListEntry e;
                       e.id = text("1");
                       e.name = text("");
                       return e;
                   }(),
                   "013100" "0100" "00" "000000000000000000000000"),
        recordCase("list:rec:upnp.ListEntry", std::string("[") + c_RootEntry + ", None, " + c_ItemEntry + "]",
                   upnpPath()),
        recordCase("list:rec:upnp.ListEntry", "[]",
                   upnp::ListEntryList(new std::vector<SmartPtr<upnp::ListEntry>>()), "0100000000"),
        recordCase("list:rec:upnp.ListEntry", "None", upnp::ListEntryList(), "00"),
        // Renderers: a full one, a null element, an unnamed one with an
        // empty id; an empty list and no list.
        recordCase("list:rec:upnp.DeviceInfo", "[('Kitchen', '5A.1F', True), None, (None, '', False)]", renderers(),
                   "0103000000" "01" "014b69746368656e00" "0135412e314600" "01000000" "00" "01" "00" "0100"
                   "00000000"),
        recordCase("list:rec:upnp.DeviceInfo", "[]",
                   upnp::DeviceInfoList(new std::vector<SmartPtr<upnp::DeviceInfo>>()), "0100000000"),
        recordCase("list:rec:upnp.DeviceInfo", "None", upnp::DeviceInfoList(), "00"),
        // What a renderer plays; with every text null: the bytes 0 for
        // entryId and name, the type, the byte 0 for the title, two int64,
        // five bytes 0, two int64 and two int32.
        recordCase("rec:upnp.EntryInfo", c_UpnpEntryInfo, shared(upnpEntryInfo())),
        recordCase("upnp.EntryInfo", "(None, None, 1, None, 1, 1, None, None, None, None, None, 128, 48000, 0, 0)",
                   [] {
                       upnp::EntryInfo i;
                       i.type = 1;
                       i.trackNumber = i.trackCount = 1;
                       i.bitRate = 128;
                       i.sampleRate = 48000;
                       return i;
                   }(),
                   "00" "00" "01000000" "00" "0100000000000000" "0100000000000000" "0000000000"
                   "8000000000000000" "80bb000000000000" "00000000" "00000000"),
        recordCase("list:rec:PlaybackMode", "[(23, 3, 1), (25, 6, 1), (26, 1, 1), (44, 6, 2)]", rendererModes()),
        // Picture store lists: locators with a null element, pictures with
        // an absent locator (byte 1, the locator's byte 0, both floats),
        // attributes, texts and ints.
        recordCase("list:rec:ResourceLocator", "[(0, '/media/usb1/a.jpg'), None, (3, '')]", locatorList(),
                   "0103000000" "01" "00000000" "012f6d656469612f757362312f612e6a706700" "00" "01" "03000000"
                   "0100"),
        recordCase("list:rec:GeoPicture", "[(None, 47.5, -11.25), ((0, '/p/a.jpg'), 0.0, 1.5)]", geoPictures(),
                   "0102000000" "01" "00" "00003e42" "000034c1" "01" "01" "00000000" "012f702f612e6a706700"
                   "00000000" "0000c03f"),
        recordCase("list:rec:PictureAttribute", "[('Make', 'Kodak'), None, (None, '')]", pictureAttributes(),
                   "0103000000" "01" "014d616b6500" "014b6f64616b00" "00" "01" "00" "0100"),
        recordCase("list:text", "['jpg', None, '']", texts({"jpg", nullptr, ""}),
                   "0103000000" "016a706700" "00" "0100"),
        recordCase("list:int", "[2012, -1]", ints({2012, -1}), "0102000000" "dc070000" "ffffffff"),
    };
    expectRecordsMatchPeer(cases);
}

// Flags read any non-zero int32 as true; the optional 64-bit member keeps
// its high bits.
TEST(InterfaceRecords, TagFlagsReadAnyNonZeroAsTrue)
{
    media::TagInformation tag = read<media::TagInformation>(
        fromHex("02000000" "ffffffff" "000000000000" "01" "0100000002000000" "0000" "00000000" "00000000" "0000"
                "00000000"),
        "tag");
    EXPECT_TRUE(tag.flag1);
    EXPECT_TRUE(tag.flag2);
    ASSERT_FALSE(tag.id.isNull());
    EXPECT_EQ(0x200000001, *tag.id);
    upnp::DeviceInfo renderer = read<upnp::DeviceInfo>(fromHex("00" "00" "05000000"), "renderer");
    EXPECT_TRUE(renderer.available);
}

// A count of -1, or one larger than the bytes left, sets the buffer's error
// flag and leaves the list empty; a record cut short does too.
TEST(InterfaceRecords, ImpossibleCountsAndShortRecordsSetTheErrorFlagWithoutThrowing)
{
    for (const std::string& hex : {std::string("01ffffffff"), std::string("0180000000" "00000000")}) {
        upnp::ListEntryList entries;
        EXPECT_TRUE(readFails(fromHex(hex), entries)) << hex;
        EXPECT_TRUE(entries.isNull() || entries->empty()) << hex;
        upnp::DeviceInfoList devices;
        EXPECT_TRUE(readFails(fromHex(hex), devices)) << hex;
        global::ResourceLocatorList locators;
        EXPECT_TRUE(readFails(fromHex(hex), locators)) << hex;
        picturestore::GeoPictureList pictures;
        EXPECT_TRUE(readFails(fromHex(hex), pictures)) << hex;
        picturestore::PictureAttributeList attributes;
        EXPECT_TRUE(readFails(fromHex(hex), attributes)) << hex;
        global::TextList textList;
        EXPECT_TRUE(readFails(fromHex(hex), textList)) << hex;
        global::IntList intList;
        EXPECT_TRUE(readFails(fromHex(hex), intList)) << hex;
    }
    // A tag that ends inside its optional 64-bit member.
    media::TagInformationPtr tag;
    EXPECT_TRUE(readFails(fromHex("01" "01000000" "00000000" "000000000000" "01" "0100"), tag));
    // An entry list whose second element is cut short.
    upnp::ListEntryList path;
    EXPECT_TRUE(readFails(fromHex("0102000000" "01" "000000" "000000000000000000000000" "01" "0130"), path));
    EXPECT_TRUE(path.isNull() || path->empty());
}

}}
