// The system-event handler on task doubles and a recording client: mounts
// and their refusals, USB insertions and removals with the port records,
// the external media control's answers, the events handed on to the
// diagnosis and speech handlers, and events that do not read whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

#include "app/media/app/CommHandler.h"
#include "app/media/app/DiagHandler.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/SpeechHandler.h"
#include "app/media/usb/UsbDeviceAttributes.h"
#include "common/utils/MD5.h"
#include "communication/carcom/diagnosis/interfaces/DiagnosisEvents.h"
#include "communication/event/QrnTemplateEvent.h"
#include "tests/app/media/app/AppFixture.h"
#include "tests/support/TempDirs.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
using Strings = std::vector<std::string>;
using qrn::common::system::MutexGuard;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;
using qrn::communication::event::QrnTemplateEvent;
using qrn::service::usb::api::UsbDeviceAttributes;

namespace {

// The flags word followed by the mount paths, as the volume events carry them.
typedef QrnTemplateEvent<uint32_t, std::vector<std::string>> VolumeEvent;

// Arguments for usb(), with defaults so that a test names only what it needs. In these tests type
// 1 ends up as an Apple device, 3 as a disk and 4 as a Zune. Port 0 is device 6 with the task
// "usb1", port 1 is device 7 with "usb2".
struct Usb {
    Usb(uint32_t type_, uint8_t port_, uint16_t number_, std::string text1_ = "", std::string text2_ = "",
        std::string text3_ = "", std::string text4_ = "", uint8_t classByte_ = 0, uint16_t version_ = 0,
        uint32_t speed_ = 0)
        : type(type_), port(port_), number(number_), text1(text1_), text2(text2_), text3(text3_), text4(text4_),
          classByte(classByte_), version(version_), speed(speed_)
    {
    }
    uint32_t type;
    uint8_t port;
    uint16_t number;
    // These become identity1, name, identity3 and mountPath, in that order; the first three make
    // up the port's identifier.
    std::string text1, text2, text3, text4;
    uint8_t classByte;
    uint16_t version;
    uint32_t speed;
};

class CommHandlerTest : public AppFixture {
protected:
    // Mount folders in a temporary tree (mount paths are checked on the
    // file system): media/{sd1,sd1p2,sd2,usb1,usb2,..sd1}, fs/{zune,z}, a
    // link media/card -> sd1, a link all -> "/" and a FIFO media/pipe.
    void SetUp() override
    {
        AppFixture::SetUp();
        char real[PATH_MAX];
        // The handler passes on real paths, so the expected ones must start from a resolved root;
        // the temporary folder may itself lie behind a link.
        ASSERT_NE(nullptr, ::realpath(m_Dir.path().c_str(), real));
        m_Root = real;
        // mkdir() creates one level at a time, so each parent stands before its children.
        for (const char* folder : {"/media", "/media/sd1", "/media/sd1p2", "/media/sd2", "/media/usb1",
                                   "/media/usb2", "/media/..sd1", "/fs", "/fs/zune", "/fs/z"}) {
            ASSERT_EQ(0, ::mkdir(at(folder).c_str(), 0755)) << folder;
        }
        // The target is relative and resolves inside /media, so the link leads to /media/sd1.
        ASSERT_EQ(0, ::symlink("sd1", at("/media/card").c_str()));
        ASSERT_EQ(0, ::symlink("/", at("/all").c_str()));
        ASSERT_EQ(0, ::mkfifo(at("/media/pipe").c_str(), 0644));
    }
    std::string at(const std::string& path) const { return m_Root + path; }

    // Builds the application, lets its start traffic run and then clears it, so a test counts only
    // what it caused itself. `missing` names tasks that are not created. It must run before
    // anything is delivered, because m_Comm is null until then.
    void start(const std::set<std::string>& missing = {})
    {
        makeTasks(missing);
        makeApp();
        pump();
        for (auto& task : m_Tasks) {
            task.second->clearCommands();
        }
        m_Com.clear();
        m_Comm = &m_App->getCommHandler();
    }

    // Calls the handler directly on the caller's thread. Tests read the client's answers right
    // after it without pumping.
    void deliver(QrnEventPtr event) { m_Comm->receiveEvent(event); }

