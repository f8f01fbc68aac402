// The medium records and the name and mode functions: tables of cases for
// the type mapping, the play-mode codings, the medium key, the track length,
// entry ids and track numbers, and the presence states.
#include <gtest/gtest.h>

#include <string>

#include "app/media/app/DeviceId.h"
#include "app/media/app/MediumKey.h"
#include "app/media/app/MediumNames.h"
#include "app/media/app/MediumState.h"
#include "app/media/app/MessageKind.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace {

MediumState ready(int32_t type)
{
    MediumState medium;
    medium.setMediumType(type, true);
    medium.markReported();
    return medium;
}

}

TEST(MediumNames, DeviceNamesIncludingNoneAndUnknownIds)
{
    const char* expected[] = {"None", "Disc", "Aux", "Card1", "Card2", "Bluetooth", "USB1", "USB2", "Net"};
    for (int32_t id = 0; id <= 8; ++id) {
        EXPECT_STREQ(expected[id], deviceName(id)) << id;
    }
    EXPECT_STREQ("?", deviceName(9));
    EXPECT_STREQ("?", deviceName(-1));
}

TEST(MediumNames, PlayModesBothWaysWithTheirNames)
{
    struct Case {
        int32_t hmi;
        const char* name;
        int32_t device;
        int32_t deviceTree;
        bool mix;
        bool selection;
    };
    const Case cases[] = {
        {23, "RepeatMedium", 0, 0, false, false}, {24, "RepeatDevice", 1, 1, false, false},
        {25, "RepeatSelection", 2, 3, false, true}, {26, "RepeatTrack", 4, 4, false, false},
        {42, "MixMedium", 16, 16, true, false},   {43, "MixDevice", 17, 17, true, false},
        {44, "MixSelection", 18, 19, true, true},  {45, "MixFile", 20, 20, true, false},
        {59, "ModeMixAndRepeatSelection", 21, 21, true, true}, {-1, "Default", 0, 0, false, false},
        {27, "?", 0, 0, false, false},            {46, "?", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.name, playModeName(c.hmi)) << c.hmi;
        EXPECT_EQ(c.device, playModeToDevice(c.hmi, false)) << c.hmi;
        EXPECT_EQ(c.deviceTree, hmiPlaybackModeToPlayMode(c.hmi, true)) << c.hmi;
        EXPECT_EQ(c.mix, isMixMode(c.hmi)) << c.hmi;
        EXPECT_EQ(c.selection, isSelectionMode(c.hmi)) << c.hmi;
    }
    // Device modes: folder and tree both show as the selection; unknown
    // codes, between the repeat and the mix modes or beyond, as medium.
    const int32_t fromDevice[][2] = {{0, 23}, {1, 24}, {2, 25}, {3, 25}, {4, 26}, {5, 23}, {15, 23}, {16, 42},
                                     {17, 43}, {18, 44}, {19, 44}, {20, 45}, {21, 59}, {22, 23}, {-1, 23}};
    for (const auto& c : fromDevice) {
        EXPECT_EQ(c[1], playModeFromDevice(c[0])) << c[0];
        EXPECT_EQ(c[1], playModeToHmiPlaybackMode(c[0])) << c[0];
    }
}

TEST(MediumNames, SourceMediumTypesToApplicationTypes)
{
    struct Case {
        int32_t device;
        int32_t source;
        int32_t usbClass;
        int32_t type;
    };
    const Case cases[] = {
        {di_Bluetooth, 4, -1, 9},  {di_Bluetooth, 5, -1, 16}, {di_Bluetooth, 3, -1, 6}, {di_Net, 5, -1, 17},
        {di_Net, 3, -1, 17},       {di_Net, 4, -1, 8},         {di_Disc, 3, -1, 4},       {di_Disc, 12, -1, 4},
        {di_Usb1, 3, 3, 7},        {di_Usb1, 12, 3, 7},        {di_Usb1, 3, 1, 6},        {di_Usb1, 12, -1, 6},
        {di_Aux, 4, -1, 8},        {di_Usb2, 13, -1, 5},       {di_Usb2, 99, -1, 5},      {di_Card1, -1, -1, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type, applicationMediumType(c.device, c.source, c.usbClass))
            << c.device << " " << c.source << " " << c.usbClass;
    }
    const int32_t table[13] = {12, 5, 4, 6, 8, 15, 13, 10, 1, 11, 14, 15, 6};
    for (int32_t source = 0; source <= 12; ++source) {
        EXPECT_EQ(table[source], applicationMediumType(di_Card1, source, -1)) << source;
    }
}

