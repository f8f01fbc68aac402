// The application object on task doubles and the manual clock: set-up and
// the seams it calls, lookups, commands to the sources, the health of the
// connections and the watchdog refresh, the language default, background
// work released after 20 s, the factory reset, and the messages it handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/media/DSIMediaBaseProxy.h"
#include "app/media/app/BrowserHandler.h"
#include "app/media/app/CommHandler.h"
#include "app/media/app/DiagHandler.h"
#include "app/media/app/EntryDetailHandler.h"
#include "app/media/filebrowser/FileBrowserImpl.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaBrowserImpl.h"
#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "app/media/app/SpeechHandler.h"
#include "app/media/upnp/UpnpBrowserImpl.h"
#include "tests/app/media/app/AppFixture.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
using qrn::common::system::Clock;
using qrn::common::system::MutexGuard;
using Strings = std::vector<std::string>;

namespace {

// One query as the services send it: {106, 0} with its reply.
ipc::RpcBuffer queryModes(DeviceConnection& connection)
{
    // Two ints fill the eight bytes. The reply starts out empty, so a size of 0 after the call
    // means that no answer was taken over, which the failure tests below rely on.
    ipc::RpcBuffer command(8);
    command.storeInt(106);
    command.storeInt(0);
    ipc::RpcBuffer reply;
    connection.call(command, reply);
    return reply;
}

}

// Construction and start are taken apart here: makeApp(false) builds the object without starting
// it, so the checks before startApp show what the constructor alone does, and those after it show
// what the start adds.
TEST_F(AppFixture, SetUpCreatesStartsAndCallsTheServicesAndHandlers)
{
    makeTasks();
    makeApp(false);
    // The constructor has sent one line to the audio side, but has printed nothing through the
    // communication client and left the file browser's worker stopped. Those two belong to the
    // start.
    EXPECT_EQ(Strings{"send 1 8 16"}, m_Audio.awaitLines(1));
    EXPECT_TRUE(m_Com.printed().empty());
    EXPECT_FALSE(m_App->getFileBrowser().isWorkerStarted());
    startApp();
    // The system-event handler's start events come first.
    const Strings sent = m_Com.printed();
    // An assertion that ends the test, because the next line forms begin() + 3, which would run
    // past the end of a shorter list.
    ASSERT_LE(3u, sent.size());
    EXPECT_EQ((Strings{"0x06001000", "0x09380000", "0x09200066"}), Strings(sent.begin(), sent.begin() + 3));
    EXPECT_EQ(Strings{"start"}, m_Calls.speech.calls());
    EXPECT_TRUE(m_App->getFileBrowser().isWorkerStarted());
    EXPECT_EQ(Strings{"start"}, m_Calls.lsm.calls());
    EXPECT_EQ(&m_App->getBrowser(2), m_App->getEntryDetailHandler().getOwner());
    for (int32_t id = 1; id <= 8; ++id) {
        EXPECT_EQ(ch_Good, m_App->getDeviceConnection(id)->getHealth()) << id;
    }

    // The seams that answer already.
    for (int32_t id = -1; id <= 9; ++id) {
        // The ids run from -1 to 9 so that both edges of the valid range 1 to 8 are crossed; the
        // lookups have to turn down an id outside it rather than index with it.
        EXPECT_EQ(id >= 1 && id <= 8, m_App->getMediaBase().isDeviceAvailable(id)) << id;
        EXPECT_EQ(id == 6 || id == 7, m_App->getCommHandler().getUsbPort(id) != nullptr);
        EXPECT_FALSE(m_App->getDiagHandler().isDiscOverheated(id));
        for (int32_t medium = 0; medium < 3; ++medium) {
            // Seven last-state slots in total: one each for devices 1, 3 and 4, and two each for 6
            // and 7. Medium 2 lies past the count of these devices and must be refused for them
            // too.
            const bool slot = ((id == 1 || id == 3 || id == 4) && medium == 0) || ((id == 6 || id == 7) && medium < 2);
            EXPECT_EQ(slot, m_App->getLsm().isLsmMedium(id, medium)) << id << "." << medium;
        }
    }
    EXPECT_FALSE(m_App->getSpeechHandler().isFactoryResetPending());
}