    // The low byte of `flags` names the kind of device and the next byte its index: 0x0001 is sd1,
    // 0x0101 sd2, 0x0003 usb1 and 0x0103 usb2. Bit 16 marks the mount read-only, so 0x10001 is a
    // read-only sd1.
    void volume(uint32_t id, uint32_t flags, const Strings& paths = {})
    {
        deliver(QrnEventPtr(new VolumeEvent(id, flags, paths)));
    }

    void usb(uint32_t id, const Usb& u)
    {
        UsbDeviceAttributes device;
        auto& d = device.data();
        d.deviceType = u.type;
        d.portIndex = u.port;
        d.handle = u.number;
        d.identity1 = u.text1;
        d.name = u.text2;
        d.identity3 = u.text3;
        d.mountPath = u.text4;
        d.deviceClass = u.classByte;
        d.version = u.version;
        d.speed = u.speed;
        deliver(QrnEventPtr(new QrnTemplateEvent<UsbDeviceAttributes>(id, device)));
    }

    // The commands of `device` with the given id, printed, once `count` came.
    Strings commandsOf(const std::string& device, int32_t id, size_t count)
    {
        // Waits for at least `count` commands. If the wait runs out, the list is simply shorter,
        // so callers must check its size or content.
        pumpUntil([&] { return filtered(device, id).size() >= count; }, 10000);
        return filtered(device, id);
    }
    // Looks at what has arrived so far without waiting, and leaves the commands in place, so
    // results add up over a test.
    Strings filtered(const std::string& device, int32_t id)
    {
        Strings out;
        for (const auto& command : task(device).commands()) {
            if (command.id() == id) {
                out.push_back(tools::CommandPrinter::print(command.bytes.data(), command.bytes.size()));
            }
        }
        return out;
    }

    // A command as the tasks print it, built by `write`.
    template <class F>
    static std::string command(F write)
    {
        // Expected commands go through the same printer as the received ones, so a comparison
        // covers the command's content and not its formatting.
        ipc::RpcBuffer buffer(2048);
        write(buffer);
        return tools::CommandPrinter::print(buffer.getData(), buffer.getSize());
    }
    // Command 9 carries the flags, the number of paths and then each path. With no paths it still
    // has its count, 0.
    static std::string mount(uint32_t flags, const Strings& paths)
    {
        return command([&](ipc::RpcBuffer& b) {
            b.storeInt(9);
            b.storeInt(static_cast<int32_t>(flags));
            b.storeInt(static_cast<int32_t>(paths.size()));
            for (const auto& path : paths) {
                b.storeString(path);
            }
        });
    }
    static std::string eject()
    {
        return command([](ipc::RpcBuffer& b) {
            b.storeInt(1);
            b.storeInt(0);
        });
    }

    // Refers to the handler inside m_App and must not be used once that is gone.
    CommHandler* m_Comm = nullptr;
    qrn::test::TempDir m_Dir;
    std::string m_Root;
};

}

TEST_F(CommHandlerTest, StartRegistersAndSendsTheThreeStartEvents)
{
    // Does not use start(), which would clear the very events checked here.
    makeTasks();
    makeApp();
    const Strings sent = m_Com.printed();
    // Must stop the test when fewer than three events came, because begin() + 3 would then run
    // past the end.
    ASSERT_LE(3u, sent.size());
    EXPECT_EQ((Strings{"0x06001000", "0x09380000", "0x09200066"}), Strings(sent.begin(), sent.begin() + 3));
    EXPECT_EQ(35u, CommHandler::eventIds().size());
}

