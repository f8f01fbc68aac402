// The diagnosis handler on task doubles and the manual clock: the drive
// watch over successive expiries (temperature, cable, mechanism), the coding
// of the device set, and the measurement answer.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/media/app/DiagHandler.h"
#include "app/media/app/MediaBaseImpl.h"
#include "communication/carcom/diagnosis/interfaces/DiagnosisEvents.h"
#include "tests/app/media/app/AppFixture.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
namespace diag = qrn::carcom::diagnosis::interfaces;
using Strings = std::vector<std::string>;
using qrn::common::system::MutexGuard;

namespace {

// As it stands this is a healthy reading: connected, 40 degrees, valid, and with neither `good`
// nor `fault` set. A test changes just the field it is about, so anything reported can be put down
// to that field.
struct Drive {
    uint8_t connection = 1;
    uint8_t temperature = 40;
    bool valid = true;
    uint8_t good = 0;
    uint8_t fault = 0;
};

class DiagHandlerTest : public AppFixture {
protected:
    void start(uint32_t runtimeOpts = 0)
    {
        makeTasks();
        makeApp(false, runtimeOpts);
        startApp();
        m_Diag = &m_App->getDiagHandler();
        // The last state (empty without a persistence master) and the
        // hardware information come at start; the disc stays available for
        // these tests, and what start sent is not theirs.
        awaitLastState();
        // Held to the end of start(), so that the three media base calls below act as one step
        // under the app's mutex.
        MutexGuard guard(m_App->getMutex());
        // Read before device 1 is unsuppressed, so that the set given back afterwards is the one
        // the start left, whatever lifting the suppression does to the mask.
        const int32_t previous = m_App->getMediaBase().getDeviceMask();
        m_App->getMediaBase().setDeviceSuppressed(1, false);
        m_App->getMediaBase().setDeviceSet(previous);
    }

    // The drive answers `drive` to the next expiry, which is then run.
    void poll(const Drive& drive)
    {
        uint8_t block[DiagHandler::DRIVE_BLOCK_SIZE] = {};
        block[0] = drive.connection;
        // One flag drives both bytes 8 and 9, so the tests see either both set or both clear.
        block[8] = drive.valid ? 1 : 0;
        block[9] = drive.valid ? 1 : 0;
        block[13] = drive.temperature;
        block[16] = drive.good;
        block[17] = drive.fault;
        ipc::RpcBuffer reply(32);
        reply.storeBlob(block, sizeof block);
        // The answer has to be in place before the clock moves, because advance() runs the expiry
        // that asks for it. Clearing the sent events in between means that sent() afterwards holds
        // what this one reading caused.
        task("cd").answer(112, reply);
        m_Com.clear();
        // The first expiry after a start has its own delay. m_Polls therefore has to go back to 0
        // whenever the app is started again within one test, or the clock would advance by the
        // wrong interval.
        advance(m_Polls++ == 0 ? DiagHandler::FIRST_POLL_MS : DiagHandler::POLL_MS);
    }