// Checks the lookups over ranges that start below and end above the valid ones. An unknown id,
// medium, instance or slot gives a null pointer, which callers have to expect.
TEST_F(AppFixture, LookupsOfRecordsConnectionsAndBrowsers)
{
    makeTasks();
    makeApp();
    MutexGuard guard(m_App->getMutex());
    std::set<MediumState*> records;
    for (int32_t id = -1; id <= 9; ++id) {
        // Six devices with one medium and two with two media make 6 + 2 * 2 = 10 records, the
        // number expected of the set further down.
        const int32_t count = (id == 6 || id == 7) ? 2 : (id >= 1 && id <= 8 ? 1 : 0);
        EXPECT_EQ(count, MediaApplication::getMediumCount(id)) << id;
        for (int32_t medium = -1; medium <= 2; ++medium) {
            MediumState* record = m_App->getMediumState(id, medium);
            EXPECT_EQ(medium >= 0 && medium < count, record != nullptr) << id << "." << medium;
            if (record) {
                // A set of pointers, so two id and medium pairs that shared a record would leave
                // it with fewer than ten entries.
                records.insert(record);
            }
        }
        DeviceConnection* connection = m_App->getDeviceConnection(id);
        EXPECT_EQ(count != 0, connection != nullptr) << id;
        if (connection) {
            EXPECT_EQ(id, connection->getDeviceId());
        }
    }
    EXPECT_EQ(10u, records.size());
    // Until a medium is made active both lookups give null, so code that works on the active
    // source needs a check first.
    EXPECT_EQ(nullptr, m_App->getActiveMediumState());
    EXPECT_EQ(nullptr, m_App->getActiveDeviceConnection());
    m_App->setActiveMedium(7, 1);
    EXPECT_EQ(m_App->getMediumState(7, 1), m_App->getActiveMediumState());
    EXPECT_EQ(m_App->getDeviceConnection(7), m_App->getActiveDeviceConnection());

    for (int32_t instance = 0; instance < 5; ++instance) {
        ASSERT_NE(nullptr, m_App->findBrowserImpl(instance));
        EXPECT_EQ(instance, m_App->findBrowserImpl(instance)->getInstanceId());
    }
    EXPECT_EQ(nullptr, m_App->findBrowserImpl(5));
    // Browse slots: the browsers by their target, slot 4 the speech handler
    // (not browser 4, whose target is 3), slot 6 the entry details.
    struct Case {
        int32_t slot;
        BrowserHandler* handler;
    };
    // From slot 2 on, slot and browser index part ways: slot 2 leads to browser 3, slot 3 to
    // browser 4 and slot 5 back to browser 2. A completion must therefore be routed by its slot
    // and not by a browser's instance id.
    const Case cases[] = {{0, &m_App->getBrowser(0)}, {1, &m_App->getBrowser(1)},
                          {2, &m_App->getBrowser(3)}, {3, &m_App->getBrowser(4)},
                          {4, &m_App->getSpeechHandler()}, {5, &m_App->getBrowser(2)},
                          {6, &m_App->getEntryDetailHandler()}, {7, nullptr}, {-1, nullptr}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.handler, m_App->findBrowserHandler(c.slot)) << c.slot;
    }
}

// Sends a run of commands under the mutex, then compares what reached the doubles. Most go to the
// active medium's source, while the eject goes to the disc drive and the language to the other
// sources as well.
TEST_F(AppFixture, CommandsToTheActiveSourceAndBroadcasts)
{
    makeTasks();
    makeApp();
    {
        MutexGuard guard(m_App->getMutex());
        m_App->setActiveMedium(7, 1);
        MediumState* medium = m_App->getMediumState(7, 1);
        medium->setMediumType(6, true);
        // The entry id is made of two 32-bit halves: 2 * 4294967296 + 0x21 = 8589934625, the value
        // the seek command carries below. The cast comes before the shift because shifting a plain
        // int by 32 is undefined.
        medium->m_EntryId = (int64_t(2) << 32) | 0x21;
        m_App->setTrackTime(42);
        m_App->setPlayMode(17);
        EXPECT_EQ(17, medium->m_PlayMode);
        EXPECT_TRUE(m_App->isActiveModeMix());
        m_App->setTrackNumber(3);
        // Device 7 is active at this point, yet the eject arrives at "cd": it does not depend on
        // the active medium.
        m_App->ejectDisc();
        m_App->setLanguage("de_DE");
    }
    // The track number plays its entry through the media player, which asks
    // the source for the folder it now plays from.
    ASSERT_TRUE(task("usb2").waitForCommands(6, 5000));
    // Six commands were awaited, so the list is complete and its order can be compared. Track
    // number 3 keeps the upper half 2 of the entry id and replaces the lower one: 8589934601 is 2
    // * 4294967296 + 9.
    EXPECT_EQ((Strings{"11 c_SeekPosition 1 42 8589934625 0", "5 c_SetMode 1 17",
                       "253 c_EnumPlayEntry 1 -1 8589934601", "101 c_QueryCurrentPath 1",
                       "110 c_QueryPlaybackContent 1", "10 c_SetLanguage \"de_DE\""}),
              printed("usb2"));
    EXPECT_EQ((Strings{"sendPlaybackMode", "playEntry(8589934601)", "sendPlaybackFolder"}),
              m_Calls.player.calls());
    ASSERT_TRUE(task("cd").waitForCommands(2, 5000));
    EXPECT_EQ((Strings{"1 c_Eject", "10 c_SetLanguage \"de_DE\""}), printed("cd"));
    // The eject is a plain send, so the caller does not wait for the drive to answer.
    EXPECT_FALSE(task("cd").commands()[0].call);
    // Setting a language brings the countdown to 0, which keeps the default language from being
    // sent on a later tick.
    EXPECT_EQ(0, m_App->getLanguageCountdown());
}