TEST_F(CommHandlerTest, MountAddSendsThePathsAndRefusesUnsafeOnes)
{
    start();
    // Five levels of 250-character folders: a real path too long for the
    // command.
    std::string longPath = m_Root;
    // Each name stays under the usual 255-character limit for one name, and the whole path, 5 *
    // 251 = 1255 characters more than the root, stays under PATH_MAX. The file system therefore
    // accepts it, and its length alone is what gets it refused.
    for (int i = 0; i < 5; ++i) {
        longPath += "/" + std::string(250, 'a');
        ASSERT_EQ(0, ::mkdir(longPath.c_str(), 0755));
    }
    const std::string sd1 = at("/media/sd1");
    // A refusal is not silence: the task still gets its mount command, but without paths. One
    // refused path empties the whole list, as {sd1, "/a/.."} shows. Relative paths and those that
    // step up with ".." are refused even where the target exists, while doubled slashes, "." and a
    // trailing slash are cleaned away.
    struct Case {
        Strings paths;
        std::string expected;
    } cases[] = {
        {{sd1}, mount(0x10001, {sd1})},
        {{sd1, at("/media/sd1p2")}, mount(0x10001, {sd1, at("/media/sd1p2")})},
        {{}, mount(0x10001, {})},
        {{"../x"}, mount(0x10001, {})},
        {{"media/sd1"}, mount(0x10001, {})},
        {{at("/media/../fs/zune")}, mount(0x10001, {})},
        {{sd1, "/a/.."}, mount(0x10001, {})},
        {{"/"}, mount(0x10001, {})},
        {{"/" + m_Root + "//media//./sd1/"}, mount(0x10001, {sd1})},
        {{longPath}, mount(0x10001, {})},
        // A name that only begins with two dots is a name.
        {{at("/media/..sd1")}, mount(0x10001, {at("/media/..sd1")})},
        // The task gets the real path: a link to a folder goes on as that
        // folder; one whose real path is the whole file system is refused
        // like "/"; so are a FIFO and a missing folder.
        {{at("/media/card")}, mount(0x10001, {sd1})},
        {{"/proc/self/root"}, mount(0x10001, {})},
        {{at("/all")}, mount(0x10001, {})},
        {{at("/all/") + m_Root.substr(1) + "/media/sd1"}, mount(0x10001, {sd1})},
        {{at("/media/pipe")}, mount(0x10001, {})},
        {{at("/media/missing")}, mount(0x10001, {})},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        volume(CommHandler::EV_VM_ADD, 0x10001, c.paths);
        // Commands are not cleared between the cases, so after the n-th delivery exactly n mounts
        // must be there and the newest one belongs to this case.
        const Strings got = commandsOf("sd1", 9, ++n);
        ASSERT_EQ(n, got.size());
        EXPECT_EQ(c.expected, got.back());
        MutexGuard guard(m_App->getMutex());
        // Read-only comes from the flags, so it is set even when the paths were refused.
        EXPECT_TRUE(m_Comm->isReadOnly(3));
    }
    // The log line is written once per delivery, for refused paths as well.
    EXPECT_EQ(n, countLines("VM -> Add Card1 (fl=$10001)"));
}

TEST_F(CommHandlerTest, MountRemovedEjectsTheCardAndClearsReadOnly)
{
    start();
    // The second add event is handled like the first.
    volume(CommHandler::EV_VM_ADD2, 0x10001, {at("/media/sd1")});
    EXPECT_EQ(Strings{mount(0x10001, {at("/media/sd1")})}, commandsOf("sd1", 9, 1));
    {
        MutexGuard guard(m_App->getMutex());
        EXPECT_TRUE(m_Comm->isReadOnly(3));
        EXPECT_FALSE(m_Comm->isReadOnly(4));
        // Device 1 counts as read-only although nothing was mounted there.
        EXPECT_TRUE(m_Comm->isReadOnly(1));
    }
    // The removal carries no path; the flags alone pick the card. Bit 16 is still set in them, yet
    // the card must end up writable.
    volume(CommHandler::EV_VM_REMOVED, 0x10001);
    EXPECT_EQ(Strings{eject()}, commandsOf("sd1", 1, 1));
    EXPECT_EQ(1u, countLines("VM -> Removed Card1"));
    EXPECT_EQ(1u, countLines("  (eject SD)"));
    MutexGuard guard(m_App->getMutex());
    EXPECT_FALSE(m_Comm->isReadOnly(3));
    // Card 2 is its own slot; read-only follows bit 16 alone.
    volume(CommHandler::EV_VM_ADD, 0x0101, {at("/media/sd2")});
    // 0x0101 lacks bit 16, so card 2 stays writable after its mount.
    EXPECT_FALSE(m_Comm->isReadOnly(4));
}

