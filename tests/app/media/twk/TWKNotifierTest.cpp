// The engineering-menu notifier over the application on task doubles: the
// values of the keys it answers, the keys it leaves unanswered, the USB
// texts read under the application mutex, and the unsupported write.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/media/app/CommHandler.h"
#include "app/media/twk/TWKNotifier.h"
#include "app/media/usb/UsbDeviceAttributes.h"
#include "communication/event/QrnTemplateEvent.h"
#include "persistence/common/TWKValueWriter.h"
#include "tests/app/media/app/AppFixture.h"
#include "tools/taskdouble/CommandPrinter.h"

namespace qrn { namespace halden2 { namespace media { namespace twk {

namespace ipc = qrn::common::ipc;
using app::AppFixture;
using qrn::common::system::MutexGuard;
using qrn::communication::event::QrnEventPtr;
using qrn::halden2::persistence::common::TWKValueWriter;
using qrn::service::usb::api::UsbDeviceAttributes;

namespace {

// Builds the application over task doubles and puts a notifier on top, then compares its replies
// as hex text. Replies depend on the active medium and the inserted USB device, which tests change
// through the application, setting the medium under its mutex. The two race tests call reply()
// from a second thread during such changes and check no values; they exercise the locking.
class TWKNotifierTest : public AppFixture {
protected:
    void start()
    {
        makeTasks();
        makeApp();
        m_Notifier = std::make_unique<TWKNotifier>(nullptr, m_App.get(), &m_Com);
    }
    void TearDown() override
    {
        // The notifier was given a bare pointer to the application, so it goes before the base
        // fixture's teardown.
        m_Notifier.reset();
        AppFixture::TearDown();
    }

    // The reply of `key` in hex, "none" without one.
    std::string reply(uint32_t key)
    {
        ipc::RpcBuffer buffer(1024);
        // A refused key becomes "none", which keeps it apart from an answered key with an empty
        // buffer, whose hex would be empty.
        if (!m_Notifier->buildReply(key, buffer)) {
            return "none";
        }
        return tools::CommandPrinter::hex(buffer.getData(), buffer.getSize());
    }

    // Builds the expected hex of a tagged reply: all texts first, then all numbers, then the
    // terminator. Order counts, since the comparison is byte for byte.
    static std::string tagged(const std::vector<std::string>& texts, const std::vector<uint32_t>& numbers = {})
    {
        ipc::RpcBuffer buffer(1024);
        TWKValueWriter writer;
        writer.begin(buffer);
        for (const std::string& text : texts) {
            writer.writeString(text.c_str());
        }
        for (uint32_t number : numbers) {
            writer.writeUInt32(number);
        }
        writer.writeTerminator();
        return tools::CommandPrinter::hex(buffer.getData(), buffer.getSize());
    }

    // Reports a device on port 0 through the same event entry the application uses. The fixed
    // fields come back as text in the reply to key 1: class 8 as "08", version 0x0200 as "2.0",
    // speed 2 as "high".
    void insertUsb(uint16_t number, const std::string& name)
    {
        UsbDeviceAttributes device;
        device.data().deviceType = 3;
        device.data().portIndex = 0;
        device.data().handle = number;
        device.data().name = name;
        device.data().deviceClass = 8;
        device.data().version = 0x0200;
        device.data().speed = 2;
        QrnEventPtr event(new qrn::communication::event::QrnTemplateEvent<UsbDeviceAttributes>(
            app::CommHandler::EV_USB_INSERTED, device));
        m_App->getCommHandler().receiveEvent(event);
    }