// Walks one disc through three medium types and then takes the active medium away. A number that
// can't be mapped must end in a log line and must not reach the player.
TEST_F(AppFixture, TrackNumbersMapOnFileAndAudioDiscsOnly)
{
    makeTasks();
    makeApp();
    MutexGuard guard(m_App->getMutex());
    m_App->setActiveMedium(1, 0);
    MediumState* disc = m_App->getMediumState(1, 0);
    disc->setMediumType(4, true);
    // With type 4 and this entry as the current one, track 2 becomes entry 5. With type 5, set
    // next, the number is passed on as it is, 7 to 7.
    disc->m_EntryId = 0x5;
    m_App->setTrackNumber(2);
    disc->m_MediumType = 5;
    m_App->setTrackNumber(7);
    EXPECT_EQ((Strings{"playEntry(5)", "sendPlaybackFolder", "playEntry(7)", "sendPlaybackFolder"}),
              m_Calls.player.calls());
    EXPECT_EQ(0u, countLines("  ERR: unable to map track number"));
    // Type 9 has no mapping, and device 0 has no record at all. Each of the two attempts adds one
    // error line, while the player's calls stay at the four made before.
    disc->m_MediumType = 9;
    m_App->setTrackNumber(1);
    m_App->setActiveMedium(0, 0);
    m_App->setTrackNumber(1);
    EXPECT_EQ(4u, m_Calls.player.calls().size());
    EXPECT_EQ(2u, countLines("  ERR: unable to map track number"));
}

TEST_F(AppFixture, RefusalsCarryTheirCodesAndTexts)
{
    using hmi::dsi::base::AsyncException;
    struct Case {
        // A plain function pointer is enough, since the lambdas in the table capture nothing and
        // convert to it.
        void (*refuse)();
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {[] { MediaApplication::throwNotSupported(); }, 8302, "des geht so ned"},
        {[] { MediaApplication::throwUnsupportedFunction(); }, 8305, "this function is too high for me"},
        {[] { MediaApplication::throwFailed("no medium"); }, 8305, "no medium"},
    };
    for (const Case& c : cases) {
        try {
            c.refuse();
            // Reached only when the refusal returns normally; without this line a function that
            // had stopped throwing would pass unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const AsyncException& e) {
            EXPECT_EQ(c.code, e.getCode());
            EXPECT_EQ(c.text, e.getMessage());
        }
    }
}

// The double for "bt" is left out, so device 5 has no other end. That is a settled state and not a
// failure: it is reported once at set-up, and later ticks neither repeat the line nor change the
// health.
TEST_F(AppFixture, MissingApplicationEndIsAwayWithOneErrorAndKeepsTheRefresh)
{
    makeTasks({"bt"});
    makeApp();
    EXPECT_EQ(1u, countLines("ERROR: Bluetooth player is not available"));
    DeviceConnection* bt = m_App->getDeviceConnection(5);
    EXPECT_EQ(ch_Away, bt->getHealth());
    // Away: the caller's reply stays as it was, sends go nowhere.
    ipc::RpcBuffer command(4);
    command.storeInt(106);
    ipc::RpcBuffer reply;
    // A marker value: reading 77 back proves that the call left the reply alone. A connection that
    // has failed behaves differently and empties the reply, as the next test shows.
    reply.storeInt(77);
    bt->call(command, reply);
    EXPECT_EQ(77, reply.getInt());
    bt->send(command);
    advance(2000);
    // Equal to the present tick count, so the refresh took place in this very tick: a source that
    // is away does not hold back the watchdog.
    EXPECT_EQ(Clock::getTickCounter(), m_App->getLastWatchDogRefresh());
    EXPECT_EQ(ch_Away, bt->getHealth());
    EXPECT_EQ(1u, countLines("ERROR: Bluetooth player is not available"));
}

