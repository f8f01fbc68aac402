// The network task in the application's stand-in: the reply of every
// command of its command set (empty where the command's objects come later
// or its fields are missing), the language reaching the name order on the
// task's turn with both device lists sorted again, short requests reading
// their missing fields as 0, the interface addresses kept from the gate, micro-mute
// confirmations reaching the decoder control, and 2002 ending the thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/media/network/StreamDecoderControl.h"
#include "app/media/network/StreamPlayer.h"
#include "app/media/network/StreamTrackChanger.h"
#include "common/ipc/Ipc.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/app/media/network/TaskTestSupport.h"
#include "tools/netplay/NetworkTaskHarness.h"

namespace ipc = qrn::common::ipc;
using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::network::NetworkTask;
using qrn::halden2::media::network::NetworkTaskHarness;
using qrn::halden2::media::network::StreamDecoderControl;
using qrn::halden2::media::network::StreamTrackChanger;
using qrn::halden2::media::network::TaskContext;
using qrn::halden2::media::network::test::hexOf;

namespace {

class NetworkTaskTest : public ::testing::Test {
protected:
    NetworkTaskTest() : m_Harness(nullptr, false) {}

    std::string reply(int32_t id, const RpcBuffer& arguments = RpcBuffer())
    {
        RpcBuffer answer;
        if (!m_Harness.call(id, arguments, answer))
            return "no reply";
        return hexOf(answer);
    }
    StreamDecoderControl::State controlState()
    {
        StreamDecoderControl::State state = StreamDecoderControl::Idle;
        EXPECT_TRUE(m_Harness.runOnTask(
            [&](TaskContext& context, NetworkTask& task) { state = task.getDecoderControl(context).getState(); }));
        return state;
    }

    NetworkTaskHarness m_Harness;
};

RpcBuffer ints(std::initializer_list<int32_t> values)
{
    RpcBuffer b;
    for (int32_t v : values)
        b.storeInt(v);
    return b;
}

RpcBuffer text(const std::string& value)
{
    RpcBuffer b;
    b.storeString(value);
    return b;
}

}

TEST_F(NetworkTaskTest, EveryCommandIsAnsweredAsTheCommandSetSays)
{
    const RpcBuffer none;
    RpcBuffer setRange = ints({0});
    setRange.storeInt64(8);
    setRange.storeInt(0);
    RpcBuffer playEntry = ints({0, 9});
    playEntry.storeInt64(0x123);
    RpcBuffer mac;
    mac.storeInt64(0x0011223344);
    const struct {
        int32_t id;
        RpcBuffer arguments;
        const char* reply;
    } commands[] = {
        {2, none, "-"},   {3, ints({0, 1}), "-"},   {3, ints({0, 0x10}), "-"}, {4, ints({0, -1}), "-"},
        {5, ints({0, 2}), "-"}, {6, setRange, "-"}, {7, ints({0, 2}), "-"}, {8, ints({0, 128}), "-"},
        {10, none, "-"},  {11, ints({0, 5}), "-"},  {15, none, "-"},          {16, none, "-"},
        {21, ints({0}), "-"}, {22, none, "-"},      {100, ints({0, 1}), "-"},
        // No track: the path is the root alone.
        {101, none, "010000000400000008000000000000002f00526f6f74206f6620616c6c206576696c0000000000"},
        {102, none, "6e65743a00"}, {103, none, "-"}, {104, none, "-"},        {105, none, "-"},
        {106, none, "1f000400"}, {108, none, "-"},  {109, none, "-"},         {111, none, "-"},
        {200, ints({0, 0}), "00000000"}, {200, ints({0, 7}), "-"}, {250, ints({0}), "00000000"},
        {250, ints({7}), "-"}, {251, ints({3}), "-"},
        {252, ints({6}), "-"}, {253, playEntry, "-"}, {254, none, "-"},       {255, ints({-1}), "-"},
        {256, none, "-"}, {2000, none, "-"},        {2000, text("not an address"), "-"},
        {2001, text("10.0.0.9"), "-"}, {2003, mac, "-"}, {2004, ints({1900, 49152, 1901}), "-"},
        {2100, none, "00000000"}, {2101, ints({0}), "-"}, {2102, none, "-"},  {2103, none, "-"},
        {2104, none, "-"}, {2105, none, "-"},       {2106, none, "-"},        {2107, none, "-"},
        {2108, none, "-"}, {2109, none, "-"},       {2110, none, "-"},        {2200, none, "00000000"},
        {2201, none, "00000000"}, {2202, none, "-"}, {2203, none, "-"},       {9999, none, "-"},
        {-1, none, "-"},
    };
    for (const auto& c : commands)
        EXPECT_EQ(c.reply, reply(c.id, c.arguments)) << "command " << c.id;
    // The commands changed nothing of the decoder control.
    EXPECT_EQ(StreamDecoderControl::Idle, controlState());

    // 2002 gets no reply and ends the thread; nothing answers after it.
    EXPECT_TRUE(m_Harness.stopTask());
    EXPECT_FALSE(m_Harness.isTaskRunning());
    RpcBuffer answer;
    EXPECT_FALSE(m_Harness.call(106, none, answer));
}