TEST_F(CommHandlerTest, MountOnAPortHeldByAnAppleDeviceSendsNothing)
{
    start();
    usb(CommHandler::EV_USB_INSERTED, {1, 0, 77, "serial", "iPod", "x", ""});
    // Waits for the insertion to reach the task, so the Apple device holds the port before the
    // mount is tried.
    EXPECT_EQ(1u, commandsOf("usb1", 17, 1).size());
    volume(CommHandler::EV_VM_ADD, 0x0003, {at("/media/usb1")});
    volume(CommHandler::EV_VM_REMOVED, 0x0003);
    // The mount and the unmount of the same slot on the other port go through.
    volume(CommHandler::EV_VM_ADD, 0x0103, {at("/media/usb2")});
    EXPECT_EQ(Strings{mount(0x0103, {at("/media/usb2")})}, commandsOf("usb2", 9, 1));
    // filtered() does not wait. The check stands after the wait for usb2, whose mount was
    // delivered later than both events for usb1.
    EXPECT_TRUE(filtered("usb1", 9).empty());
    EXPECT_TRUE(filtered("usb1", 1).empty());
    MutexGuard guard(m_App->getMutex());
    EXPECT_EQ(CommHandler::udc_Apple, m_Comm->getUsbPort(6)->m_Kind);
    // No insertion was sent for this port: the mount alone turned its record into a disk.
    EXPECT_EQ(CommHandler::udc_Disk, m_Comm->getUsbPort(7)->m_Kind);
}

TEST_F(CommHandlerTest, InsertionsTellTheTaskAndFillThePortRecord)
{
    start();
    usb(CommHandler::EV_USB_INSERTED, {4, 0, 12, "t1", "Zune HD", "t3", at("/fs/zune"), 0xab, 0x0210, 2});
    // A Zune is announced with kind 2, its name and its mount path, although the event's own type
    // is 4. An Apple device gets kind 1, its name and its device number instead of a path.
    EXPECT_EQ(Strings{command([&](ipc::RpcBuffer& b) {
                  b.storeInt(17);
                  b.storeInt(2);
                  b.storeString("Zune HD");
                  b.storeString(at("/fs/zune"));
              })},
              commandsOf("usb1", 17, 1));
    // 513 does not fit into one byte, so it would show a device number cut to 8 bits. Speed 7 has
    // no name and must come out as "unknown".
    usb(CommHandler::EV_USB_INSERTED, {1, 1, 513, "", "iPhone", "", "", 0, 0, 7});
    EXPECT_EQ(Strings{command([](ipc::RpcBuffer& b) {
                  b.storeInt(17);
                  b.storeInt(1);
                  b.storeString("iPhone");
                  b.storeInt(513);
              })},
              commandsOf("usb2", 17, 1));
    MutexGuard guard(m_App->getMutex());
    const CommHandler::UsbPortInfo* zune = m_Comm->getUsbPort(6);
    EXPECT_EQ(CommHandler::udc_Zune, zune->m_Kind);
    EXPECT_EQ("Zune HD", zune->m_Name);
    EXPECT_EQ(12, zune->m_DeviceNumber);
    EXPECT_EQ("ab", zune->m_Class);
    // The high byte is the part before the dot and the low byte the part after it, both in
    // decimal: 0x0210 gives 2 and 16.
    EXPECT_EQ("2.16", zune->m_Version);
    EXPECT_EQ("high", zune->m_Speed);
    // The identifier is the MD5 of the three texts in event order; the mount path does not go into
    // it.
    EXPECT_EQ(qrn::common::utils::MD5::hexDigest("t1Zune HDt3"), zune->m_Identifier);
    const CommHandler::UsbPortInfo* apple = m_Comm->getUsbPort(7);
    EXPECT_EQ("00", apple->m_Class);
    EXPECT_EQ("0.0", apple->m_Version);
    EXPECT_EQ("unknown", apple->m_Speed);
    EXPECT_EQ(qrn::common::utils::MD5::hexDigest("iPhone"), apple->m_Identifier);
    // Device 5 is not a USB port, so it has no record.
    EXPECT_EQ(nullptr, m_Comm->getUsbPort(5));
    EXPECT_EQ(1u, countLines("USB -> zune added on USB1"));
    EXPECT_EQ(1u, countLines("USB_DEVICE type 1 inserted at USB2"));
}

// A Zune whose mount path leads to the whole file system is a failed mount:
// the task learns of no path.
TEST_F(CommHandlerTest, AZuneWhosePathIsTheWholeFileSystemIsAFailedMount)
{
    start();
    usb(CommHandler::EV_USB_INSERTED, {4, 0, 12, "t1", "Zune HD", "t3", "/proc/self/root"});
    // The task gets an ordinary mount command with flags 0 and no path in place of the insertion
    // command 17.
    EXPECT_EQ(Strings{mount(0, {})}, commandsOf("usb1", 9, 1));
    EXPECT_TRUE(filtered("usb1", 17).empty());
    EXPECT_EQ(1u, countLines("USB -> zune on USB1: mount path refused"));
}