// One source that hangs must not cost the caller the full waiting time again and again. After the
// first timeout the connection is marked as failed and gives empty replies without asking, until
// the periodic tick lifts the mark.
TEST_F(AppFixture, AfterATimedOutCallCallsReturnEmptyAtOnceUntilTheTick)
{
    makeTasks();
    makeApp();
    // The double holds the call for 3500 ms, longer than the caller waits, so the query ends by
    // timeout and not by a late answer.
    task("usb1").answerSilently(106, 3500);
    MutexGuard guard(m_App->getMutex());
    DeviceConnection* usb1 = m_App->getDeviceConnection(6);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, queryModes(*usb1).getSize());
    // Measured on the real clock, because the manual clock stands still during the wait. The limit
    // of 2900 ms leaves a little room below the wait of about three seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    EXPECT_TRUE(usb1->isFailed());

    // From here on the double has a proper answer ready, so an empty reply can come only from the
    // connection's own mark.
    task("usb1").answerInt(106, 5);
    const auto again = std::chrono::steady_clock::now();
    ipc::RpcBuffer reply;
    // The 9 stands in the reply beforehand to show that a failed connection clears it; a stale
    // value would otherwise look like an answer.
    reply.storeInt(9);
    ipc::RpcBuffer command(8);
    command.storeInt(106);
    usb1->call(command, reply);
    EXPECT_EQ(0u, reply.getSize());
    usb1->send(command);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(500));
    // Still the one command that timed out: neither the second call nor the send went out to the
    // task.
    EXPECT_EQ(1u, task("usb1").commands().size());

    // The tick counts the failure once; then the task is asked again (once
    // it has let go of the held call).
    advance(2000);
    EXPECT_EQ(ch_Weak, usb1->getHealth());
    EXPECT_EQ(1u, countLines("USB1: HEALTH: Good -> Weak"));
    ipc::RpcBuffer answer = queryModes(*usb1);
    EXPECT_EQ(5, answer.getInt());
}

// Follows a source from Good through Weak to Dead with one failed query per tick. Weak still
// allows the watchdog refresh and Dead withholds it, so a dead source can be noticed from outside.
TEST_F(AppFixture, EightFailingTicksMakeDeadWithTwoLinesAndStopTheRefresh)
{
    makeTasks();
    makeApp();
    task("usb2").refuseAll(true);
    DeviceConnection* usb2 = m_App->getDeviceConnection(7);
    uint32_t lastRefresh = 0;
    for (int tick = 1; tick <= 8; ++tick) {
        {
            MutexGuard guard(m_App->getMutex());
            // The query is repeated in each round because a tick counts a failure once and then
            // lets the connection try again; the next tick needs a new failure to count.
            EXPECT_EQ(0u, queryModes(*usb2).getSize());
            EXPECT_TRUE(usb2->isFailed());
        }
        advance(2000);
        EXPECT_EQ(tick < 8 ? ch_Weak : ch_Dead, usb2->getHealth()) << tick;
        if (tick < 8) {
            EXPECT_EQ(Clock::getTickCounter(), m_App->getLastWatchDogRefresh()) << tick;
            // Ends up holding the time of tick 7, the last one with a refresh. Tick 8 turns the
            // connection Dead and must already leave that time as it is.
            lastRefresh = Clock::getTickCounter();
        }
    }
    // A ninth tick with the source still dead: the refresh stays at the time of tick 7 and the
    // failure count stays at 8.
    advance(2000);
    EXPECT_EQ(lastRefresh, m_App->getLastWatchDogRefresh());
    EXPECT_EQ(8, usb2->getFailureCount());
    Strings health;
    for (const auto& line : lines()) {
        if (line.find("HEALTH") != std::string::npos) {
            health.push_back(line);
        }
    }
    // Nine ticks have passed but two lines are logged, since a line is written when the health
    // changes and not on each tick.
    EXPECT_EQ((Strings{"USB2: HEALTH: Good -> Weak", "USB2: HEALTH: Weak -> Dead"}), health);

    // A message of the active medium brings it back; the refresh resumes.
    {
        MutexGuard guard(m_App->getMutex());
        usb2->noteActiveMessage();
    }
    // Good again straight away, without waiting for a tick; the next tick then refreshes the
    // watchdog.
    EXPECT_EQ(ch_Good, usb2->getHealth());
    advance(2000);
    EXPECT_EQ(Clock::getTickCounter(), m_App->getLastWatchDogRefresh());
}

