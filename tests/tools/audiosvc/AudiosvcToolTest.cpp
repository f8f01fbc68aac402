// The audio service stand-in's control log: every message the application
// sends or calls on the control name becomes one line of ints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/ipc/Ipc.h"
#include "common/ipc/RpcBuffer.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace qrn::common::ipc;
using qrn::test::ChildProcess;
using qrn::test::TempDir;

TEST(AudiosvcTool, ControlLogHasALinePerMessage)
{
    TempDir root;
    const std::string log = root.path() + "/control.log";
    setenv("QRN_ROOT", root.path().c_str(), 1);
    ChildProcess service({std::string(QRN_BINARY_DIR) + "/bin/audiosvc", "--wav", root.path() + "/out.wav",
                          "--control-log", log},
                         {"QRN_ROOT=" + root.path()});
    ASSERT_TRUE(service.waitForLine("audiosvc: ready, writing " + root.path() + "/out.wav", 10000));

    Object* control = getNamedObject("qrn.audio.svc.control.user");
    ASSERT_NE(control, nullptr);
    RpcBuffer message;
    for (int32_t value : {1, 8, 16}) {
        message.storeInt(value);
    }
    ASSERT_TRUE(send(control, message, 3000));
    RpcBuffer request;
    request.storeInt(3);
    request.storeInt(-8);
    RpcBuffer reply;
    ASSERT_TRUE(call(control, request, reply, 3000));
    EXPECT_EQ(reply.getInt(), 0);
    EXPECT_FALSE(reply.hasError());
    // A trailing part shorter than an int is not printed.
    const uint8_t odd[6] = {16, 0, 0, 0, 1, 0};
    ASSERT_TRUE(send(control, odd, sizeof odd, 3000));
    unlinkObject(control);

    service.terminate();
    EXPECT_EQ(service.wait(10000), 0);
    EXPECT_EQ(qrn::test::readFile(log), "send 1 8 16\ncall 3 -8\nsend 16\n");
    unsetenv("QRN_ROOT");
}

}
