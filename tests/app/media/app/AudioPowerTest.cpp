// The application's audio, power and memory-pressure operations with the
// audio control double, the recording communication client, the task
// doubles and the manual clock.
#include <gtest/gtest.h>

#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "tests/app/media/app/AppFixture.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
using Strings = std::vector<std::string>;
using qrn::common::system::Clock;
using qrn::common::system::MutexGuard;

namespace {

// Starts each test with a running application on task doubles and with empty records, so the
// expected counts and lists hold only what the test itself causes.
class AudioPowerTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The doubles must exist before the application, because makeApp() clears the commands of
        // the "net" double if there is one.
        makeTasks();
        makeApp();
        // The audio double records a message only after the send has returned. Waiting for the
        // start-up line first keeps it from arriving after the clear and shifting the counts.
        m_Audio.awaitLines(1);
        m_Audio.clear();
        m_Calls.lsm.clear();
        // The handlers' start events.
        m_Com.clear();
    }

    // Writes the medium's state directly instead of playing something, then makes it the active
    // one. The reference is to the application's own record, so a test can change the play state
    // later and the application sees it.
    MediumState& activeMedium(int32_t device, int32_t type, uint8_t playState)
    {
        MediumState& medium = *m_App->getMediumState(device, 0);
        medium.setMediumType(type, true);
        medium.m_PlayState = playState;
        m_App->setActiveMedium(device, 0);
        return medium;
    }

    // Runs `action` with the application mutex held, as its callers do.
    template <class Action>
    void locked(Action action)
    {
        MutexGuard guard(m_App->getMutex());
        action();
    }
};

}

TEST_F(AudioPowerTest, TheAudioSourceFollowsTheActiveMedium)
{
    struct Case {
        int32_t device;
        int32_t type;
        uint8_t playState;
        const char* sent;
        const char* line;
    };
    // Type 5 is the audio source only in play state 3; in state 5 the service is told the same as
    // with no active medium. The type 6 row also sends "send 1 8 16", so only the log line tells
    // it from "none".
    const Case cases[] = {{0, 0, 0, "send 1 8 16", "audio <- none"},
                          {1, 5, 3, "send 1 16 8", "audio <- CD"},
                          {1, 5, 5, "send 1 8 16", "audio <- none"},
                          {6, 6, 3, "send 1 8 16", "audio <- file"}};
    size_t count = 0;
    for (const Case& c : cases) {
        if (c.device != 0) {
            activeMedium(c.device, c.type, c.playState);
        }
        locked([&] { m_App->updateAudioSource(); });
        // Every update sends one message, so the n-th case waits for n lines and the last of them
        // is its own.
        EXPECT_EQ(c.sent, m_Audio.awaitLines(++count).back()) << c.line;
        EXPECT_EQ(c.line, lines().back());
    }
}

TEST_F(AudioPowerTest, CommandsToTheAudioService)
{
    locked([&] {
        m_App->sendAudioEject(0x12);
        m_App->announceUsbDevice(6, 3);
        m_App->announceUsbDevice(7, 5);
        m_App->announceUsbDevice(3, 1);
        m_App->sendDeviceSetChange(0x1f);
        m_App->cancelAudioBuffers();
    });
    // The service gets decimal numbers: 0x12 arrives as 18 and 0x1f as 31, while the log line
    // below shows the first as $0012. Devices 6, 7 and 3 are announced as 4, 8 and 0. The cancel
    // is a call, which waits for a reply; the others are sends.
    EXPECT_EQ(Strings({"send 14 18", "send 17 4 3", "send 17 8 5", "send 17 0 1", "send 20 31", "call 3 8"}),
              m_Audio.awaitLines(6));
    EXPECT_EQ(1u, countLines("audio <- eject($0012)"));
    EXPECT_EQ(0u, countLines("ascCancelChannels command timed out"));
    // A call the service drops unanswered: logged, and the pause follows.
    m_Audio.setSilent(true);
    // Measured on the real clock, because the manual clock does not move by itself and the pause
    // is real waiting time.
    const auto before = std::chrono::steady_clock::now();
    locked([&] { m_App->cancelAudioBuffers(); });
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(MediaApplication::CANCEL_PAUSE_MS));
    EXPECT_EQ(1u, countLines("ascCancelChannels command timed out"));
    // Without a USB port record there is nothing to eject.
    locked([&] { m_App->ejectUsbDevice(6, 0x12); });
    // Six lines from before plus the unanswered cancel, which the double records before it
    // withdraws the call. The eject adds none.
    EXPECT_EQ(7u, m_Audio.lines().size());
}