// Drives a connection by hand, with no application and no timer. Foreign messages and failed sends
// are counted separately, and the health is derived from both, with the failures taking
// precedence.
TEST(DeviceConnection, ForeignMessagesMakeCrazyAndActiveOnesCountDown)
{
    DeviceConnection connection(6);
    ipc::Object* first = nullptr;
    ipc::Object* second = nullptr;
    // The connection gets the first end of the pair; the test keeps the second, so that it can
    // take the other side away later.
    ASSERT_TRUE(ipc::createConnectionPair(first, second));
    connection.connect(nullptr, first);
    EXPECT_EQ(ch_Good, connection.getHealth());
    // The third foreign message tips the health to Crazy. The fourth changes nothing more, because
    // the count stops at 3.
    const ConnectionHealth expected[] = {ch_Good, ch_Good, ch_Crazy, ch_Crazy};
    for (ConnectionHealth health : expected) {
        connection.noteForeignMessage();
        EXPECT_EQ(health, connection.getHealth());
    }
    EXPECT_EQ(3, connection.getForeignCount());
    // Since the count was held at 3 in spite of four messages, a single active message is enough
    // to bring it to 2 and the health back to Good.
    connection.noteActiveMessage();
    EXPECT_EQ(2, connection.getForeignCount());
    EXPECT_EQ(ch_Good, connection.getHealth());
    // Dead outranks Crazy: with the other end gone every send fails.
    connection.noteForeignMessage();
    ipc::unlinkObject(second);
    ipc::RpcBuffer command(4);
    command.storeInt(12);
    for (int tick = 0; tick < 8; ++tick) {
        connection.send(command);
        EXPECT_TRUE(connection.isFailed());
        // Plays the part of the periodic tick. Eight rounds of a failed send and an update are
        // needed to reach Dead.
        connection.updateHealth();
    }
    EXPECT_EQ(ch_Dead, connection.getHealth());
    // One more update without a new send: the failure count stays at 8.
    connection.updateHealth();
    EXPECT_EQ(8, connection.getFailureCount());
}

TEST(DeviceConnection, DeserializesTheFourFieldsOfAMessage)
{
    DeviceConnection connection(1);
    uint8_t bytes[16];
    // The buffer writes straight into the array, which the reading buffers below use again. Four
    // ints of four bytes fill its 16 bytes exactly.
    ipc::RpcBuffer wire(bytes, sizeof bytes);
    wire.storeInt(10);
    wire.storeInt(1);
    wire.storeInt(-5);
    wire.storeInt(7);
    // The third argument is the number of valid bytes, apart from the capacity given before it.
    ipc::RpcBuffer in(bytes, sizeof bytes, sizeof bytes);
    auto message = connection.deserialize(in);
    EXPECT_EQ(10, message->kind);
    EXPECT_EQ(1, message->index);
    EXPECT_EQ(-5, message->value);
    EXPECT_EQ(7, message->value2);
    // A short record reads as zeros past its end.
    ipc::RpcBuffer shortIn(bytes, sizeof bytes, 4);
    message = connection.deserialize(shortIn);
    EXPECT_EQ(10, message->kind);
    EXPECT_EQ(0, message->value2);
    EXPECT_STREQ("Crazy", healthName(ch_Crazy));
    EXPECT_STREQ("Away", healthName(ch_Away));
}

// Without a language from the HMI the sources would stay without one, so a countdown over three
// ticks of 2000 ms ends in a default. The routine polls are filtered out of the comparison, as
// they are not what is tested.
TEST_F(AppFixture, TheThirdTickSendsTheDefaultLanguageToEverySource)
{
    makeTasks();
    makeApp();
    advance(2000);
    advance(2000);
    // At 4000 ms the countdown is still running, so nothing but polls may have gone out.
    for (const std::string& device : tools::FakeTask::deviceNames()) {
        EXPECT_TRUE(printedExceptPoll(device).empty()) << device;
    }
    advance(2000);
    for (const std::string& device : tools::FakeTask::deviceNames()) {
        ASSERT_TRUE(waitForCommandsExceptPoll(device, 1)) << device;
        EXPECT_EQ(Strings{"10 c_SetLanguage \"en_US\""}, printedExceptPoll(device)) << device;
    }
    EXPECT_EQ(1u, countLines("setLanguage timeout triggered, defaulting language to \"en_US\""));
    // Two further ticks must not send the default again; the single command at "net" confirms it.
    advance(2000);
    advance(2000);
    EXPECT_EQ(1u, task("net").commands().size());
}

// The language arrives after the first tick, while the countdown is running, and must cancel it
// for good.
TEST_F(AppFixture, ALanguageFromTheHmiStopsTheDefault)
{
    makeTasks();
    makeApp();
    advance(2000);
    {
        MutexGuard guard(m_App->getMutex());
        m_App->setLanguage("fr_FR");
    }
    // Four more ticks lead to 10000 ms, well past the third tick at 6000 ms where the default
    // would have been sent.
    for (int i = 0; i < 4; ++i) {
        advance(2000);
    }
    ASSERT_TRUE(task("aux").waitForCommands(1, 5000));
    EXPECT_EQ(Strings{"10 c_SetLanguage \"fr_FR\""}, printed("aux"));
    EXPECT_EQ(0u, countLines("setLanguage timeout triggered, defaulting language to \"en_US\""));
}

