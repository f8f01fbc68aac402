// Device information with the GPIO server and the persistence master as real
// processes (their stand-ins): codes from the GPIO lines, HWINFO through the
// persistence client, the final and retried failures, and the bounded read
// when both peers stay silent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/deviceconfig/common/HardwarePersistenceReader.h"
#include "platform/deviceconfig/core/DeviceInfo.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

using halden2::deviceconfig::common::HardwarePersistenceReader;
using halden2::deviceconfig::core::DeviceInfo;

namespace {

// The longest wait for a single line of a child's output, not for the whole start.
const int c_WaitMs = 20000;
const std::string c_Bin = QRN_BINARY_DIR "/bin/";

// Gives a test its own root directory and starts the peers it asks for there. A peer that is not
// started is simply absent, which some tests use as their failure case.
class Peers {
public:
    // The variables are set in the test process itself, because the clients under test run in it;
    // the children get the root through env(). So a Peers object has to exist before any
    // DeviceInfo is made.
    Peers()
    {
        ::unsetenv("QRN_IPC_DIR");
        ::setenv("QRN_ROOT", m_Root.path().c_str(), 1);
    }

    void gpio(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {c_Bin + "qrn-gpio", "--verbose"};
        argv.insert(argv.end(), args.begin(), args.end());
        m_Gpio.reset(new ChildProcess(argv, {env()}, m_Root.path() + "/gpio.log"));
        // Waiting for the ready line keeps DeviceInfo from asking too early. It also consumes the
        // output up to that line, so gpioRequests() starts with the first request. A failed
        // assertion leaves only this function, not the calling test.
        ASSERT_TRUE(waitForPrefix(*m_Gpio, "qrn-gpio: ready"));
    }

    // With `hwinfo` the record is stored before the master starts.
    void master(const std::vector<std::string>& args, const std::string& hwinfo = "")
    {
        std::vector<std::string> argv = {c_Bin + "qrn-persmaster", "--db", m_Root.path() + "/records.sqlite"};
        if (!hwinfo.empty()) {
            // The stream is a temporary, destroyed at the end of this statement, so the file is
            // written and closed before the master is started with it.
            std::ofstream(m_Root.path() + "/hwinfo.bin", std::ios::binary) << hwinfo;
            argv.push_back("--preload");
            argv.push_back("0x80000001:4=" + m_Root.path() + "/hwinfo.bin");
        }
        argv.insert(argv.end(), args.begin(), args.end());
        m_Master.reset(new ChildProcess(argv, {env()}, m_Root.path() + "/master.log"));
        ASSERT_TRUE(waitForPrefix(*m_Master, "qrn-persmaster: ready"));
    }