    std::unique_ptr<TWKNotifier> m_Notifier;
};

}

TEST_F(TWKNotifierTest, KeysAndTheirValues)
{
    start();
    // Plain numbers appear as raw bytes, lowest first: 63000000 is 99 and f6ffffff is -10 as a
    // signed value.
    struct Case {
        uint32_t key;
        std::string hex;
    } cases[] = {
        {7, "63000000"},
        {18, "f6ffffff"},
        {8, "00000000"},
        {1, tagged({"<not playing>", "-", "-", "-"})},
        {25, tagged({"No config information available"}, {0, 0, 0})},
        {0, "none"},
        {2, "none"},
        {3, "none"},
        {19, "none"},
        {24, "none"},
        {26, "none"},
        {0xFFFFFFFF, "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.hex, reply(c.key)) << c.key;
    }
}

TEST_F(TWKNotifierTest, UsbKeyNamesTheActivePortsDevice)
{
    start();
    insertUsb(9, "Stick");
    {
        MutexGuard guard(m_App->getMutex());
        m_App->setActiveMedium(1, 0);
    }
    // With medium 1 active the inserted stick must not show; only the switch to medium 6 below
    // brings its texts into the reply.
    EXPECT_EQ(tagged({"<not playing>", "-", "-", "-"}), reply(1));
    {
        MutexGuard guard(m_App->getMutex());
        m_App->setActiveMedium(6, 0);
    }
    EXPECT_EQ(tagged({"Stick", "08", "2.0", "high"}), reply(1));
}

TEST_F(TWKNotifierTest, ReadsAnswerThroughTheClientAndWritesOnlyPrint)
{
    start();
    m_Com.clear();
    m_Notifier->read(5, 3);
    EXPECT_TRUE(m_Com.events().empty());
    m_Notifier->read(5, 7);
    // Key 3 has no reply and sent nothing, so this single print belongs to key 7. The same count
    // after the write shows that the write sends the client nothing.
    EXPECT_EQ(1u, m_Com.printed().size());
    testing::internal::CaptureStdout();
    ipc::RpcBuffer value(8);
    value.storeInt(1);
    m_Notifier->write(6, 42, value);
    EXPECT_EQ("received TWKWrite - currently not supported - for Key 42\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1u, m_Com.printed().size());
}

// The notifier's thread reads the port while the delivery thread changes it.
TEST_F(TWKNotifierTest, UsbKeyRacesPortChanges)
{
    start();
    {
        MutexGuard guard(m_App->getMutex());
        // Medium 6 makes key 1 read the USB device; otherwise the reader would not touch the data
        // that changes below.
        m_App->setActiveMedium(6, 0);
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            reply(1);
        }
    });
    for (uint16_t i = 0; i < 100; ++i) {
        insertUsb(i, "Stick" + std::to_string(i));
        UsbDeviceAttributes device;
        device.data().deviceType = 3;
        device.data().portIndex = 0;
        // The handle matches the insertion just before, so each pass adds and removes one device
        // while the reader runs.
        device.data().handle = i;
        QrnEventPtr event(new qrn::communication::event::QrnTemplateEvent<UsbDeviceAttributes>(
            app::CommHandler::EV_USB_REMOVED, device));
        m_App->getCommHandler().receiveEvent(event);
    }
    // Must come before the join, as the reader loops until it sees this flag.
    done = true;
    reader.join();
}

// The notifier's thread reads the play mode while the HMI side changes the
// active medium and its mode.
TEST_F(TWKNotifierTest, PlayModeKeyRacesMediumChanges)
{
    start();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            reply(6);
            ++reads;
        }
    });
    // Waits for the first finished read, so that the changes cannot all be over before the reader
    // has started.
    while (reads == 0) {
        std::this_thread::yield();
    }
    for (int32_t i = 0; i < 2000; ++i) {
        // The guard lasts one pass: medium and mode change as one step, and the reader can get the
        // mutex between passes. The state is fetched after the switch, so the mode lands on the
        // new medium; pass 23 sets medium 3 and mode 3.
        MutexGuard guard(m_App->getMutex());
        m_App->setActiveMedium(i % 2 == 0 ? 6 : 3, 0);
        m_App->getActiveMediumState()->m_PlayMode = i % 20;
    }
    done = true;
    reader.join();
}

}}}}