TEST(MediumNames, CompletionKindsAreTheEnumAndDatabaseCompletions)
{
    for (int32_t kind = 0; kind < 60; ++kind) {
        const bool expected = (kind >= 30 && kind <= 37) || (kind >= 51 && kind <= 53);
        EXPECT_EQ(expected, isEnumCompletion(kind)) << kind;
    }
}

TEST(MediumKey, MediumIdsOfSixteenBitsOnly)
{
    struct Case {
        int64_t id;
        bool ok;
        int32_t device;
        int32_t index;
    };
    const Case cases[] = {{0x0601, true, 6, 1}, {0x0100, true, 1, 0}, {0xFFFF, true, 255, 255},
                          {0x10000, false, 0, 0}, {-1, false, 0, 0}, {int64_t(1) << 40 | 0x0601, false, 0, 0}};
    for (const Case& c : cases) {
        MediumKey key;
        EXPECT_EQ(c.ok, key.fromId(c.id)) << c.id;
        EXPECT_EQ(c.device, key.m_DeviceId) << c.id;
        EXPECT_EQ(c.index, key.m_MediumIndex) << c.id;
        if (c.ok) {
            EXPECT_EQ(c.id, key.toId());
        }
    }
    EXPECT_EQ(0x0701, MediumKey(7, 1).toId());
    // A device id beyond a byte is cut to the 16-bit form.
    EXPECT_EQ(0x0000, MediumKey(256, 0).toId());
}

