// The media base service on task doubles: when the device and media lists
// go out and what they hold, the device set from the last state and the
// hardware information, profiles, factory reset, language and eject, as the
// HMI test peer decodes the events.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "app/media/app/CommHandler.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/usb/UsbDeviceAttributes.h"
#include "common/utils/MD5.h"
#include "communication/event/QrnTemplateEvent.h"
#include "app/media/app/MediaLSM.h"
#include "platform/deviceconfig/core/DeviceInfo.h"
#include "tests/app/media/app/BrowseFixture.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;
using qrn::common::types::SmartPtr;
using Strings = std::vector<std::string>;

namespace {

// All eight devices in id order, each tuple opening with the device id. The tests below spell out
// the same list with tuples left out, so a change to a tuple here has to be repeated in those
// strings.
const char* const ALL_DEVICES =
    "updateDeviceList([(1, 4, 1, 0), (2, 8, 1, 0), (3, 1, 1, 0), (4, 1, 1, 0), (5, 10, 1, 0), (6, 2, 2, 0), "
    "(7, 2, 2, 0), (8, 9, 1, 0)], 1)";

}

// Drives the service through the app's own instance and reads the outcome from sent(), which hands
// over the events gathered since its last call. A bare sent() therefore discards what the setup
// caused, so that the next check sees the tested call alone.
class MediaBaseImplTest : public BrowseFixture {
protected:
    MediaBaseImpl& base() { return m_App->getMediaBase(); }

    // The last state with the two device-set chars.
    void restore(char suppressed, char codedOff, bool notify = true, const std::string& language = "")
    {
        RpcBuffer state;
        // The order of the two chars is the storage format: suppressed devices first, coded-off
        // devices second, the order in which storeState() writes them.
        state.storeChar(suppressed);
        state.storeChar(codedOff);
        // The guard lives to the end of the method, so the whole of restoreState(), with any list
        // it sends, runs under the app mutex.
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        base().restoreState(language, state, notify);
    }

    // Counts records, not occurrences: a record holding the text twice adds one. Nothing is
    // cleared, so a later call counts earlier records again, and a count that stays at 1 shows
    // that nothing new was logged.
    size_t countBaseLog(const std::string& text)
    {
        size_t n = 0;
        for (const auto& record : m_Capture.backEnd().recordsOf("qrn.media.DSI.base")) {
            n += record.text.find(text) != std::string::npos;
        }
        return n;
    }
};

TEST_F(MediaBaseImplTest, ListsWaitForBothRefreshesAndTheLastState)
{
    base().updateMediaList();
    restore(0, 0);
    // Media-list refresh and last state, but no device-list refresh yet.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(1u, countBaseLog("  suppressed updateDeviceList (6)"));
    // The last of the three conditions. It releases the device list alone; the media list follows
    // with the explicit sendMediaList() below.
    base().updateDeviceList();
    Strings events = sent();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(ALL_DEVICES, events[0]);
    base().sendMediaList();
    events = sent();
    ASSERT_EQ(1u, events.size());
    // A position of 0 demands that the event starts with this text. The medium id 256 is 1 << 8:
    // device 1 in the upper byte, medium 0 in the lower.
    EXPECT_EQ(0u, events[0].find("updateMediaList([(1, 256, 10, '', '', '', 0, "));
}

// Bit n of the mask stands for device n, and a stored char is the mask shifted right by one. Of
// the suppressed char the bits 0x09 count: 0xff & 0x09 = 0x09, shifted left 0x12, devices 1 and 4.
// Coded off, 0xf2 becomes 0x1e4, devices 2, 5, 6, 7 and 8.
TEST_F(MediaBaseImplTest, RestoredDeviceSetIsMaskedToWhatMayComeBack)
{
    base().updateDeviceList();
    base().updateMediaList();
    sent();
    struct Case {
        char suppressed, codedOff;
        const char* devices;
        int32_t mask;
    };
    const Case cases[] = {
        // 0xFF: only Disc and Card2 suppressed.
        {'\xff', 0, "updateDeviceList([(2, 8, 1, 0), (3, 1, 1, 0), (5, 10, 1, 0), (6, 2, 2, 0), (7, 2, 2, 0), "
                    "(8, 9, 1, 0)], 1)",
         0x12},
        // Coded off 0x1e4: only Disc, Card1 and Card2 remain.
        {0, '\xf2', "updateDeviceList([(1, 4, 1, 0), (3, 1, 1, 0), (4, 1, 1, 0)], 1)", 0x1e4},
    };
    for (const Case& c : cases) {
        // Brings the full device set back without notifying, so the second case does not inherit
        // the devices suppressed by the first.
        restore(0, 0, false);
        sent();
        restore(c.suppressed, c.codedOff);
        EXPECT_EQ(c.mask, base().getDeviceMask());
        Strings events = sent();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(c.devices, events[0]);
        RpcBuffer stored;
        base().storeState(stored);
        // Storing splits the mask again: 0x12 >> 1 gives the chars 0x09 and 0, 0x1e4 >> 1 gives 0
        // and 0xf2. The cast matters where char is signed, since the int 0xf2 would not equal the
        // negative char read back.
        EXPECT_EQ(static_cast<char>((c.mask >> 1) & 0x09), stored.getChar());
        EXPECT_EQ(static_cast<char>((c.mask >> 1) & 0xf2), stored.getChar());
    }
    EXPECT_EQ(1u, countBaseLog("    -Disc"));
}