    // The sent events with that id prefix ("0x080c1234").
    Strings sent(const std::string& prefix)
    {
        // The match is by prefix, so a shortened id catches a family of events: "0x080c123" finds
        // both 0x080c1233 and 0x080c1234.
        Strings out;
        for (const std::string& line : m_Com.printed()) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    void loadMecha(char count)
    {
        ipc::RpcBuffer buffer(4);
        buffer.storeChar(count);
        m_Diag->loadMechaState(buffer);
    }

    DiagHandler* m_Diag = nullptr;
    // Readings given to the handler since its last start; poll() chooses the delay by it.
    int m_Polls = 0;
};

}

TEST_F(DiagHandlerTest, StartReportsTheTemperatureThenTheTwoStartEvents)
{
    start();
    const Strings events = m_Com.printed();
    std::vector<size_t> at;
    // std::find compares whole lines, so the first text carries its argument 0 as well. The test
    // asks only for ascending positions; other events may lie between the three.
    for (const char* id : {"0x080c1233 0", "0x08030858", "0x080308be"}) {
        const auto it = std::find(events.begin(), events.end(), id);
        ASSERT_NE(events.end(), it) << id;
        at.push_back(static_cast<size_t>(it - events.begin()));
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(1u, countLines("  CAN <- Temp normal"));
}

// Overheating needs three readings in a row above 86. With 90, 90, 90, 90, 86 the third sends
// 0x080c1234, the fourth adds nothing because the state is already reported, and 86 itself is no
// longer too hot, so it sends 0x080c1233. In 90, 90, 80, 90 the 80 starts the count again and the
// last 90 is only the first of a new run.
TEST_F(DiagHandlerTest, TemperatureSequences)
{
    struct Case {
        const char* name;
        uint32_t options;
        // The value 200 matters because it does not fit a signed byte: read as signed it would be
        // negative and never count as hot.
        std::vector<uint8_t> temperatures;
        // After each reading: overheated, and the temperature event sent ("" for none).
        std::vector<bool> overheated;
        std::vector<std::string> event;
    } cases[] = {
        {"three high, one more, then 86", 0, {90, 90, 90, 90, 86}, {false, false, true, true, false},
         {"", "", "0x080c1234 0", "", "0x080c1233 0"}},
        {"interrupted", 0, {90, 90, 80, 90}, {false, false, false, false}, {"", "", "", ""}},
        {"200 is above 86", 0, {200, 200, 200}, {false, false, true}, {"", "", "0x080c1234 0"}},
        {"-nt", DiagHandler::OPT_NO_TEMPERATURE, {100, 100, 100, 100}, {false, false, false, false},
         {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.options);
        for (size_t i = 0; i < c.temperatures.size(); ++i) {
            SCOPED_TRACE(i);
            Drive drive;
            drive.temperature = c.temperatures[i];
            poll(drive);
            EXPECT_EQ(c.overheated[i], m_Diag->isDiscOverheated(1));
            // The reading concerns device 1 alone; another device must not be taken for overheated
            // along with it.
            EXPECT_FALSE(m_Diag->isDiscOverheated(3));
            Strings temperature = sent("0x080c123");
            // The whole list is compared, so a second event or one of the opposite kind in the
            // same reading fails too.
            EXPECT_EQ(c.event[i].empty() ? Strings{} : Strings{c.event[i]}, temperature);
            // The drive report goes with every change.
            EXPECT_EQ(c.event[i].empty() ? 0u : 1u, sent("0x07040011").size());
        }
        if (c.options != 0) {
            // The option stops the evaluation, not the reading: four polls at 100 still leave four
            // log lines, though none of them counts towards overheating.
            EXPECT_EQ(4u, countLines("Disc  -> (Temp 100)"));
        }
        // Each case gets a fresh app by running the fixture's own tear-down and set-up here. The
        // last SetUp() is balanced by the TearDown() that the framework calls after the test.
        TearDown();
        SetUp();
        m_Polls = 0;
    }
}

TEST_F(DiagHandlerTest, ADroppedConnectionIsReportedOnTheFifthReadingAndItsReturnAtOnce)
{
    start();
    Drive drive;
    drive.connection = 0;
    // Four bad readings are tolerated, the fifth sends the value 3, and the sixth is silent
    // because the drop has already been reported.
    for (int i = 1; i <= 6; ++i) {
        poll(drive);
        EXPECT_EQ(i == 5 ? Strings{"0x08030840 3"} : Strings{}, sent("0x08030840")) << i;
    }
    EXPECT_EQ(1u, countLines("  CAN <- Cable error"));
    drive.connection = 1;
    // Going back to connected is not counted out: the first such reading sends the value 1, and
    // the next one sends nothing more.
    poll(drive);
    EXPECT_EQ(Strings{"0x08030840 1"}, sent("0x08030840"));
    poll(drive);
    EXPECT_TRUE(sent("0x08030840").empty());
}

// (The hardware variant now comes at start, from the last-state memory's
// thread, so the window before it cannot be held open here.)
TEST_F(DiagHandlerTest, CableWaitsForValidReadings)
{
    start();
    Drive drive;
    drive.connection = 1;
    drive.valid = false;
    poll(drive);
    EXPECT_TRUE(sent("0x08030840").empty());
    EXPECT_EQ(0, m_Diag->getCableCount());
}

// Two counters work together here. getMechaCount() follows the current run of fault readings and
// stops at 5; getMechaErrorCount() goes up once per run and stops at 3. Only the reading that
// completes the third run is reported as a fault.
TEST_F(DiagHandlerTest, MechanismFaultEpisodesAndRecovery)
{
    start();
    Drive fault;
    fault.fault = 1;
    // The count came with the last state at start; loaded again it is
    // reported again.
    m_Com.clear();
    loadMecha(0);
    EXPECT_EQ(Strings{"0x08030846 1"}, sent("0x08030846"));
    Drive invalid;
    invalid.valid = false;
    for (int episode = 1; episode <= 3; ++episode) {
        for (int i = 1; i <= 6; ++i) {
            poll(fault);
            // In runs 1 and 2 the fifth reading raises the error count to 1 and 2 without an
            // event. In run 3 it reaches 3 and sends the value 3; the sixth reading changes
            // nothing.
            const bool reported = episode == 3 && i == 5;
            EXPECT_EQ(reported ? Strings{"0x08030846 3"} : Strings{}, sent("0x08030846")) << episode << "." << i;
        }
        EXPECT_EQ(episode, m_Diag->getMechaErrorCount());
        EXPECT_EQ(5, m_Diag->getMechaCount());
        // An invalid reading ends the run but leaves the error count alone. Without it the next
        // fault readings would still belong to the old run and no new episode would be counted.
        poll(invalid);
        EXPECT_EQ(0, m_Diag->getMechaCount());
    }
    // A fourth episode adds nothing.
    for (int i = 0; i < 5; ++i) {
        poll(fault);
    }
    EXPECT_EQ(3, m_Diag->getMechaErrorCount());
    Drive good;
    // A reading flagged good clears the error count at once, from 3 to 0. This takes back the
    // reported fault with the value 1 and sends the drive report once.
    good.good = 1;
    poll(good);
    EXPECT_EQ(0, m_Diag->getMechaErrorCount());
    EXPECT_EQ(Strings{"0x08030846 1"}, sent("0x08030846"));
    EXPECT_EQ(1u, sent("0x07040011").size());
}

TEST_F(DiagHandlerTest, LoadedCountsAndTheReset)
{
    start();
    struct Case {
        char stored;
        uint8_t loaded;
    } cases[] = {{0, 0}, {2, 2}, {3, 3}, {4, 0}, {7, 0}};
    // Stored counts up to 3 are taken over. The values 4 and 7 lie beyond what the handler itself
    // can reach and are loaded as 0; monitoring is on in either case.
    for (const Case& c : cases) {
        loadMecha(c.stored);
        EXPECT_EQ(c.loaded, m_Diag->getMechaErrorCount()) << int(c.stored);
        EXPECT_TRUE(m_Diag->isMechaMonitoring());
    }
    loadMecha(3);
    m_Com.clear();
    // Starts from a loaded 3, so the value 1 that follows comes from the reset and not from a
    // count that was already 0.
    m_Diag->resetMecha();
    EXPECT_EQ(0, m_Diag->getMechaErrorCount());
    EXPECT_EQ(Strings{"0x08030846 1"}, sent("0x08030846"));
}

TEST_F(DiagHandlerTest, WithoutTheDiscTheErrorEntriesAreOnlyLogged)
{
    start();
    {
        MutexGuard guard(m_App->getMutex());
        m_App->getMediaBase().setDeviceCodedOff(1, true);
    }
    m_Com.clear();
    // A count of 3 is an error entry. With device 1 coded off it is not sent, and the log line in
    // parentheses is the only trace of it.
    loadMecha(3);
    EXPECT_TRUE(sent("0x08030846").empty());
    EXPECT_EQ(1u, countLines("  (CAN <- Mecha error)"));
}

TEST_F(DiagHandlerTest, CodingAppliesOnceAllThreeRecordsCame)
{
    start();
    diag::general::C_CodingInformation coding;
    coding.setRawByte(19, 0xC0);
    coding.setRawByte(8, 0x10);
    diag::general::C_VehicleConfiguration configuration;
    configuration.setRawByte(10, 2);
    diag::media::C_DiagRequest_AdaptionDataMedia adaption;
    adaption.setValue(0, 1);
    adaption.setValue(1, 0);
    const int32_t before = m_App->getMediaBase().getDeviceMask();
    m_Diag->onCodingInformation(coding);
    // The coding information has its own answer, sent at once, although the device set still waits
    // for the other two records.
    EXPECT_EQ(Strings{"0x08030859 1"}, sent("0x08030859"));
    {
        // Of the three record calls this one is made with the mutex held, and the block releases
        // it before onAdaptionRequest() is called.
        MutexGuard guard(m_App->getMutex());
        m_Diag->onVehicleConfiguration(configuration);
    }
    // Two of the three records are in and the mask must not have moved; a partly coded device set
    // would show here.
    EXPECT_EQ(before, m_App->getMediaBase().getDeviceMask());
    m_Com.clear();
    m_Diag->onAdaptionRequest(adaption);
    ASSERT_EQ(1u, m_Com.events().size());
    auto* response = dynamic_cast<const diag::AdaptionResponseEvent*>(m_Com.events()[0].get());
    // The cast gives null for an event of another type, so this has to stop the test before the
    // response is used.
    ASSERT_NE(nullptr, response);
    EXPECT_EQ(0x080308BDu, response->getEventId());
    EXPECT_TRUE(response->getData1().getBit0());
    MutexGuard guard(m_App->getMutex());
    MediaBaseImpl& base = m_App->getMediaBase();
    EXPECT_TRUE(base.isDeviceAvailable(6));
    EXPECT_FALSE(base.isDeviceAvailable(7));
    EXPECT_FALSE(base.isDeviceAvailable(8));
    EXPECT_FALSE(base.isDeviceAvailable(4));
    EXPECT_TRUE(base.isDeviceAvailable(2));
    EXPECT_FALSE(base.isDeviceAvailable(5));
}

TEST_F(DiagHandlerTest, MeasurementFillsTheAskedGroups)
{
    start();
    uint8_t card[DiagHandler::CARD_BLOCK_SIZE] = {};
    // Month 3 of year 0x0A7, serial 0x12345678, revision 2.1, "ABCDE", OEM "XY", maker 0x1B.
    const uint8_t head[] = {0x00, 0x73, 0x0A, 0x78, 0x56, 0x34, 0x12, 0x21,
                            'E',  'D',  'C',  'B',  'A',  'X',  'Y',  0x1B};
    // Fills the first 16 bytes; the two set after this are expected to come back as the leading 1
    // and 0 of the entry.
    std::copy(head, head + 16, card);
    card[16] = 1;
    card[17] = 0;
    ipc::RpcBuffer cardReply(32);
    cardReply.storeBlob(card, sizeof card);
    task("sd1").answer(112, cardReply);
    // The word is the first number divided by 1000: 128000 gives 128. A first number of 0 gives
    // 0xFFFE, and an empty text gives 0xFFFF even though the number is 128000.
    struct Case {
        int32_t first;
        const char* text;
        uint16_t word4;
    } cases[] = {{128000, "Song", 128}, {0, "Song", 0xFFFE}, {128000, "", 0xFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word4);
        ipc::RpcBuffer player(64);
        player.storeInt(c.first);
        player.storeInt(0);
        player.storeInt(0);
        player.storeString(c.text);
        task("usb1").answer(111, player);
        {
            MutexGuard guard(m_App->getMutex());
            // The player block is about the active medium, so device 6 has to be active before the
            // request. The events are cleared after this, so the single one expected below is the
            // response.
            m_App->setActiveMedium(6, 0);
        }
        m_Com.clear();
        diag::media::C_DiagRequest_MeasurementDataMedia request;
        request.setGroup(9);
        m_Diag->onMeasurementRequest(request);
        const auto& events = m_Com.events();
        ASSERT_EQ(1u, events.size());
        auto* response = dynamic_cast<const diag::MeasurementResponseEvent*>(events[0].get());
        ASSERT_NE(nullptr, response);
        const auto& r = response->getData1();
        EXPECT_EQ(9, r.getGroup());
        const uint8_t* entry = r.getEntry(0);
        // The card's multi-byte fields come out in reverse: 78 56 34 12 becomes 12 34 56 78, and
        // "EDCBA" becomes "ABCDE", while "XY" keeps its order. In the date, 0x73 and 0x0A hold
        // month 3 and year 0x0A7, which are sent as 0xA7 and 0x30.
        const uint8_t expected[17] = {1, 0, 0x1B, 'X', 'Y', 'A', 'B', 'C', 'D', 'E', 0x21, 0x12, 0x34, 0x56, 0x78,
                                      0xA7, 0x30};
        EXPECT_TRUE(std::equal(expected, expected + 17, entry));
        // Entry 1 keeps its defaults.
        diag::media::C_DiagResponse_MeasurementDataMedia defaults;
        EXPECT_TRUE(std::equal(defaults.getEntry(1), defaults.getEntry(1) + 17, r.getEntry(1)));
        const uint8_t* block = r.getBlock();
        EXPECT_EQ(5, block[0]);
        EXPECT_EQ(c.word4, block[47] << 8 | block[48]);
        // The text field is 20 bytes wide: "Song" is filled up with 16 spaces, while an empty text
        // becomes 20 dashes rather than spaces.
        EXPECT_EQ(*c.text ? std::string(c.text) + std::string(16, ' ') : std::string(20, '-'),
                  std::string(reinterpret_cast<const char*>(block + 27), 20));
        EXPECT_EQ(255, block[75]);
    }
}

TEST_F(DiagHandlerTest, ACardReaderWithoutCardGivesTheDefaults)
{
    start();
    diag::media::C_DiagRequest_MeasurementDataMedia request;
    request.setGroup(9);
    m_Com.clear();
    m_Diag->onMeasurementRequest(request);
    // at() throws if no event was sent, so a silent handler fails the test instead of reading past
    // the end.
    auto* response = dynamic_cast<const diag::MeasurementResponseEvent*>(m_Com.events().at(0).get());
    ASSERT_NE(nullptr, response);
    const uint8_t* entry = response->getData1().getEntry(0);
    diag::media::C_DiagResponse_MeasurementDataMedia defaults;
    const uint8_t* want = defaults.getEntry(0);
    EXPECT_EQ(0, entry[0]);
    EXPECT_EQ(255, entry[1]);
    // Only the first two bytes are set for the empty reader; the other 15 have to equal those of a
    // freshly built response.
    EXPECT_TRUE(std::equal(want + 2, want + 17, entry + 2));
    const uint8_t* block = response->getData1().getBlock();
    // No medium was made active here, so the block starts with 255 where the test above finds 5.
    EXPECT_EQ(255, block[0]);
    EXPECT_EQ(0xFFFF, block[47] << 8 | block[48]);
}

}}}}
