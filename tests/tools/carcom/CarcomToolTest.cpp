// qrn-carcom through the communication manager, driven by qrn-comtool: a
// write reaches the memory file and a read returns it after the leading
// byte, each answered on the request's id with data 3 = 16; a second
// instance finds the name taken and exits 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

namespace {

const int c_WaitMs = 20000;
const std::string c_Bin = QRN_BINARY_DIR "/bin/";

// A CarCom event's fields: present body of these bytes, data 2 = 16, data 3 = 0.
std::vector<std::string> request(const std::vector<int>& body)
{
    std::vector<std::string> fields = {std::string("char:") + '\1', "int:" + std::to_string(body.size())};
    for (int byte : body) {
        fields.push_back("int:" + std::to_string(byte));
    }
    fields.push_back("int:16");
    fields.push_back("int:0");
    return fields;
}

// Sends one request and returns the answer line (the request itself comes
// back first, as the tool subscribes its own id).
std::string exchange(const std::string& env, const std::string& root, const std::string& id,
                     const std::vector<int>& body)
{
    std::vector<std::string> argv = {c_Bin + "qrn-comtool", "--subscribe", id, "--expect", "2", "--send", id};
    const std::vector<std::string> fields = request(body);
    argv.insert(argv.end(), fields.begin(), fields.end());
    ChildProcess tool(argv, {env}, root + "/comtool.log");
    std::string line;
    std::vector<std::string> lines;
    while (tool.readLine(line, c_WaitMs)) {
        if (line.rfind("recv ", 0) == 0) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(0, tool.wait(c_WaitMs));
    return lines.size() == 2 ? lines[1] : "";
}

}

TEST(CarcomTool, AnswersWritesAndReadsOnTheMemoryFileAndHoldsItsName)
{
    TempDir root;
    const std::string env = "QRN_ROOT=" + root.path();
    ChildProcess commgr({c_Bin + "qrn-commgr", "--tcp", "off"}, {env}, root.path() + "/commgr.log");
    ASSERT_TRUE(commgr.waitForLine("qrn-commgr: ready", c_WaitMs));
    ChildProcess carcom({c_Bin + "qrn-carcom", "--verbose"}, {env}, root.path() + "/carcom.log");
    ASSERT_TRUE(carcom.waitForLine("qrn-carcom: ready", c_WaitMs));
    const std::string file = root.path() + "/qrn/var/carcom/ucmemory.bin";
    EXPECT_EQ(std::string(256, '\0'), readFile(file)) << "zeros at first";

    EXPECT_EQ("recv 0x08ff0568 01000000001000000010000000", exchange(env, root.path(), "0x08FF0568",
                                                                      {5, 2, 0xAB, 0xCD}));
    std::string memory = readFile(file);
    ASSERT_EQ(256u, memory.size());
    EXPECT_EQ("\xAB\xCD", memory.substr(5, 2));
    EXPECT_EQ(std::string(5, '\0'), memory.substr(0, 5));

    // The leading byte, then the two bytes from offset 5.
    EXPECT_EQ("recv 0x08ff0573 010300000000000000ab000000cd0000001000000010000000",
              exchange(env, root.path(), "0x08FF0573", {5, 2}));
    std::string line;
    ASSERT_TRUE(carcom.readLine(line, c_WaitMs));
    EXPECT_EQ(0u, line.rfind("write 5 2 ", 0)) << line;
    ASSERT_TRUE(carcom.readLine(line, c_WaitMs));
    EXPECT_EQ("read 5 2", line);

    ChildProcess second({c_Bin + "qrn-carcom"}, {env}, root.path() + "/second.log");
    EXPECT_EQ(1, second.wait(c_WaitMs));
    carcom.terminate();
    EXPECT_EQ(0, carcom.wait(c_WaitMs));
}

}}