TEST_F(MediaBaseImplTest, HardwareInformationWinsOverTheLastState)
{
    // Variant 0x05: coding 11 = 2 (no second card slot), coding 12 = 1 (no disc).
    deviceconfig::core::DeviceInfo::getInstance(0x05, 3);
    // Both refreshes and the last state come before applyHardwareInfo(), because the lists are
    // held back until all three are there.
    base().updateDeviceList();
    base().updateMediaList();
    restore(0, 0, false);
    sent();
    m_Audio.clear();
    base().applyHardwareInfo();
    Strings events = sent();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("updateDeviceList([(2, 8, 1, 0), (3, 1, 1, 0), (5, 10, 1, 0), (6, 2, 2, 0), (7, 2, 2, 0), "
              "(8, 9, 1, 0)], 1)",
              events[0]);
    // The media list must agree with the device list: 256 is medium 0 of device 1 and 1024 medium
    // 0 of device 4, the two devices the coding removed.
    EXPECT_EQ(std::string::npos, events[1].find("(1, 256,"));
    EXPECT_EQ(std::string::npos, events[1].find("(4, 1024,"));
    // The restored char no longer changes the suppressed devices.
    restore(0, 0);
    // Without the hardware information the two zero chars would have emptied the mask, as the
    // reset in the test above relies on.
    EXPECT_EQ(0x12, base().getDeviceMask());
}

TEST_F(MediaBaseImplTest, MediaListMarksTheActiveMedium)
{
    base().updateDeviceList();
    base().updateMediaList();
    restore(0, 0, false);
    // A reference to the app's own state, not a copy, so the fields set below are what
    // sendMediaList() reads.
    MediumState& usb = *m_App->getMediumState(6, 0);
    usb.setMediumType(6, true);
    usb.m_Path = "/media/usb1";
    usb.m_Identifier = "ID1";
    // Medium 0 of a USB port is named by the device on the port.
    qrn::service::usb::api::UsbDeviceAttributes device;
    device.data().deviceType = 3;
    device.data().portIndex = 0;
    device.data().identity1 = "ID1";
    qrn::communication::event::QrnEventPtr inserted(
        new qrn::communication::event::QrnTemplateEvent<qrn::service::usb::api::UsbDeviceAttributes>(
            CommHandler::EV_USB_INSERTED, device));
    m_App->getCommHandler().receiveEvent(inserted);
    m_App->setActiveMedium(6, 0);
    sent();
    base().sendMediaList();
    Strings events = sent();
    ASSERT_EQ(1u, events.size());
    // The list carries the MD5 digest of the device's identity, not the identity itself. The
    // insertion event has to arrive first, as it supplies that identity.
    const std::string portId = qrn::common::utils::MD5::hexDigest("ID1");
    EXPECT_NE(std::string::npos, events[0].find("(6, 1536, 7, '" + portId + "', '', '/media/usb1', 512, (True, False, False, False, False, False, True, False, False, True, ")) << events[0];
    EXPECT_EQ(1u, countBaseLog("\tUSB1.0 status 7 (fs)"));
    EXPECT_EQ(1u, countBaseLog("\t  mount point '/media/usb1'"));
    // The type is logged only when it changes.
    base().sendMediaList();
    EXPECT_EQ(1u, countBaseLog("\tUSB1.0 status 7 (fs)"));
}

// The HMI counts profiles from 1, the calls behind it from 0, and a reset takes a bit mask:
// profile 3 is changed as 2, a copy to 5 goes to 4, a reset of 4 is 1 << 3 = 8, and resetting all
// seven is 127. Requests that fail are answered at once with 1024 and go no further.
TEST_F(MediaBaseImplTest, ProfileRequestsAndReports)
{
    base().profileChange(9);
    base().profileChange(0);
    base().profileCopy(2, 5);   // the current user is 0, not 1
    base().profileReset(8);
    // The outer parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ((Strings{"profileChanged(9, 1024)", "profileChanged(0, 1024)", "profileCopied(2, 5, 1024)",
                       "profileReset(8, 1024)"}),
              sent());
    m_Calls.lsm.clear();
    base().profileChange(3);
    // Accepted because the change just before made 2 the current user, which is profile 3; a copy
    // must start from the current profile.
    base().profileCopy(3, 5);
    base().profileReset(4);
    base().profileResetAll();
    EXPECT_EQ((Strings{"changeProfile(2)", "copyProfile(4)", "resetProfiles(8)", "resetProfiles(127)"}),
              m_Calls.lsm.calls());
    EXPECT_EQ(2, m_App->getCurrentUser());
    EXPECT_TRUE(sent().empty());

    // The notifications count from 0 as well, with 7 standing for all profiles, so 3 is reported
    // as profile 4.
    base().notifyProfileReset(7);
    base().notifyProfileReset(3);
    base().notifyProfileChanged(2);
    base().notifyProfileCopied(2, 4);
    base().updateProfileState();
    EXPECT_EQ((Strings{"profileResetAll(0)", "profileReset(4, 0)", "profileChanged(3, 0)", "profileCopied(3, 5, 0)",
                       "updateProfileState(2, 3, 1)"}),
              sent());
}