// The media base takes the HMI's requests from its construction on, while the
// rest of the application is still being set up. A second thread plays the
// HMI, setting the language the moment the media base can take it: mostly
// before the sources are connected. Each source gets the language once.
TEST_F(AppFixture, ALanguageSetWhileTheApplicationIsSetUpReachesEverySource)
{
    makeTasks();
    std::atomic<bool> set(false);
    std::thread peer([&set] {
        // The deadline keeps the thread from spinning for ever if no media base appears; join
        // would then hang the whole test. In that case `set` stays false and the assertion after
        // the join reports it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            // The list is empty until the media base has registered itself, so polling it catches
            // the earliest moment at which a request can arrive.
            const auto services = hmi::dsi::media::DSIMediaBaseProxy::getInstance()->getServices(0);
            if (!services.empty()) {
                static_cast<MediaBaseImpl*>(services.front())
                    ->setPreferredLanguage(qrn::common::types::SmartPtr<std::string>(new std::string("de_DE")));
                set = true;
                return;
            }
            std::this_thread::yield();
        }
    });
    // Built directly while the peer is already running, so that the language can arrive in the
    // middle of the constructor.
    m_App = std::make_unique<MediaApplication>(m_Audio.object(), nullptr, 0, &m_Com);
    peer.join();
    ASSERT_TRUE(set);
    const std::string language = "10 c_SetLanguage \"de_DE\"";
    for (const std::string& device : tools::FakeTask::deviceNames()) {
        EXPECT_TRUE(pumpUntil([&] {
            const Strings sent = printed(device);
            // At least one is enough for the wait. The exact count is checked after another pump,
            // so that a second copy arriving late is caught as well.
            return std::count(sent.begin(), sent.end(), language) >= 1;
        })) << device;
    }
    pump();
    for (const std::string& device : tools::FakeTask::deviceNames()) {
        const Strings sent = printed(device);
        EXPECT_EQ(1, std::count(sent.begin(), sent.end(), language)) << device;
    }
    EXPECT_EQ(0, m_App->getLanguageCountdown());
}

// Pins the release to the millisecond: nothing at 19999 ms, the command at 20000 ms.
TEST_F(AppFixture, BackgroundWorkIsReleasedAfterTwentySeconds)
{
    makeTasks();
    makeApp();
    {
        MutexGuard guard(m_App->getMutex());
        // A language given now cancels the default, which would otherwise add a command at the
        // third tick. The release is then the second command apart from the polls, at index 1.
        m_App->setLanguage("en_GB");
    }
    for (const std::string& device : tools::FakeTask::deviceNames()) {
        ASSERT_TRUE(waitForCommandsExceptPoll(device, 1)) << device;
    }
    advance(19999);
    EXPECT_EQ(1u, task("sd1").commands().size());
    advance(1);
    for (const std::string& device : tools::FakeTask::deviceNames()) {
        ASSERT_TRUE(waitForCommandsExceptPoll(device, 2)) << device;
        EXPECT_EQ("23 c_ResourceControl 1 0", printedExceptPoll(device)[1]) << device;
    }
    EXPECT_EQ(1u, countLines("Uncorking players"));
}

// Calls the timer's handler directly, so the clock need not move and no other timer gets in
// between. The command goes to the source of the active medium, here device 6 with medium 1.
TEST_F(AppFixture, TheMuteTimerCompletesTheMicroMuteAtTheActiveSource)
{
    makeTasks();
    makeApp();
    m_App->setActiveMedium(6, 1);
    m_App->timerFired(MediaApplication::TIMER_MUTE);
    ASSERT_TRUE(task("usb1").waitForCommands(1, 5000));
    EXPECT_EQ(Strings{"16 c_MicroMuteComplete 1 0"}, printed("usb1"));
    EXPECT_EQ(1u, countLines("App -> Player: microMuteComplete"));
}

TEST_F(AppFixture, FactoryResetWithoutTheDatabaseFlagDoesNothing)
{
    makeTasks();
    makeApp();
    // Neither 0 nor 1 contains the bit of value 2 that the following tests pass to have the
    // databases deleted.
    m_App->factoryReset(0);
    m_App->factoryReset(1);
    // Lets anything that was sent or queued come through first; checking for silence without it
    // would prove little.
    pump();
    for (const std::string& device : tools::FakeTask::deviceNames()) {
        EXPECT_TRUE(task(device).commands().empty()) << device;
    }
    EXPECT_EQ(0u, m_Calls.mediaBase.count("finishFactoryReset"));
    EXPECT_TRUE(m_Calls.speech.calls().size() == 1);  // its start only
}