TEST_F(NetworkTaskTest, FastSpeedsTakeTheLowSixteenBits)
{
    const struct {
        int32_t factor;
        int32_t direction;
        int16_t speed;
    } cases[] = {{2, 1, 512},      {2, -1, -512},    {1, 1, 256},         {127, 1, 32512}, {128, 1, -32768},
                 {128, -1, -32768}, {256, 1, 0},     {-2, 1, -512},       {0x7FFFFFFF, 1, -256},
                 {INT32_MIN, -1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.speed, NetworkTask::fastSpeed(c.factor, c.direction)) << c.factor << " x " << c.direction;
}

TEST_F(NetworkTaskTest, LanguageReachesTheNameOrderOnTheTasksTurn)
{
    qrn::hmi::i18n::test::setUpI18nData();
    // A browser at the top level lists the servers.
    EXPECT_EQ("00000000", reply(200, ints({0, 0, 0})));
    const size_t from = m_Harness.messages().size();
    EXPECT_EQ("-", reply(10, text("de_DE")));
    // Both lists are sorted again and say so: the browser's list changed
    // (22) and the renderer list changed (2100).
    auto kinds = [&] {
        std::vector<int32_t> seen;
        for (size_t n = from; n < m_Harness.messages().size(); ++n)
            if (m_Harness.messages()[n].kind == 22 || m_Harness.messages()[n].kind == 2100)
                seen.push_back(m_Harness.messages()[n].kind);
        return seen;
    };
    EXPECT_TRUE(m_Harness.runUntil([&] { return kinds().size() >= 2; }, 10000));
    EXPECT_EQ((std::vector<int32_t>{22, 2100}), kinds());
    std::string language;
    ASSERT_TRUE(m_Harness.runOnTask(
        [&](TaskContext& context, NetworkTask& task) { language = task.getSortPredicate(context).getLanguage(); }));
    EXPECT_EQ("de_DE", language);
    // Without its string the command does nothing.
    EXPECT_EQ("-", reply(10));
    ASSERT_TRUE(m_Harness.runOnTask(
        [&](TaskContext& context, NetworkTask& task) { language = task.getSortPredicate(context).getLanguage(); }));
    EXPECT_EQ("de_DE", language);
}

// The application's short requests: a field missing at the end reads as 0.
TEST_F(NetworkTaskTest, ShortRequestsReadTheirMissingFieldsAsZero)
{
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("1"));
    // The player's state and speed and the applied play mode, once the
    // track changer is done.
    auto player = [&] {
        std::string text;
        EXPECT_TRUE(m_Harness.runUntil(
            [&] {
                bool busy = true;
                EXPECT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
                    busy = task.getTrackChanger(context).getTrackState() == StreamTrackChanger::Transitioning;
                }));
                return !busy;
            },
            10000));
        EXPECT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            const auto& p = task.getPlayer(context);
            text = std::string(p.stateName(p.getState())) + " " + std::to_string(p.getSpeed()) + " mode " +
                   std::to_string(task.getTrackChanger(context).getMode());
        }));
        return text;
    };
    const struct {
        int32_t id;
        RpcBuffer arguments;
        const char* reply;
        const char* player;
    } steps[] = {
        {5, ints({0, 3}), "-", "InactiveStop 256 mode 3"},
        // Set mode without its mode: mode 0.
        {5, ints({0}), "-", "InactiveStop 256 mode 0"},
        {2, RpcBuffer(), "-", "InactivePlay 256 mode 0"},
        // Stop without its flags: a plain stop.
        {3, ints({0}), "-", "InactiveStop 256 mode 0"},
        // Advance without its count: stop, advance by 0, play.
        {4, RpcBuffer(), "-", "InactivePlay 256 mode 0"},
        // Fast forward and rewind without a factor: speed 0.
        {7, RpcBuffer(), "-", "InactivePlay 0 mode 0"},
        {2, RpcBuffer(), "-", "InactivePlay 256 mode 0"},
        {8, ints({0}), "-", "InactivePlay 0 mode 0"},
        // Seek without its fields: position 0 of entry 0, which is not current.
        {11, RpcBuffer(), "-", "InactivePlay 0 mode 0"},
        // Browser commands without their instance address browser 0.
        {250, RpcBuffer(), "00000000", "InactivePlay 0 mode 0"},
        {2101, RpcBuffer(), "-", "InactivePlay 0 mode 0"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.reply, reply(step.id, step.arguments)) << "command " << step.id;
        EXPECT_EQ(step.player, player()) << "command " << step.id;
    }
    // Set range and play entry without fields name entry 0 in browser 0,
    // which refuses it.
    EXPECT_EQ("-", reply(6));
    EXPECT_EQ("-", reply(253));
    EXPECT_TRUE(capture.backEnd().contains("setRange: fails, browser 0 does not accept"));
    EXPECT_TRUE(capture.backEnd().contains("setEntry: instance=0, entryID=$0: fails, not found"));
}