TEST_F(MediaBaseImplTest, FactoryResetIsForwardedOncePerRequest)
{
    // Every task answers command 12 with 0 (nothing to delete): done at once.
    for (const std::string& device : tools::FakeTask::deviceNames()) {
        task(device).answerInt(12, 0);
    }
    // Without bit 2 the request is answered at once.
    base().requestResetFactorySettings(1);
    EXPECT_EQ(Strings{"responseResetFactorySettings(1, True)"}, sent());
    // Tasks still busy: the request waits; a second one is answered at once.
    task("usb1").answerInt(12, 1);
    base().requestResetFactorySettings(6);
    EXPECT_EQ(6, base().getPendingReset());
    // Bit 2 is set here too, so this is answered at once because request 6 is pending, and it must
    // not replace that one.
    base().requestResetFactorySettings(2);
    EXPECT_EQ(Strings{"responseResetFactorySettings(2, True)"}, sent());
    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        // Marks the busy connection as finished by hand; checkFactoryResetDone() then finds none
        // outstanding and answers the request that waited.
        m_App->getDeviceConnection(6)->setResetDone(true);
        m_App->checkFactoryResetDone();
    }
    EXPECT_EQ(Strings{"responseResetFactorySettings(6, True)"}, sent());
    EXPECT_EQ(0, base().getPendingReset());
}

TEST_F(MediaBaseImplTest, RequestsAndFixedAttributes)
{
    int32_t code = refusal([&] { base().setPreferredLanguage(SmartPtr<std::string>(new std::string)); });
    EXPECT_EQ(8302, code);
    EXPECT_EQ(8302, refusal([&] { base().setPreferredLanguage(SmartPtr<std::string>()); }));
    // Texts that are no language code of the HMI's form are refused and
    // reach no task.
    for (const char* text : {"en_US'); x", "EN_us", "de-DE", "de_DE_", "d", "de_DEU", "deutsch_DE", "zh_Hant_TW", "ast"}) {
        EXPECT_EQ(8302, refusal([&] { base().setPreferredLanguage(SmartPtr<std::string>(new std::string(text))); }))
            << text;
    }
    EXPECT_EQ("", base().getPreferredLanguage());
    EXPECT_TRUE(commandHex("usb2").empty());
    EXPECT_EQ(8305, refusal([&] { base().setParentalML(1); }));
    EXPECT_EQ(8305, refusal([&] { base().launchApp(1, 2, SmartPtr<std::string>()); }));
    // Devices 2, 5 and 8 exist but cannot be ejected; 0 and 9 lie outside the device ids 1 to 8.
    for (int64_t device : {2, 5, 8, 0, 9}) {
        EXPECT_EQ(8302, refusal([&] { base().ejectMedium(device, 0); })) << device;
    }
    base().ejectMedium(1, 0x100);
    EXPECT_EQ(1u, countBaseLog("  Disc <- eject"));
    EXPECT_EQ(1u, countBaseLog("HMI -> Base.ejectMedium(1, 256)"));
    // The command reaches the task asynchronously, so the test waits for it before comparing
    // bytes.
    ASSERT_TRUE(task("cd").waitForCommands(1, 10000)) << "waits for the eject";
    EXPECT_EQ(packed({"'<i', 1"}), commandHex("cd"));

    base().updatePreferredLanguage();
    base().setPreferredLanguage(SmartPtr<std::string>(new std::string("de_DE")));
    ASSERT_TRUE(task("usb2").waitForCommands(1, 10000)) << "waits for the language";
    // The text travels as six bytes, the five letters and a closing zero that the 6s format pads
    // in.
    EXPECT_EQ(packed({"'<i6s', 10, b'de_DE'"}), commandHex("usb2"));
    EXPECT_EQ("de_DE", base().getPreferredLanguage());
    base().updateParentalML();
    base().updateCustomerUpdate();
    base().updateApplicationVersion();
    base().updateMetadataDBVersion();
    // Built from the linked library, so the expectation follows an SQLite update by itself.
    const std::string version = std::string(sqlite3_libversion()) + ", " + sqlite3_sourceid();
    EXPECT_EQ((Strings{"updatePreferredLanguage(None, 2)", "updatePreferredLanguage('de_DE', 1)",
                       "updateParentalML(0, 1)", "updateCustomerUpdate(1, 1)",
                       "updateApplicationVersion('4101.0.0.1', 1)", "updateMetadataDBVersion('" + version + "', 1)"}),
              sent());
    base().setPreferredLanguage(SmartPtr<std::string>(new std::string("zh_TW")));
    EXPECT_EQ("zh_TW", base().getPreferredLanguage());
}

}}}}