// An answer of 0 to the delete command means that the source has finished already. When no source
// asks for more time, the reset completes inside the factoryReset call, which is why the checks
// follow without a pump.
TEST_F(AppFixture, FactoryResetCompletesAtOnceWhenEverySourceAnswersZero)
{
    makeTasks();
    makeApp();
    for (const std::string& device : tools::FakeTask::deviceNames()) {
        task(device).answerInt(12, 0);
    }
    m_App->factoryReset(2);
    EXPECT_EQ(1u, m_Calls.mediaBase.count("finishFactoryReset"));
    EXPECT_EQ((Strings{"start", "requestFactoryReset"}), m_Calls.speech.calls());
    for (const std::string& device : tools::FakeTask::deviceNames()) {
        ASSERT_TRUE(task(device).waitForCommands(2, 5000)) << device;
        EXPECT_EQ((Strings{"12 c_DeleteDatabases", "13 c_ReopenDatabases"}), printed(device)) << device;
        // The deletion is a call because its answer decides whether a "done" message has to be
        // awaited. Reopening needs no answer and is a plain send.
        EXPECT_TRUE(task(device).commands()[0].call);
        EXPECT_FALSE(task(device).commands()[1].call);
        // The marks are taken back on completion; left standing, they would let the next reset
        // finish too early.
        EXPECT_FALSE(m_App->getDeviceConnection(tools::FakeTask::deviceId(device))->isResetDone());
    }
}

// An answer of 1 means that the source is still deleting and will report later. The reset stays
// open for usb1, while the absent "bt" must not hold it up.
TEST_F(AppFixture, FactoryResetWaitsForTheDoneMessageOfASourceThatAnsweredOne)
{
    makeTasks({"bt"});
    makeApp();
    task("usb1").answerInt(12, 1);
    m_App->factoryReset(2);
    pump();
    EXPECT_EQ(0u, m_Calls.mediaBase.count("finishFactoryReset"));
    // One command is the deletion alone: the databases are not reopened at the other sources
    // either while usb1 is still at work.
    EXPECT_EQ(1u, task("sd2").commands().size());
    // A "done" from another source changes nothing; usb1's completes it.
    task("sd2").post({50, 0, 0, 0});
    ASSERT_TRUE(pumpUntil([&] { return countLines("Card2 -> FactoryResetDone") == 1; }));
    EXPECT_EQ(0u, m_Calls.mediaBase.count("finishFactoryReset"));
    task("usb1").post({50, 0, 0, 0});
    ASSERT_TRUE(pumpUntil([&] { return m_Calls.mediaBase.count("finishFactoryReset") == 1; }));
    EXPECT_EQ(1u, m_Calls.mediaBase.count("finishFactoryReset"));
    ASSERT_TRUE(task("usb1").waitForCommands(2, 5000));
    EXPECT_EQ("13 c_ReopenDatabases", printed("usb1")[1]);
    EXPECT_EQ(1u, countLines("USB1 -> FactoryResetDone"));

    // The marks went with the completion: a second reset waits again, here
    // for the "done" that usb1 sends right after its answer.
    task("usb1").postOn(12, {50, 0, 0, 0});
    m_App->factoryReset(2);
    // The "done" is on its way, but it takes effect when the dispatch loop handles it, so the
    // count is still 1 when factoryReset returns.
    EXPECT_EQ(1u, m_Calls.mediaBase.count("finishFactoryReset"));
    ASSERT_TRUE(pumpUntil([&] { return m_Calls.mediaBase.count("finishFactoryReset") == 2; }));
    EXPECT_EQ(2u, countLines("USB1 -> FactoryResetDone"));
}

TEST_F(AppFixture, MessagesOtherThanTheHandledKindsAreLoggedAsUnhandled)
{
    makeTasks();
    makeApp();
    for (int32_t kind : {19, 25, 1000}) {
        task("usb2").post({kind, 0, 5, 6});
    }
    // The messages come in order: the last one's line means all are there.
    ASSERT_TRUE(pumpUntil([&] { return countLines("MeApp: unhandled message from device 7 = (1000, 0, 5, 6)"); }));
    // A further pump, so that a message reported twice would show up in the exact counts below.
    pump();
    for (int32_t kind : {19, 25, 1000}) {
        EXPECT_EQ(1u, countLines("MeApp: unhandled message from device 7 = (" + std::to_string(kind) + ", 0, 5, 6)"))
            << kind;
    }
}