TEST_F(CommHandlerTest, TheIdentityJoinsTheThreeTextsWithoutSeparator)
{
    start();
    usb(CommHandler::EV_USB_INSERTED, {3, 0, 1, "", "", ""});
    // "ab" + "c" + "z" and "a" + "bc" + "z" further down both join to "abcz", so two devices with
    // different texts can share an identifier.
    usb(CommHandler::EV_USB_INSERTED, {3, 1, 2, "ab", "c", "z"});
    std::string first;
    {
        MutexGuard guard(m_App->getMutex());
        EXPECT_EQ("D41D8CD98F00B204E9800998ECF8427E", m_Comm->getUsbPort(6)->m_Identifier);
        first = m_Comm->getUsbPort(7)->m_Identifier;
    }
    // Frees the port, so the next insertion fills a fresh record.
    usb(CommHandler::EV_USB_REMOVED, {3, 1, 2});
    usb(CommHandler::EV_USB_INSERTED, {3, 1, 3, "a", "bc", "z"});
    MutexGuard guard(m_App->getMutex());
    EXPECT_EQ(first, m_Comm->getUsbPort(7)->m_Identifier);
    // The number 3 shows that the record comes from the second insertion; without this check, an
    // old record left in place would pass the comparison as well.
    EXPECT_EQ(3, m_Comm->getUsbPort(7)->m_DeviceNumber);
    EXPECT_EQ(32u, first.size());
}

TEST_F(CommHandlerTest, ARemovalWithAnotherDeviceNumberLeavesThePort)
{
    start();
    usb(CommHandler::EV_USB_INSERTED, {3, 1, 40, "s", "Stick", "v"});
    // Only the device number differs from the insertion. Such a late removal must not throw out
    // the device that now holds the port.
    usb(CommHandler::EV_USB_REMOVED, {3, 1, 41});
    {
        MutexGuard guard(m_App->getMutex());
        EXPECT_EQ(CommHandler::udc_Disk, m_Comm->getUsbPort(7)->m_Kind);
        EXPECT_EQ(40, m_Comm->getUsbPort(7)->m_DeviceNumber);
        EXPECT_EQ("Stick", m_Comm->getUsbPort(7)->m_Name);
    }
    // The matching removal ejects the disk and frees the port.
    usb(CommHandler::EV_USB_REMOVED, {3, 1, 40});
    EXPECT_EQ(Strings{eject()}, commandsOf("usb2", 1, 1));
    MutexGuard guard(m_App->getMutex());
    EXPECT_EQ(CommHandler::udc_None, m_Comm->getUsbPort(7)->m_Kind);
}

TEST_F(CommHandlerTest, ApplicationEjectOfAnMtpDeviceGoesToItsTask)
{
    start();
    usb(CommHandler::EV_USB_INSERTED, {4, 0, 5, "", "Zune", "", at("/fs/z")});
    {
        // The eject is called with the application mutex held. The scope releases it before
        // commandsOf() starts to pump.
        MutexGuard guard(m_App->getMutex());
        m_App->ejectUsbDevice(6, 1);
    }
    EXPECT_EQ(Strings{eject()}, commandsOf("usb1", 1, 1));
    MutexGuard guard(m_App->getMutex());
    // The port is free at once, without a removal event from the system.
    EXPECT_EQ(CommHandler::udc_None, m_Comm->getUsbPort(6)->m_Kind);
}