TEST_F(AudioPowerTest, MicroMuteAndAttenuationOfTheActiveSource)
{
    // Nothing active, or a source without audio id: no event.
    locked([&] {
        m_App->setMicroMute(true);
        m_App->setAttenuation(true);
    });
    EXPECT_TRUE(m_Com.printed().empty());
    // The attenuation is remembered even though no event could be sent for it.
    EXPECT_TRUE(m_App->isAttenuated());
    // Back to off, so that switching it on below is a change again and produces an event.
    locked([&] { m_App->setAttenuation(false); });

    MediumState& medium = activeMedium(6, 6, 3);
    locked([&] {
        m_App->setMicroMute(true);
        m_App->setAttenuation(true);
        m_App->setAttenuation(true);
    });
    // Attenuation was set twice but reported once: repeating the current value sends nothing.
    EXPECT_EQ(Strings({"0x0b000001 6 1 0", "0x0b000003 6 -20"}), m_Com.printed());
    EXPECT_EQ(1u, countLines("audio <- atten(6) = -20"));
    // Off during a fast run: back to playing, and the player says so.
    medium.m_PlayState = 8;
    locked([&] { m_App->setAttenuation(false); });
    EXPECT_EQ("0x0b000003 6 0", m_Com.printed().back());
    // Play state 8 has been put back to 3 by the end of the attenuation, and the single
    // sendPlaybackState call reports it.
    EXPECT_EQ(3, medium.m_PlayState);
    EXPECT_EQ(Strings{"sendPlaybackState"}, m_Calls.player.calls());
    // The source's fast-run message switches it too.
    m_App->handleMessage(*m_App->getDeviceConnection(6), {13, 0, 1, 0});
    EXPECT_EQ("0x0b000003 6 -20", m_Com.printed().back());
    // Four events in all: the mute, then attenuation -20, 0 and -20.
    EXPECT_EQ(4u, m_Com.printed().size());
}

TEST_F(AudioPowerTest, SystemPowerStatesSaveTheLastStateAndMakeTheProcessReady)
{
    // The last-state bit together with power state 8/2 is not enough for the ready event. It goes
    // out with 8/4, when the ready bits reach 3.
    locked([&] {
        m_App->setReady(MediaApplication::READY_LAST_STATE);
        m_App->setSystemPowerState(8, 2);
        m_App->setSystemPowerState(8, 2);
    });
    EXPECT_TRUE(m_Com.printed().empty());
    // The state was set twice, but only a change is logged.
    EXPECT_EQ(1u, countLines("New system power state is 8/2"));
    locked([&] { m_App->setSystemPowerState(8, 4); });
    EXPECT_EQ(Strings{"0x07010206"}, m_Com.printed());
    EXPECT_EQ(3u, m_App->getReadyBits());

    // Leaving state 8 for 3..7 saves and drops readiness; type 3 also reports.
    locked([&] { m_App->setSystemPowerState(5, 3); });
    EXPECT_EQ(Strings({"requestSave", "requestSaveAndReport"}), m_Calls.lsm.calls());
    EXPECT_EQ(0u, m_App->getReadyBits());
    locked([&] {
        m_App->setSystemPowerState(1, 3);
        m_App->setSystemPowerState(1, 3);
    });
    EXPECT_TRUE(m_App->isPowerDownImminent());
    EXPECT_EQ(1u, countLines("Power Down has reached the point of no return, USB will be gone soon."));
    locked([&] { m_App->setSystemPowerState(8, 4); });
    EXPECT_FALSE(m_App->isPowerDownImminent());
    EXPECT_EQ(1u, countLines("Power Up detected, USB is back online."));
    // Coming back up to state 8 requests no further save.
    EXPECT_EQ(Strings({"requestSave", "requestSaveAndReport"}), m_Calls.lsm.calls());
    // Still only the first ready event: the bits fell to 0 on the way down, and the last-state bit
    // has not been set again since.
    EXPECT_EQ(1u, m_Com.printed().size());
}

TEST_F(AudioPowerTest, LeavingUsbPowerStateFiveTagsOnlyMediaThatJustWentAway)
{
    locked([&] { m_App->setUsbPowerState(5); });
    EXPECT_EQ(1u, countLines("New USB power state is 5"));
    m_App->handleMessage(*m_App->getDeviceConnection(7), {4, 0, 0, 0});
    // Moves the manual clock without running the dispatch loop, unlike the fixture's advance(), so
    // no timer handling comes between the two messages.
    Clock::advance(1);
    m_App->handleMessage(*m_App->getDeviceConnection(6), {4, 0, 0, 0});
    EXPECT_FALSE(m_App->getMediumState(6, 0)->m_EjectedInPowerDown);
    Clock::advance(MediaApplication::POWER_DOWN_EJECT_MS);
    // At this moment device 6 went away exactly POWER_DOWN_EJECT_MS ago and device 7 one
    // millisecond longer. Only device 6 is tagged, so the limit itself still counts as just gone.
    locked([&] { m_App->setUsbPowerState(2); });
    EXPECT_TRUE(m_App->getMediumState(6, 0)->m_EjectedInPowerDown);
    EXPECT_FALSE(m_App->getMediumState(7, 0)->m_EjectedInPowerDown);
    EXPECT_EQ(1u, countLines("USB1 tagged as \"ejected due to power down\""));
    EXPECT_EQ(0u, countLines("USB2 tagged as \"ejected due to power down\""));
}

