// The records of the media player, media browser and file browser interfaces
// on the wire: every record and list against the HMI test peer's own encoder
// (golden vectors), the edge cases also against hand-written bytes, and
// every value read back on this side giving what the peer's decoder reads
// and the same bytes when written again. Bad counts never throw.
#include <gtest/gtest.h>

#include "app/hmi/dsi/filebrowser/BrowsedFileSet.h"
#include "app/hmi/dsi/filebrowser/PreviewInfo.h"
#include "app/hmi/dsi/global/CharacterInfo.h"
#include "app/hmi/dsi/media/AudioStream.h"
#include "app/hmi/dsi/media/Capabilities.h"
#include "app/hmi/dsi/media/DSIMediaBrowser.h"
#include "app/hmi/dsi/media/EntryInfo.h"
#include "app/hmi/dsi/media/IDSIMediaPlayerListener.h"
#include "app/hmi/dsi/media/ListEntry.h"
#include "app/hmi/dsi/media/PlaybackMode.h"
#include "app/hmi/dsi/media/SearchListEntry.h"
#include "app/hmi/dsi/media/SearchListEntryExt.h"
#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/MediaRecordSamples.h"
#include "tests/app/hmi/dsi/RecordCases.h"

namespace qrn { namespace test {

using common::types::SmartPtr;
using namespace halden2::hmi::dsi;


TEST(MediaRecords, EveryRecordAndListMatchesTheIndependentEncoderAndReadsBack)
{
    const std::vector<RecordCase> cases = {
        // Resource locators: absent, kind 0 without a text, a full one.
        recordCase("rec:ResourceLocator", "None", SmartPtr<global::ResourceLocator>(), "00"),
        recordCase("ResourceLocator", "(0, None)", locator(0, nullptr), "0000000000"),
        recordCase("rec:ResourceLocator", "(7, '/media/usb1/a.jpg')", shared(locator(7, "/media/usb1/a.jpg"))),
        // Alphabetical index lines.
        recordCase("list:rec:CharacterInfo", "[(65, 0), None, (66, 12)]", characterList(),
                   "0103000000" "01" "4100000000000000" "00" "01" "420000000c000000"),
        recordCase("list:rec:CharacterInfo", "[]", global::CharacterInfoList(new std::vector<SmartPtr<global::CharacterInfo>>()),
                   "0100000000"),
        recordCase("list:rec:CharacterInfo", "None", global::CharacterInfoList(), "00"),
        // List entries: without details (the byte 0 after flags); with
        // details whose cover art is absent; with a cover art; null and
        // empty names; a null element; an empty and an absent list.
        recordCase("ListEntry", c_PlainEntry, plainEntry(),
                   "0500000000000000" "01612e6d703300" "01546974656c00" "01000000" "d2000000" "04000000" "00"),
        recordCase("ListEntry", c_DetailedEntry, detailedEntry(false),
                   "efcdab8967452301" "00" "0100" "0e000000" "00000000" "10000000"
                   "01" "01416c62756d00" "0900000000000000" "00" "faffffffffffffff" "00"
                   "0b00000000000000" "0c000000" "0d000000" "0e000000"),
        recordCase("rec:ListEntry", c_CoveredEntry, shared(detailedEntry(true))),
        recordCase("list:rec:ListEntry", std::string("[") + c_PlainEntry + ", None, " + c_CoveredEntry + "]",
                   entryList({shared(plainEntry()), SmartPtr<media::ListEntry>(),
                              shared(detailedEntry(true))})),
        recordCase("list:rec:ListEntry", "[]", entryList({}), "0100000000"),
        recordCase("list:rec:ListEntry", "None", media::ListEntryList(), "00"),
        recordCase("ListEntryDetails", "(None, 0, '', 0, None, 0, 0, 0, 0)", detailsWithEmptyArtist()),
        // Details of the playing entry, without and with a chapter.
        recordCase("EntryInfo", c_EntryInfo, entryInfo(false),
                   "0100000000000000" "016e00" "01000000" "017400" "0200000000000000" "0300000000000000"
                   "0400000000000000" "0500000000000000" "0600000000000000" "01616c00" "0161720000" "01313900" "0100"
                   "ffffffffffffffff" "44ac000000000000" "03000000" "04000000" "00"),
        recordCase("rec:EntryInfo", c_ChapteredEntryInfo, shared(entryInfo(true)),
                   nullptr),
        recordCase("ChapterInfo", "(2, 7, -1, 5000000000)", chapter(), "0200000007000000ffffffffffffffff00f2052a01000000"),
        // Play modes, capabilities and audio streams.
        recordCase("list:rec:PlaybackMode", "[(23, 3, 1), (26, 1, 1), None, (59, 6, 3)]", playbackModes(),
                   "0104000000" "01170000000300000001000000" "011a0000000100000001000000" "00"
                   "013b0000000600000003000000"),
        recordCase("rec:Capabilities", c_NoCapabilities, shared(media::Capabilities()),
                   "01" "000000000000000000000000000000000000000000000000" "000000000000000000000000000000000000000000000000"
                   "000000000000000000000000000000000000000000000000" "000000000000000000000000000000000000000000000000"),
        recordCase("Capabilities", c_SomeCapabilities, someCapabilities()),
        recordCase("list:rec:AudioStream", "[(1, 2, 3, 4, 5), None]", audioStreams()),
        // Search results: null and empty texts differ; an extended result
        // without a locator ends with the byte 0.
        recordCase("list:rec:SearchListEntry", "[(1, -2, None, 3, 4), (5, 6, '', 7, 8)]", searchList(),
                   "0102000000" "01" "0100000000000000" "feffffffffffffff" "00" "03000000" "04000000"
                   "01" "0500000000000000" "0600000000000000" "0100" "07000000" "08000000"),
        recordCase("SearchListEntryExt", "(1, 2, 'a', 3, 4, None, 5, '', 6, None)", searchExt(false),
                   "0100000000000000" "0200000000000000" "016100" "03000000" "0400000000000000" "00"
                   "0500000000000000" "0100" "06000000" "00"),
        recordCase("list:rec:SearchListEntryExt", "[(1, 2, 'a', 3, 4, None, 5, '', 6, (0, 'x'))]",
                   media::SearchListExt(new std::vector<SmartPtr<media::SearchListEntryExt>>{
                       shared(searchExt(true))})),
        // File browser records: the folder list present and empty, absent,
        // with a null name; a file set without a path; previews with and
        // without their floats.
        recordCase("rec:Path", "('/media/usb1', [])", path("/media/usb1", {}), "01012f6d656469612f7573623100" "0100000000"),
        recordCase("rec:Path", "('/media/usb1', None)", pathWithoutFolders(), "01012f6d656469612f7573623100" "00"),
        recordCase("rec:Path", "(None, ['Music', None, 'Live'])", path(nullptr, {"Music", nullptr, "Live"}),
                   "0100" "0103000000" "014d7573696300" "00" "014c69766500"),
        recordCase("BrowsedFile", "(131074, True, 'a.mp3', 6, 5000000000)", browsedFile(),
                   "0200020000000000" "01000000" "01612e6d703300" "06000000" "00f2052a01000000"),
        recordCase("rec:BrowsedFileSet", "(None, [(131074, True, 'a.mp3', 6, 5000000000), None])", fileSet(),
                   "01" "00" "0102000000" "01" "0200020000000000" "01000000" "01612e6d703300" "06000000"
                   "00f2052a01000000" "00"),
        recordCase("BrowsedFileSet", "(('/m', ['d']), None)", fileSetWithPath()),
        recordCase("list:rec:PreviewInfo", "[((0, '/m/p.jpg'), -7, (1.5, -2.0, 0.25), 't1', None, ''), "
                                            "(None, 0, None, None, None, None)]",
                   previews()),
        recordCase("FloatTriple", "(1.5, -2.0, 0.25)", triple(), "0000c03f000000c00000803e"),
        // The subtitle and pick lists: integers without presence bytes.
        recordCase("list:int", "[0, -1, 7]", media::SubtitleList(new std::vector<int32_t>{0, -1, 7}),
                   "0103000000" "00000000" "ffffffff" "07000000"),
        recordCase("list:int64", "[]", media::EntryIdList(new std::vector<int64_t>()), "0100000000"),
        recordCase("list:int64", "[1, 5000000000]", media::EntryIdList(new std::vector<int64_t>{1, 5000000000}),
                   "0102000000" "0100000000000000" "00f2052a01000000"),
    };
    expectRecordsMatchPeer(cases);
}

// A bool is true for any non-zero integer; a text holding a NUL goes out
// cut at it, as the peer cuts it.
TEST(MediaRecords, BoolsReadAnyNonZeroAsTrueAndTextsEndAtANul)
{
    Bytes capabilities = fromHex("02000000" "00000000" "ffffffff" + std::string(21 * 8, '0'));
    media::Capabilities caps = read<media::Capabilities>(capabilities, "capabilities");
    EXPECT_TRUE(caps.capability[0]);
    EXPECT_FALSE(caps.capability[1]);
    EXPECT_TRUE(caps.capability[2]);
    filebrowser::BrowsedFile file = read<filebrowser::BrowsedFile>(
        fromHex("0100000000000000" "05000000" "00" "03000000" "0000000000000000"), "file");
    EXPECT_TRUE(file.selected);
    EXPECT_TRUE(file.name.isNull());

    filebrowser::BrowsedFile cut = browsedFile();
    cut.name.reset(new std::string("a\0b.mp3", 7));
    std::vector<std::string> golden = hmiPeer("record", {"BrowsedFile", "(131074, True, 'a\\x00b.mp3', 6, 5000000000)"});
    ASSERT_EQ(1u, golden.size());
    EXPECT_EQ(golden[0], toHex(write(cut)));
    EXPECT_EQ("0200020000000000" "01000000" "016100" "06000000" "00f2052a01000000", golden[0]);
}

// A count of -1, or one larger than the bytes left, sets the buffer's error
// flag and leaves the list empty; nothing throws.
TEST(MediaRecords, ImpossibleCountsSetTheErrorFlagWithoutThrowing)
{
    const std::vector<std::string> lists = {"01ffffffff", "0180000000" "00000000"};
    for (const std::string& hex : lists) {
        media::ListEntryList entries;
        EXPECT_TRUE(readFails(fromHex(hex), entries)) << hex;
        EXPECT_TRUE(entries.isNull() || entries->empty()) << hex;
        global::CharacterInfoList index;
        EXPECT_TRUE(readFails(fromHex(hex), index)) << hex;
        media::EntryIdList ids;
        EXPECT_TRUE(readFails(fromHex(hex), ids)) << hex;
        EXPECT_TRUE(ids.isNull() || ids->empty()) << hex;
        media::SubtitleList subtitles;
        EXPECT_TRUE(readFails(fromHex(hex), subtitles)) << hex;
        SmartPtr<filebrowser::Path> folder;
        EXPECT_TRUE(readFails(fromHex("0100" + hex), folder)) << hex;
    }
    // Elements that end before their count does.
    media::ListEntryList truncated;
    EXPECT_TRUE(readFails(fromHex("0102000000" "01" "0500000000000000"), truncated));
    EXPECT_TRUE(truncated.isNull() || truncated->empty());
    // Inside a record: a file set whose file list claims more than follows.
    SmartPtr<filebrowser::BrowsedFileSet> set;
    EXPECT_TRUE(readFails(fromHex("01" "00" "01ffffffff"), set));
    // A buffer that ends inside a record.
    SmartPtr<media::EntryInfo> info;
    EXPECT_TRUE(readFails(fromHex("01" "0100000000000000" "016e00"), info));
}
TEST(MediaRecords, ADurationIsRoundedToWholeSeconds)
{
    const std::vector<std::pair<int64_t, int32_t>> cases = {
        {0, 0}, {-5, 0}, {499, 0}, {500, 1}, {1499, 1}, {1500, 2}, {210000, 210}, {INT64_MAX / 2, INT32_MAX}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, media::ListEntry::durationOf(c.first)) << c.first;
    }
}

}}