TEST_F(CommHandlerTest, MediaControlAnswers)
{
    start();
    {
        MutexGuard guard(m_App->getMutex());
        // The hardware information the last-state memory applied at start
        // (no GPIO server here) has no disc; this unit has one.
        m_App->getMediaBase().setDeviceSuppressed(1, false);
        // Together with the next loop this leaves devices 1 and 6 as the ones not coded off.
        for (int32_t id : {2, 3, 4, 5, 8}) {
            m_App->getMediaBase().setDeviceCodedOff(id, true);
        }
        for (int32_t id : {6, 7}) {
            m_App->getMediaBase().setDeviceCodedOff(id, id == 7);
        }
        MediumState& usb = *m_App->getMediumState(6, 0);
        usb.setMediumType(6, true);
        usb.m_EntryId = 0x29;
        usb.m_Position = 65;
        usb.m_TrackLength = 200;
        usb.m_PlayMode = 3;
        m_App->setActiveMedium(6, 0);
    }
    // Each answer has the id of its request plus 0x1000, so 0x06002002 is answered by 0x06003002.
    for (uint32_t request : {0x06002006u, 0x06002001u, 0x06002002u, 0x06002003u, 0x06002009u}) {
        deliver(QrnEventPtr(new QrnEvent(request)));
    }
    // Answers come in the order of the requests. Position 65, play mode 3 and track length 200 are
    // the values set on the medium above.
    EXPECT_EQ((Strings{"0x06003006 66 64 64", "0x06003001 11", "0x06003002 65", "0x06003003 3", "0x06003009 200"}),
              m_Com.printed());
    EXPECT_EQ(1u, countLines("Comm -> Get Sources"));
    EXPECT_EQ(1u, countLines("Comm -> Get Total Time"));
}

TEST_F(CommHandlerTest, WithoutAnActiveMediumEveryNumberIsZero)
{
    start();
    for (uint32_t request : {0x06002001u, 0x06002002u, 0x06002003u, 0x06002009u, 0x0600200Au}) {
        deliver(QrnEventPtr(new QrnEvent(request)));
    }
    // A request is answered even when there is nothing to report, so the asking side is not left
    // waiting.
    EXPECT_EQ((Strings{"0x06003001 0", "0x06003002 0", "0x06003003 0", "0x06003009 0", "0x0600300a 0"}),
              m_Com.printed());
}

TEST_F(CommHandlerTest, CapabilityWordFollowsTheMediumPredicates)
{
    start();
    {
        MutexGuard guard(m_App->getMutex());
        MediumState& usb = *m_App->getMediumState(6, 0);
        usb.setMediumType(7, true);
        usb.m_Name = "Stick";
        usb.m_Modes = 1;
        m_App->setActiveMedium(6, 0);
    }
    deliver(QrnEventPtr(new QrnEvent(0x0600200A)));
    uint32_t expected = 0;
    {
        MutexGuard guard(m_App->getMutex());
        const MediumState& usb = *m_App->getMediumState(6, 0);
        // These three bits, together 0x1a0, are expected for this medium without asking a
        // predicate. The others follow the same predicates on the same medium, so the expected
        // word moves with their results. Some predicates set two bits at once, such as 0x009 and
        // 0x1800.
        expected = 0x080 | 0x100 | 0x020;
        expected |= usb.featureAvailable1() ? 0x002 : 0;
        expected |= usb.getHmiSubType() != 0 ? 0x009 : 0;
        expected |= usb.isFileMediumType() ? 0x400 : 0;
        expected |= usb.featureAvailable2() ? 0x040 : 0;
        expected |= usb.featureAvailable4() ? 0x1800 : 0;
        expected |= usb.featureAvailable8() ? 0x010 : 0;
        expected |= usb.getHmiSubType2() != 0 ? 0x004 : 0;
    }
    // The word is printed as a signed number, so the expected value is cast the same way.
    EXPECT_EQ(Strings{"0x0600300a " + std::to_string(static_cast<int32_t>(expected))}, m_Com.printed());
}

