// The audio service stand-in's control log: every message the application
// sends or calls on the control name becomes one line of ints; in real time
// it takes the PCM no faster than it plays, also after a gap in the stream;
// with --tee a command gets the same PCM as the WAV file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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

// Blocks of PCM called in after a 2 s gap still take their playing time: a
// second of them is not taken at once because the clock ran on in the gap.
// (Only a lower bound: a loaded machine makes it slower, never faster.)
TEST(AudiosvcTool, RealTimePacingResumesAfterAGap)
{
    TempDir root;
    setenv("QRN_ROOT", root.path().c_str(), 1);
    ChildProcess service({std::string(QRN_BINARY_DIR) + "/bin/audiosvc", "--wav", root.path() + "/out.wav",
                          "--realtime"},
                         {"QRN_ROOT=" + root.path()});
    ASSERT_TRUE(service.waitForLine("audiosvc: ready, writing " + root.path() + "/out.wav", 10000));
    Object* pcm = getNamedObject("qrn.audio.svc.stereo.user");
    ASSERT_NE(pcm, nullptr);
    // 50 ms of silence: 2400 pairs of two 16-bit samples.
    RpcBuffer block(9600);
    for (int i = 0; i < 2400; ++i) {
        block.storeInt(0);
    }
    RpcBuffer reply;
    ASSERT_TRUE(call(pcm, block, reply, 10000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(call(pcm, block, reply, 10000));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The service answers a block before it sleeps, and sleeps only when
    // it holds more than 120 ms ahead of the clock: the twentieth block is
    // taken as soon as the nineteenth (due at 950 ms) is 120 ms ahead, at
    // 830 ms at the earliest.
    EXPECT_GE(took.count(), 830) << "a second of PCM after the gap was taken in " << took.count() << " ms";
    unlinkObject(pcm);
    service.terminate();
    EXPECT_EQ(service.wait(10000), 0);
    unsetenv("QRN_ROOT");
}

// --tee: the command reads exactly the PCM that the WAV file holds; a
// command that ends early is reported and the WAV file still gets it all.
TEST(AudiosvcTool, TeeCommandGetsTheSamePcm)
{
    TempDir root;
    setenv("QRN_ROOT", root.path().c_str(), 1);
    struct Case {
        std::string command;
        bool copies;
    } cases[] = {{"cat > '" + root.path() + "/tee.raw'", true}, {"exit 0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string wav = root.path() + "/out.wav";
        ChildProcess service({std::string(QRN_BINARY_DIR) + "/bin/audiosvc", "--wav", wav, "--tee", c.command},
                             {"QRN_ROOT=" + root.path()}, root.path() + "/err.log");
        ASSERT_TRUE(service.waitForLine("audiosvc: ready, writing " + wav, 10000));
        Object* pcm = getNamedObject("qrn.audio.svc.stereo.user");
        ASSERT_NE(pcm, nullptr);
        RpcBuffer reply;
        for (int b = 0; b < 10; ++b) {
            // 100 pairs that differ from block to block.
            RpcBuffer block(400);
            for (int i = 0; i < 100; ++i) {
                block.storeInt(b * 1000 + i);
            }
            ASSERT_TRUE(call(pcm, block, reply, 10000));
            if (b == 0 && !c.copies) {
                // The command has surely ended before the next block.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        unlinkObject(pcm);
        service.terminate();
        EXPECT_EQ(service.wait(10000), 0);
        const std::string data = qrn::test::readFile(wav).substr(44);
        EXPECT_EQ(4000u, data.size());
        const std::string errors = qrn::test::readFile(root.path() + "/err.log");
        if (c.copies) {
            EXPECT_EQ(data, qrn::test::readFile(root.path() + "/tee.raw"));
            EXPECT_EQ("", errors);
        } else {
            EXPECT_NE(std::string::npos, errors.find("takes no more PCM")) << errors;
        }
    }
    unsetenv("QRN_ROOT");
}

}