    // The lines the GPIO server was asked for.
    std::vector<std::string> gpioRequests()
    {
        std::vector<std::string> lines;
        // Ends once no line has come for 300 ms. The lines are consumed, so a second call would
        // return only later requests.
        for (std::string line; m_Gpio->readLine(line, 300);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string env() const { return "QRN_ROOT=" + m_Root.path(); }
    // Skips other lines until one starts with the prefix. The time limit applies anew to each
    // line, so a child that keeps printing can hold this longer than c_WaitMs.
    static bool waitForPrefix(ChildProcess& child, const std::string& prefix)
    {
        for (std::string line; child.readLine(line, c_WaitMs);) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    }

    // Declared first and so destroyed last, after both ChildProcess objects whose logs and
    // database lie in this directory.
    TempDir m_Root;
    std::unique_ptr<ChildProcess> m_Gpio;
    std::unique_ptr<ChildProcess> m_Master;
};

// Keeps the order of the records and drops those of other log modules, so a test can compare the
// exact sequence of messages.
std::vector<std::string> texts(const CapturingLogBackEnd& capture)
{
    std::vector<std::string> out;
    for (const auto& r : capture.recordsOf("qrn.halden2.deviceconfig")) {
        out.push_back(r.text);
    }
    return out;
}

}

// The intended unit: the stand-in's default lines give variant 0x0A and
// revision code 3; HWINFO selects the row with coding bytes 4 and 1.
TEST(DeviceInfo, DefaultUnitWithItsHardwareRecord)
{
    Peers peers;
    peers.gpio({});
    // The record is little-endian: 00 00 08 01 is the value 0x01080000. The explicit length is
    // needed because the text begins with zero bytes.
    peers.master({}, std::string("\x00\x00\x08\x01", 4));
    HardwarePersistenceReader reader;
    // The first argument says whether the codes are given, and the last whether to load in a
    // separate thread. With both false the constructor reads the GPIO lines and the record itself,
    // so the results can be checked right after it.
    DeviceInfo info(false, 0, 0, &reader, false);
    EXPECT_TRUE(info.isConfigured());
    EXPECT_TRUE(info.isHardwareInfoApplied());
    EXPECT_EQ(1u, info.getReadCount());
    EXPECT_EQ(0x0A, info.getVariantCode());
    // Revision code 3 from the GPIO lines counts as revision 4.
    EXPECT_EQ(4, info.getRevision());
    EXPECT_EQ(1011u, info.getVariantId());
    EXPECT_EQ("Media Plus", info.getVariantName());
    // Disc drive (coding 12 = 0) and the second card slot (coding 11 < 2).
    EXPECT_EQ(0u, info.getCoding12());
    EXPECT_LT(info.getCoding11(), 2);
    EXPECT_EQ((std::vector<std::string>{"qrn-gpio: read line 0", "qrn-gpio: read line 1", "qrn-gpio: read line 2"}),
              peers.gpioRequests());
}

TEST(DeviceInfo, GpioCodesTable)
{
    const struct { const char* line0; const char* line1; const char* line2; uint8_t variant; bool line2Read; } cases[] = {
        {"0", "0", "1", 0x00, false}, {"3", "0x0B", "0", 0x0A, true}, {"0", "0x20", "1", 0x21, true},
        {"7", "0x131", "0x100", 0x30, true},
    };
    for (const auto& c : cases) {
        Peers peers;
        peers.gpio({"--line0", c.line0, "--line1", c.line1, "--line2", c.line2});
        // Without a reader there is no record to wait for, so the hardware info counts as applied.
        DeviceInfo info(false, 0, 0, nullptr, false);
        EXPECT_EQ(c.variant, info.getVariantCode()) << c.line1;
        EXPECT_TRUE(info.isConfigured());
        EXPECT_TRUE(info.isHardwareInfoApplied());
        EXPECT_EQ(c.line2Read ? 3u : 2u, peers.gpioRequests().size()) << c.line1;
    }
}

TEST(DeviceInfo, FinalStatusReadsOnceAndNoGpioServerLeavesTheCodesUnset)
{
    ScopedLogCapture capture(common::logging::LogConfig::parse("3"));
    Peers peers;
    // The master runs but holds no record, so the read is answered with a failure at once instead
    // of timing out.
    peers.master({});
    HardwarePersistenceReader reader;
    DeviceInfo info(false, 0, 0, &reader, false);
    EXPECT_TRUE(info.isConfigured());
    EXPECT_FALSE(info.isHardwareInfoApplied());
    // This status is final, so a single read is made; configured then means that the attempt is
    // over, not that it succeeded.
    EXPECT_EQ(1u, info.getReadCount());
    EXPECT_EQ(0, info.getVariantCode());
    EXPECT_EQ(2u, info.getCoding12());
    // The order matters too: the GPIO lines are tried before the persistence read.
    EXPECT_EQ((std::vector<std::string>{"no GPIO server qrn.halden2.main.gpio, hardware codes unknown",
                                        "can't read HWINFO from persistence with status 5. Don't retry!"}),
              texts(capture.backEnd()));
}

TEST(DeviceInfo, ShortRecordIsRefusedAndGivenCodesNeedNoGpio)
{
    Peers peers;
    // Two bytes are too few for the 32-bit value, so the record is not applied although it exists.
    peers.master({}, std::string("\x01\x02", 2));
    HardwarePersistenceReader reader;
    DeviceInfo info(true, 0x0C, 1, &reader, false);
    EXPECT_TRUE(info.isConfigured());
    EXPECT_FALSE(info.isHardwareInfoApplied());
    // The id is known without the record because the rows for 0x0C agree on it.
    EXPECT_EQ(1200u, info.getVariantId());
    // Variant codes 12 to 20 count their revisions from 33.
    EXPECT_EQ(34, info.getRevision());

    // In its own thread the load ends later; the flags tell when.
    DeviceInfo threaded(true, 0x05, 1, &reader, true);
    // Waits at most 200 times 10 ms, about 2 seconds. The other results are read only after
    // isConfigured() has turned true.
    for (int i = 0; i < 200 && !threaded.isConfigured(); ++i) {
        common::system::Thread::sleep(10);
    }
    EXPECT_TRUE(threaded.isConfigured());
    EXPECT_FALSE(threaded.isHardwareInfoApplied());
    EXPECT_EQ(1050u, threaded.getVariantId());
}

// Silent peers: every GPIO call and persistence read times out, and the
// whole read still ends within its budget.
TEST(DeviceInfo, SilentPeersGiveTheBoundedFailurePath)
{
    Peers peers;
    peers.gpio({"--silent"});
    // The record is there but never delivered, so the failure below comes from the silence and not
    // from missing data.
    peers.master({"--silent"}, std::string("\x00\x00\x08\x01", 4));
    HardwarePersistenceReader reader;
    // Taken before the object is made, since the constructor does the blocking read.
    auto start = std::chrono::steady_clock::now();
    DeviceInfo info(false, 0, 0, &reader, false);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(ms, DeviceInfo::READ_BUDGET_MS + 1000);
    // The lower bound shows that the persistence read is retried until the budget is nearly used
    // up, rather than given up after the first timeout.
    EXPECT_GE(ms, DeviceInfo::READ_BUDGET_MS - 500);
    EXPECT_TRUE(info.isConfigured());
    EXPECT_FALSE(info.isHardwareInfoApplied());
    EXPECT_EQ(0, info.getVariantCode());
    EXPECT_GE(info.getReadCount(), 2u);
    EXPECT_EQ(std::vector<std::string>({"qrn-gpio: read line 0 (not answered)"}), peers.gpioRequests());
}

// The process-wide instance: whichever form comes first makes it.
TEST(DeviceInfo, FirstGetInstanceFormWins)
{
    // No peer is started; the object only provides a fresh root, and the given codes 5 and 3 need
    // neither server.
    Peers peers;
    // The instance lives as long as the process, so this test relies on no earlier getInstance()
    // call there; the other tests in this file construct their own objects.
    DeviceInfo& given = DeviceInfo::getInstance(5, 3);
    EXPECT_TRUE(given.isHardwareInfoApplied());
    EXPECT_EQ(5, given.getVariantCode());
    EXPECT_EQ(&given, &DeviceInfo::getInstance(false));
    EXPECT_EQ(&given, &DeviceInfo::getInstance());
    // The form that would read the GPIO lines still returns the data decoded from code 5, so
    // nothing is loaded again.
    EXPECT_EQ(1050u, DeviceInfo::getInstance(false).getVariantId());
}

}}