TEST_F(CommHandlerTest, GetCodecAsksTheActiveDevice)
{
    // Device 5 is active for the second request, but its task "bt" is not there, so the answer is
    // the same as without any active medium.
    start({"bt"});
    deliver(QrnEventPtr(new QrnEvent(0x0600200C)));
    {
        MutexGuard guard(m_App->getMutex());
        m_App->setActiveMedium(5, 0);
    }
    deliver(QrnEventPtr(new QrnEvent(0x0600200C)));
    ipc::RpcBuffer reply(16);
    reply.storeInt(128000);
    reply.storeInt(44100);
    reply.storeInt(2);
    // Three numbers without a text: the numbers are used and the codec name falls back to "NULL".
    task("usb1").answer(111, reply);
    {
        MutexGuard guard(m_App->getMutex());
        m_App->setActiveMedium(6, 1);
    }
    deliver(QrnEventPtr(new QrnEvent(0x0600200C)));
    // Appended to the same buffer, so the fourth request gets the three numbers and the name.
    reply.storeString("MP3");
    task("usb1").answer(111, reply);
    deliver(QrnEventPtr(new QrnEvent(0x0600200C)));
    const auto& events = m_Com.events();
    ASSERT_EQ(4u, events.size());
    typedef QrnTemplateEvent<int32_t, int32_t, int32_t, std::string> Codec;
    const char* texts[] = {"NULL", "NULL", "NULL", "MP3"};
    for (size_t i = 0; i < 4; ++i) {
        // The cast succeeds only for exactly these field types, so it also checks the layout of
        // the answer.
        auto* codec = dynamic_cast<const Codec*>(events[i].get());
        ASSERT_NE(nullptr, codec);
        EXPECT_EQ(0x0600300Cu, codec->getEventId());
        EXPECT_EQ(i < 2 ? 0 : 128000, codec->getData1()) << i;
        EXPECT_EQ(texts[i], codec->getData4());
    }
    // The 1 is the second argument of setActiveMedium() above. The wait is for both requests that
    // reached the task, but only the first is compared.
    EXPECT_EQ((Strings{command([](ipc::RpcBuffer& b) {
                  b.storeInt(111);
                  b.storeInt(1);
              })}),
              Strings(1, commandsOf("usb1", 111, 2).front()));
}

TEST_F(CommHandlerTest, DiagnosisAndSpeechEventsAreHandedOn)
{
    start();
    {
        // The unit has its disc (no GPIO server here to say so).
        MutexGuard guard(m_App->getMutex());
        m_App->getMediaBase().setDeviceSuppressed(1, false);
    }
    // The last state loaded at start may have reported the count already.
    const size_t mechaReports = countLines("  CAN <- Mecha OK");
    namespace diag = qrn::carcom::diagnosis::interfaces;
    diag::media::C_DiagRequest_MeasurementDataMedia measure;
    measure.setGroup(9);
    deliver(QrnEventPtr(new diag::MeasurementRequestEvent(CommHandler::EV_DIAG_MEASURE, measure)));
    deliver(QrnEventPtr(new QrnEvent(CommHandler::EV_DIAG_RESET)));
    // A diagnosis id carrying a record of another type is dropped.
    deliver(QrnEventPtr(new diag::AdaptionRequestEvent(CommHandler::EV_DIAG_CODING)));
    // The first two numbers, 1536 and 1, come back at the start of the answer, which lets the
    // asking side match it to its request.
    deliver(QrnEventPtr(new QrnTemplateEvent<int32_t, int32_t, uint32_t, uint32_t>(CommHandler::EV_SPEECH_DOWNLOAD,
                                                                                   1536, 1, 0, 50)));
    deliver(QrnEventPtr(new QrnTemplateEvent<int32_t, int32_t, std::vector<int64_t>>(
        CommHandler::EV_SPEECH_RESOLVE, 1536, 2, std::vector<int64_t>{1, 2, 3})));
    deliver(QrnEventPtr(new QrnEvent(CommHandler::EV_SPEECH_SEND_DEVICES)));
    deliver(QrnEventPtr(new QrnEvent(CommHandler::EV_SPEECH_RESET_DONE)));
    deliver(QrnEventPtr(new QrnEvent(0x0E040007)));
    // The measurement is answered, the reset reports the entry (sent only
    // when the Disc is there).
    EXPECT_EQ(1u, countLines("Diag -> Measure Req"));
    EXPECT_EQ(1u, countLines("Diag -> Reset"));
    // Compared with the count taken before the events, since the start may already have logged
    // this line.
    EXPECT_EQ(mechaReports + 1, countLines("  CAN <- Mecha OK"));
    const Strings sent = m_Com.printed();
    // The first 10 characters are "0x" and the eight digits of the event id; the rest of the line
    // is left open.
    EXPECT_EQ(1, std::count_if(sent.begin(), sent.end(),
                               [](const std::string& line) { return line.compare(0, 10, "0x080307c5") == 0; }));
    // No event of this id goes out, although the coding request is still logged.
    EXPECT_EQ(0, std::count_if(sent.begin(), sent.end(),
                               [](const std::string& line) { return line.compare(0, 10, "0x08030859") == 0; }));
    // Without a USB medium the speech requests are answered at once, empty.
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), "0x0e040004 1536 1 0 0 0"));
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), "0x0e040009 1536 2 0 0"));
    EXPECT_EQ((Strings{"start", "sendDevices", "announceAll"}), m_Calls.speech.calls());
    EXPECT_EQ(1u, countLines("Diag -> Coding Req"));
    EXPECT_EQ(1u, countLines("Speech -> FactoryReset done"));
    EXPECT_EQ(1u, countLines("CM -> ?"));
}