TEST(MediumState, TrackLengthInMilliseconds)
{
    const int64_t cases[][2] = {{0, 1}, {1, 1001}, {2147483, 2147483001}, {2147484, 0x7FFFFFFF},
                                {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const auto& c : cases) {
        MediumState medium;
        medium.m_TrackLength = static_cast<int32_t>(c[0]);
        EXPECT_EQ(c[1], medium.getTrackLengthMs()) << c[0];
    }
}

TEST(MediumState, EntryIdsAndTrackNumbers)
{
    struct Case {
        int32_t type;
        int64_t entryId;
        bool ok;
        int32_t track;
    };
    const Case cases[] = {
        {4, 0x1, true, 1},  {6, 0x5, true, 2}, {7, (int64_t(3) << 32) | 0x9, true, 3}, {6, 0x2, false, 0},
        {6, 0x4, false, 0}, {5, 12, true, 12}, {9, 0x1, false, 0},                      {17, 0x1, false, 0},
    };
    for (const Case& c : cases) {
        MediumState medium = ready(c.type);
        int32_t track = 0;
        EXPECT_EQ(c.ok, medium.entryIdToTrack(c.entryId, track)) << c.type << " " << c.entryId;
        EXPECT_EQ(c.track, track) << c.type << " " << c.entryId;
    }

    // Back to an id on the current track's level: the high word stays.
    MediumState usb = ready(6);
    usb.m_EntryId = (int64_t(7) << 32) | 0x11;
    int64_t id = 0;
    ASSERT_TRUE(usb.trackToEntryId(4, id));
    EXPECT_EQ((int64_t(7) << 32) | 0xD, id);
    EXPECT_FALSE(usb.trackToEntryId(0, id));
    usb.m_EntryId = 0x12;  // a folder is playing: no track level
    EXPECT_FALSE(usb.trackToEntryId(1, id));
    MediumState disc = ready(5);
    ASSERT_TRUE(disc.trackToEntryId(9, id));
    EXPECT_EQ(9, id);
    MediumState bluetooth = ready(9);
    EXPECT_FALSE(bluetooth.trackToEntryId(1, id));
}

TEST(MediumState, PresenceStatesOfSetMediumType)
{
    struct Case {
        int32_t before;
        int32_t type;
        bool usable;
        int32_t after;
        // A medium is there once reported, also while examined or not yet
        // usable; not when gone (type 1).
        bool there;
    };
    const Case cases[] = {
        {0, 6, true, 4, true},   {0, 1, false, 4, false}, {0, 3, false, 1, true}, {1, 3, false, 1, true},
        {2, 3, false, 2, true},  {0, 6, false, 2, true},  {1, 6, false, 2, true}, {2, 6, false, 2, true},
        {3, 7, false, 3, true},  {3, 1, false, 3, false}, {4, 2, false, 4, true}, {2, 6, true, 4, true},
    };
    for (const Case& c : cases) {
        MediumState medium;
        medium.m_Presence = c.before;
        medium.setMediumType(c.type, c.usable);
        EXPECT_EQ(c.after, medium.m_Presence) << c.before << " " << c.type << " " << c.usable;
        EXPECT_EQ(c.type, medium.m_MediumType);
        EXPECT_EQ(c.there, medium.hasMedium()) << c.before << " " << c.type << " " << c.usable;
    }
    MediumState medium;
    EXPECT_FALSE(medium.hasMedium());
    medium.markChanged();
    EXPECT_EQ(0, medium.m_Presence);
    medium.m_Presence = 3;
    medium.markChanged();
    EXPECT_EQ(4, medium.m_Presence);
    medium.markReported();
    EXPECT_EQ(3, medium.m_Presence);
}

TEST(MediumState, TypeTablesAndFeatures)
{
    struct Case {
        int32_t type;
        int32_t hmi;
        int32_t audio;
        bool playable;
        bool usb;
        bool remote;
        int32_t sub;
    };
    const Case cases[] = {
        {0, 10, 0, false, false, false, 0}, {2, 12, 0, false, false, false, 0}, {3, 13, 0, false, false, false, 0},
        {4, 5, 6, true, false, false, 1},   {5, 1, 7, true, false, false, 1},   {6, 7, 6, true, true, false, 1},
        {7, 9, 6, true, true, false, 1},    {8, 8, 0, true, false, false, 0},   {9, 8, 13, true, false, false, 0},
        {12, 11, 0, false, false, false, 0}, {14, 20, 6, true, false, true, 1}, {15, 9, 0, true, false, true, 1},
        {16, 9, 13, true, false, true, 1},  {17, 9, 6, true, false, false, 1},  {18, 1, 0, false, false, false, 0},
    };
    for (const Case& c : cases) {
        MediumState medium = ready(c.type);
        EXPECT_EQ(c.hmi, medium.getHmiMediumType()) << c.type;
        EXPECT_EQ(c.audio, medium.getAudioSource()) << c.type;
        EXPECT_EQ(c.playable, medium.isPlayableMediumType()) << c.type;
        EXPECT_EQ(c.usb, medium.isUsbMediumType()) << c.type;
        EXPECT_EQ(c.remote, medium.isAppleMediumType()) << c.type;
        EXPECT_EQ(c.sub, medium.getHmiSubType()) << c.type;
        EXPECT_EQ(c.sub, medium.getHmiSubType2()) << c.type;
        EXPECT_EQ(c.type, medium.getMediumType());
    }
    MediumState absent;
    absent.m_MediumType = 6;
    EXPECT_EQ(10, absent.getHmiMediumType());
    EXPECT_EQ(0, absent.getMediumType());

    MediumState apple = ready(15);
    apple.m_Capabilities = 0x5;
    EXPECT_FALSE(apple.featureAvailable1());
    EXPECT_TRUE(apple.featureAvailable2());
    EXPECT_FALSE(apple.featureAvailable4());
    EXPECT_TRUE(apple.featureAvailable8());
    MediumState usb = ready(7);
    usb.m_Capabilities = 0xF;
    EXPECT_TRUE(usb.featureAvailable1() && usb.featureAvailable8());
    EXPECT_FALSE(ready(9).featureAvailable2());
    EXPECT_TRUE(ready(14).isFileMediumType());
    EXPECT_FALSE(ready(14).isFileSystemType());
    EXPECT_TRUE(ready(17).isFileSystemType());

    MediumState restored;
    restored.setPlayMode(17, false);
    EXPECT_EQ(0u, restored.m_Status);
    restored.setPlayMode(18, true);
    EXPECT_EQ(18, restored.m_PlayMode);
    EXPECT_EQ(MediumState::ST_SELECTION, restored.m_Status);
    EXPECT_FALSE(restored.hasPlayModes());
    EXPECT_EQ(255, restored.m_LastHmiMediumType);
    EXPECT_EQ(-1, restored.m_Reserved);
}

}}}}