TEST_F(AudioPowerTest, AUsbMediumIsOldAfterAPowerShortageOnlyWithinTheRule)
{
    struct Case {
        int32_t device;
        bool taggedInPowerDown;
        bool powerUp;           // USB power state 5 reached
        uint32_t sincePowerUp;  // ms
        bool isNew;
    };
    // A tagged medium on device 6 or 7 is not new until 90000 ms after USB power state 5: 89999
    // gives false, 90000 gives true. Without state 5 the wait does not end. An untagged medium is
    // new at once, and so is one on device 3 despite its tag.
    const Case cases[] = {
        {6, true, false, 0, false},     {7, true, true, 89999, false}, {6, true, true, 90000, true},
        {6, false, false, 0, true},     {3, true, false, 0, true},
    };
    for (const Case& c : cases) {
        MediumState& medium = *m_App->getMediumState(c.device, 0);
        medium.m_EjectedInPowerDown = c.taggedInPowerDown;
        locked([&] {
            // Leaves state 5 from the previous case, so that setting it again is a change and the
            // time since power-up starts anew.
            m_App->setUsbPowerState(0);
            if (c.powerUp) {
                m_App->setUsbPowerState(5);
            }
        });
        Clock::advance(c.sincePowerUp);
        bool result = false;
        locked([&] { result = m_App->isOldAfterPowerShortage(c.device, medium, true); });
        // The result is compared with isNew: true means the medium counts as new, false that it is
        // the one from before the shortage.
        EXPECT_EQ(c.isNew, result) << c.device << " " << c.sincePowerUp;
        // With false as the last argument the answer is false in every case, whatever the tag and
        // the time.
        locked([&] { EXPECT_FALSE(m_App->isOldAfterPowerShortage(c.device, medium, false)); });
    }
}

TEST_F(AudioPowerTest, MemoryPressureRisesStepByStepAndFallsAtOnce)
{
    uint64_t heap = 0x3500000;
    // The reader captures heap by reference, so each assignment below changes what the next check
    // sees.
    m_App->setHeapSizeReader([&] { return heap; });
    std::vector<uint32_t> levels;
    for (int i = 0; i < 5; ++i) {
        locked([&] { m_App->checkHeapSize(); });
        levels.push_back(m_App->getPressureLevel());
    }
    heap = 0x3300000;
    locked([&] { m_App->checkHeapSize(); });
    levels.push_back(m_App->getPressureLevel());
    // At 0x3500000 bytes each check adds one level up to 4 and then stays there; at 0x3300000 a
    // single check drops from 4 to 0.
    EXPECT_EQ(std::vector<uint32_t>({1, 2, 3, 4, 4, 0}), levels);
    Strings broadcast;
    for (uint32_t level : levels) {
        broadcast.push_back("23 c_ResourceControl 0 " + std::to_string(level));
    }
    // The commands reach the double on its own thread, so the test waits for all six before
    // comparing. The repeated level 4 is broadcast again.
    ASSERT_TRUE(task("cd").waitForCommands(6, 10000)) << "waiting for six c_ResourceControl at the disc";
    EXPECT_EQ(broadcast, printed("cd"));
    // 0x3500000 bytes are 54272 kbytes. The line appears twice because the fourth and fifth checks
    // both end at level 4.
    EXPECT_EQ(2u, countLines("HeapSize: 54272 kbytes (ce_VolatileMemoryPressure: 4)"));
    EXPECT_EQ(1u, countLines("HeapSize: 52224 kbytes (ce_VolatileMemoryPressure: 0)"));

    // Quiet: nothing is sent, a line on the first check and every sixth.
    for (int i = 0; i < 13; ++i) {
        locked([&] { m_App->checkHeapSize(); });
    }
    // Of the 13 quiet checks, numbers 1, 7 and 13 write a line.
    EXPECT_EQ(3u, countLines("HeapSize: 52224 kbytes"));
    EXPECT_EQ(6u, task("cd").commands().size());

    // At or above the high threshold the level is 4 at once.
    heap = 0x3900000;
    locked([&] { m_App->checkHeapSize(); });
    // The level was 0 before this one check, so it jumped to 4 without the steps in between.
    EXPECT_EQ(4u, m_App->getPressureLevel());
}

}}}}