TEST_F(CommHandlerTest, FieldsThatDoNotReadWholeAreDropped)
{
    start();
    // `words` are the fields after the event id, and `taken` says whether an event must come out.
    // The system power event needs all seven of its words. The count 0x40000000 is chosen well:
    // times 8 bytes per id it is 2^33, which wraps to 0 in 32 bits, so a size check in 32 bits
    // would let it pass.
    struct Case {
        uint32_t id;
        std::vector<int32_t> words;
        bool taken;
    } cases[] = {
        {CommHandler::EV_VM_ADD, {0x10001, 0}, true},
        {CommHandler::EV_VM_ADD, {0x10001}, false},
        // A count of texts beyond the bytes.
        {CommHandler::EV_VM_ADD, {0x10001, 1000000}, false},
        {CommHandler::EV_SPEECH_DOWNLOAD, {1536, 1, 0}, false},
        {CommHandler::EV_SPEECH_RESOLVE, {1536, 1, 0x40000000}, false},
        {CommHandler::EV_SYSTEM_POWER, {1, 2, 3, 4, 5, 6, 7}, true},
        {CommHandler::EV_SYSTEM_POWER, {1, 2, 3, 4, 5, 6}, false},
        {0x06002001, {}, true},
        {0x12345678, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ipc::RpcBuffer buffer(64);
        // deserialize() reads the id itself, so it has to be the first word.
        buffer.storeInt(static_cast<int32_t>(c.id));
        for (int32_t word : c.words) {
            buffer.storeInt(word);
        }
        QrnEventPtr event = m_Comm->deserialize(buffer);
        // A null pointer is the refusal, both for fields cut short and for an id that is not
        // known.
        EXPECT_EQ(c.taken, event != nullptr);
        if (event) {
            EXPECT_EQ(c.id, event->getEventId());
        }
    }
}

// The delivery thread's system events against the main thread's device
// messages and another reader of the port records, all under the mutex.
TEST_F(CommHandlerTest, SystemEventsRaceDeviceMessagesAndPortReaders)
{
    start();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            // Locked anew on each turn so the other threads get in. The port pointer and its
            // strings may be used only while the guard lives.
            MutexGuard guard(m_App->getMutex());
            const CommHandler::UsbPortInfo* port = m_Comm->getActiveUsbPort();
            // Reads both strings' sizes while another thread rewrites the record; volatile keeps
            // the compiler from dropping the result.
            volatile size_t size = port ? port->m_Name.size() + port->m_Identifier.size() : 0;
            (void)size;
        }
    });
    std::thread delivery([&] {
        // Each turn ends with the removal of the same number, which frees the port for the next
        // stick. The type is a disk, since a mount on a port held by an Apple device would send
        // nothing.
        for (uint16_t i = 0; i < 40; ++i) {
            usb(CommHandler::EV_USB_INSERTED, {3, 0, i, "a", "Stick" + std::to_string(i), "c"});
            volume(CommHandler::EV_VM_ADD, 0x0003, {at("/media/usb1")});
            usb(CommHandler::EV_USB_REMOVED, {3, 0, i});
        }
    });
    for (int i = 0; i < 40; ++i) {
        task("usb1").post(common::Message{2, 0, 3, 0});
        {
            MutexGuard guard(m_App->getMutex());
            // Makes device 6 the active one, so the reader has a port record to look at.
            m_App->setActiveMedium(6, 0);
        }
        pump();
    }
    delivery.join();
    // Set only after the delivery thread has ended, so the reader runs against all of its events.
    // It must come before reader.join(), which would otherwise wait for ever.
    done = true;
    reader.join();
    // One mount per turn, so 40 turns must leave exactly 40 commands, none lost and none doubled.
    EXPECT_EQ(40u, commandsOf("usb1", 9, 40).size());
}

}}}}