// Four completions of different kinds from four sources. The second field of the message, the
// browse slot, chooses the handler; the handler is then given the device and the kind.
TEST_F(AppFixture, CompletionsGoToTheHandlerOfTheirBrowseSlot)
{
    makeTasks();
    makeApp();
    // Pending, then the completion for slot 5, then ready on the repeat.
    ipc::RpcBuffer pending(4);
    pending.storeInt(1);
    ipc::RpcBuffer ready(4);
    ready.storeInt(0);
    // The first call gets the 1 for pending, the double then posts the completion {30, 5, 0, 0},
    // and a repeated call gets the 0 for ready.
    task("usb1").answerPending(200, pending, {30, 5, 0, 0}, ready);
    {
        MutexGuard guard(m_App->getMutex());
        ipc::RpcBuffer command(16);
        command.storeInt(200);
        command.storeInt(0);
        command.storeInt(5);
        command.storeInt(0);
        ipc::RpcBuffer reply;
        m_App->getDeviceConnection(6)->call(command, reply);
        EXPECT_EQ(1, reply.getInt());
    }
    task("sd1").post({52, 4, 0, 0});
    task("cd").post({34, 6, 0, 0});
    // Slot 7 has no handler, so this completion must end in a log line and nothing else.
    task("net").post({31, 7, 0, 0});
    ASSERT_TRUE(pumpUntil([&] {
        return m_Calls.browsers[2].calls().size() == 1 && m_Calls.speech.calls().size() == 2 &&
               m_Calls.entryDetail.calls().size() == 1 && countLines("Net -> EnumCompletion 7 [31]") == 1;
    }));
    EXPECT_EQ(Strings{"handleDeviceMessage(6, 30)"}, m_Calls.browsers[2].calls());
    EXPECT_EQ((Strings{"start", "handleDeviceMessage(3, 52)"}), m_Calls.speech.calls());
    EXPECT_EQ(Strings{"handleDeviceMessage(1, 34)"}, m_Calls.entryDetail.calls());
    // Slot 5 belongs to browser 2, so the other four must have stayed untouched; a mix-up of slot
    // and index would show here.
    for (int i = 0; i < 5; ++i) {
        if (i != 2) {
            EXPECT_TRUE(m_Calls.browsers[i].calls().empty()) << i;
        }
    }
    EXPECT_EQ(1u, countLines("Net -> EnumCompletion 7 [31]"));
    {
        MutexGuard guard(m_App->getMutex());
        // The repeat carries the bare command id. The answer is now a single int of 0, four bytes
        // long, which tells a real "ready" from the empty reply of a failed call.
        ipc::RpcBuffer command(4);
        command.storeInt(200);
        ipc::RpcBuffer reply;
        m_App->getDeviceConnection(6)->call(command, reply);
        EXPECT_EQ(0, reply.getInt());
        EXPECT_EQ(4u, reply.getSize());
    }
}

// The HMI side (the delivery thread) works on the connections, records and
// active medium under the mutex while the main thread runs the health,
// start and mute timers and takes a source's messages.
TEST_F(AppFixture, HmiSideCallsRunAgainstTheTimers)
{
    makeTasks();
    makeApp();
    task("usb2").refuseAll(true);
    std::atomic<bool> done{false};
    std::thread hmi([&] {
        for (int round = 0; !done; ++round) {
            // Taken anew in each round and released at its end, which gives the main thread's
            // timers their turn between two rounds.
            MutexGuard guard(m_App->getMutex());
            // Even rounds choose device 7 with medium 0, odd rounds device 6 with medium 1, so the
            // active medium keeps changing under the timers.
            m_App->setActiveMedium(round % 2 ? 6 : 7, static_cast<uint8_t>(round % 2));
            if (MediumState* medium = m_App->getActiveMediumState()) {
                medium->m_Position = round;
            }
            m_App->setPlayMode(round % 2 ? 16 : 0);
            m_App->isActiveModeMix();
            m_App->setTrackTime(round);
            // Device 7 refuses everything, so this query supplies the failures that the ticks
            // count until the connection is Dead.
            queryModes(*m_App->getDeviceConnection(7));
            // Bounded: each profile change keeps the last-state memory busy,
            // and the loop below pumps until things are quiet.
            if (round % 16 == 0 && round < 256) {
                m_App->setLanguage("de_DE");
                m_App->factoryReset(2);
                m_App->changeProfile(round % 7);
            }
        }
    });
    // Twelve ticks make 24000 ms of manual time, enough for the eight failing ticks as well as the
    // release of background work at 20000 ms.
    for (int tick = 0; tick < 12; ++tick) {
        task("usb1").post({10, 0, tick, 0});
        advance(2000);
        m_App->timerFired(MediaApplication::TIMER_MUTE);
    }
    // Must come before the join, since the thread's loop ends on nothing else.
    done = true;
    hmi.join();
    size_t tracks = 0;
    pumpUntil([&] {
        // Set back on each pass because the loop counts through the complete log again; otherwise
        // earlier passes would be added in.
        tracks = 0;
        for (const auto& line : lines()) {
            tracks += line.rfind("USB1.0 -> Track $", 0) == 0 ? 1 : 0;
        }
        return tracks == 12;
    });
    // One line for each message posted: none was lost or handled twice while the other thread was
    // changing the active medium.
    EXPECT_EQ(12u, tracks);
    MutexGuard guard(m_App->getMutex());
    EXPECT_EQ(ch_Dead, m_App->getDeviceConnection(7)->getHealth());
    EXPECT_EQ(1u, countLines("Uncorking players"));
}

}}}}