TEST_F(NetworkTaskTest, InterfaceAddressesAreNotPlayedAndTheMuteConfirmationArrives)
{
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("1"));
    // The decoder mutex is held elsewhere, so an accepted play waits for it.
    ipc::Object* mutex = ipc::getNamedObject("qrn.media.decoder.mutex");
    ASSERT_NE(nullptr, mutex);
    ipc::Object* held = ipc::createCountingSemaphore(0);
    ipc::Object* release = ipc::createCountingSemaphore(0);
    std::thread holder([&] {
        ipc::waitForSemaphore(mutex);
        ipc::releaseSemaphore(held);
        ipc::waitForSemaphore(release);
        ipc::releaseSemaphore(mutex);
    });
    ipc::waitForSemaphore(held);
    const std::string url = "http://10.0.0.9:8200/a.mp3";
    auto playThenState = [&] {
        StreamDecoderControl::State state = StreamDecoderControl::Idle;
        EXPECT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
            StreamDecoderControl& control = task.getDecoderControl(context);
            control.play(context, url, 1, 0, qrn::media::decoder::ResumeInfo(), 256);
            state = control.getState();
            control.stop(context, true);
        }));
        return state;
    };
    EXPECT_EQ(StreamDecoderControl::IdleWantToPlay, playThenState());
    EXPECT_EQ("-", reply(2000, text("10.0.0.9")));
    EXPECT_EQ(StreamDecoderControl::Waiting, playThenState());
    EXPECT_EQ("-", reply(2001, text("10.0.0.9")));
    EXPECT_EQ(StreamDecoderControl::IdleWantToPlay, playThenState());
    ipc::releaseSemaphore(release);
    holder.join();

    // Commands 16 and 22 confirm the micro-mute to the decoder control.
    capture.backEnd().clear();
    EXPECT_EQ("-", reply(16));
    EXPECT_EQ("-", reply(22));
    int confirmations = 0;
    for (const auto& r : capture.backEnd().recordsOf("qrn.media.StreamDecoderControl"))
        confirmations += r.text.find("MMComplete(Idle) - and nothing happens") != std::string::npos ? 1 : 0;
    EXPECT_EQ(2, confirmations);
    ipc::unlinkObject(held);
    ipc::unlinkObject(release);
    ipc::unlinkObject(mutex);
}
