// The speech handler on the application with task doubles, a recording
// communication client and the manual clock. Its browsers are fakes that
// answer "pending" a given number of times (the device works; a completion
// message of slot 4 resumes the handler) and then serve a list of titles.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "app/media/app/DbCategoryBrowser.h"
#include "app/media/app/DbTrackBrowser.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/SpeechHandler.h"
#include "tests/app/media/app/AppFixture.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::system::MutexGuard;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;
using Ids = std::vector<int64_t>;
using Strings = std::vector<std::string>;

namespace {

// A medium id is the device times 256 plus the index within the device. With 1536 for USB1 at
// index 0, index 1 is 1537, and an id above 0xFFFF names no medium.
const int32_t USB1_MEDIUM_ID = di_Usb1 * 256;
// The completion message that resumeUntil hands to handleDeviceMessage; without one, a handler
// whose browser answered "pending" has no cue to ask again.
const int32_t MSG_LIST_READY = 34;

// What the fake browsers of one test share with it.
struct BrowserScript {
    // The fake's tryGetListItem does not check an index against this, so keeping a window within
    // the list is left to the handler under test.
    uint32_t size = 0;           // entries: ids 1001.., titles "Title 1"..
    size_t nameLength = 0;       // titles padded to this many characters
    // One count for all browsers of the test: an answer that pends on one browser is used up for
    // the next one too. It is not touched while fail is set.
    int pendingAnswers = 0;      // answers that pend before the next one is served
    bool fail = false;           // every call fails (dead connection)
    std::set<int64_t> absent;    // ids the pick list leaves out
    bool zeroIdEntry = false;    // each pick list also holds an entry with id 0
    // Sizes of the id groups asked for, in order, noted only when the call is served; a group that
    // first pends and is then repeated counts once.
    std::vector<size_t> pickGroups;
    // Calls of the browser factory. Zero proves that a request was turned down before a browser
    // was made for it.
    int made = 0;
    // Info type of each factory call, in order, which shows whose request got a browser when.
    std::vector<int32_t> infoTypes;
};

// The number in the title is the id less 1000, so 1001 gives "Title 1". With nameLength 1000 that
// title of 7 characters gets 993 times 'x'; a nameLength at or below the title's own length
// changes nothing.
ListEntryPtr titleEntry(const BrowserScript& script, int64_t id)
{
    ListEntryPtr entry(new ListEntry);
    entry->entryId = id;
    std::string title = "Title " + std::to_string(id - 1000);
    if (script.nameLength > title.size()) {
        title.append(script.nameLength - title.size(), 'x');
    }
    entry->title = TextPtr(new std::string(title));
    entry->name = TextPtr(new std::string("name"));
    // Every tenth entry is a text key, whose name is not exported.
    entry->flags = id % 10 == 0 ? LIST_FLAG_TEXT_KEY : 0;
    return entry;
}

// A browser without a device behind it. Its list calls go through served(), which sets the outcome
// before they return, so a caller that gets a null result can tell from the outcome whether to
// wait for a completion message or to give up. It holds a reference to the script, not a copy:
// changes a test makes between requests take effect at once, and the script must outlive the
// browser.
class FakeSpeechBrowser : public Browser {
public:
    explicit FakeSpeechBrowser(BrowserScript& script) : m_Script(script) {}

    // Answers even while the list pends or the connection fails, so a size alone does not mean
    // that entries can be read.
    int32_t getListSize() override { return static_cast<int32_t>(m_Script.size); }
    ListEntryList changePath() override
    {
        // An empty list means the path is there; a null list means not served. The two must stay
        // distinct, since the entries are read by index and never come from this list.
        return served() ? ListEntryList(new std::vector<ListEntryPtr>()) : ListEntryList();
    }
    ListEntryPtr tryGetListItem(int32_t index) override
    {
        // Index 0 is id 1001, so a window starting at 5 begins with id 1006.
        return served() ? titleEntry(m_Script, 1001 + index) : ListEntryPtr();
    }
    ListEntryList getPickList(const std::vector<int64_t>& ids) override
    {
        // Leaving here before the group is noted keeps pending and failed calls out of pickGroups.
        if (!served()) {
            return ListEntryList();
        }
        m_Script.pickGroups.push_back(ids.size());
        ListEntryList list(new std::vector<ListEntryPtr>());
        // The extra entry comes first and in each group, so a handler that pairs answers with
        // asked ids by position would be off by one from the start.
        if (m_Script.zeroIdEntry) {
            list->push_back(titleEntry(m_Script, 0));
        }
        for (int64_t id : ids) {
            // Ids outside the list are dropped silently, as are the absent ones, so the answer can
            // be shorter than the question. With size 40 the ids 1001 to 1040 exist and 5000 does
            // not.
            if (id > 1000 && id <= 1000 + static_cast<int64_t>(m_Script.size) && m_Script.absent.count(id) == 0) {
                list->push_back(titleEntry(m_Script, id));
            }
        }
        return list;
    }
    bool idToIndex(int64_t, int32_t&) override { return false; }
    int32_t checkEntry(int32_t, int64_t, bool) override { return 1; }
    bool setRange() override { return false; }
    bool getAlphabeticalIndex(CharacterInfoList&) override { return false; }
    ListEntryList queryCurrentPath() override { return ListEntryList(); }

private:
    // Pends while the script says so, then serves (or fails throughout).
    bool served()
    {
        // Failure is tested first, so a dead connection never pends and a request on it ends
        // without a completion message.
        if (m_Script.fail) {
            setOutcome(bo_Failed);
            return false;
        }
        // Each pending answer lowers the count, so with 2 the first two calls pend and the third
        // is served.
        if (m_Script.pendingAnswers > 0) {
            --m_Script.pendingAnswers;
            setOutcome(bo_Pending);
            return false;
        }
        setOutcome(bo_Done);
        return true;
    }

    BrowserScript& m_Script;
};

// Joins the handler of a real application object to the fake browsers. A test sets up media and
// the script, calls the handler, sends completion messages if answers pend, and then reads the
// replies from the events that m_Com has kept. Events pile up over a test unless it clears m_Com,
// which is why the reply helpers take an index.
class SpeechHandlerTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        makeTasks();
        makeApp();
        m_Speech = &m_App->getSpeechHandler();
        // The factory must be in place before the first request. It hands out a new browser per
        // call and keeps no pointer to it; the test sees it only through the script.
        m_Speech->setBrowserFactory([this](DeviceConnection*, int32_t slot, uint8_t, int32_t infoType) -> Browser* {
            EXPECT_EQ(4, slot);
            ++m_Script.made;
            m_Script.infoTypes.push_back(infoType);
            return new FakeSpeechBrowser(m_Script);
        });
        // Events sent while the application starts are dropped here, so the tests can count from
        // zero.
        pump();
        m_Com.clear();
    }

    // A medium with its database available (db state bit 0, no failure).
    void setMedium(int32_t device, int32_t index, int32_t type = 5, int32_t dbState = 1, int32_t dbState2 = 0,
                   int32_t presence = MediumState::pr_Ready)
    {
        // Medium state belongs to the application and is changed under its mutex. The guard ends
        // with this method, before a test calls the handler.
        MutexGuard guard(m_App->getMutex());
        MediumState* medium = m_App->getMediumState(device, index);
        ASSERT_NE(nullptr, medium);
        medium->m_Presence = presence;
        medium->m_MediumType = type;
        medium->m_DbState = dbState;
        medium->m_DbState2 = dbState2;
        // The identifier comes back as the second field of the announcement, for example "ID-6.0"
        // for USB1 at index 0.
        medium->m_Identifier = "ID-" + std::to_string(device) + "." + std::to_string(index);
    }
    // Changes the state only; the handler notices at the next announceAll.
    void removeMedium(int32_t device, int32_t index) { setMedium(device, index, 0, 0, 0, MediumState::pr_None); }

    // The speech events sent, in order.
    std::vector<QrnEvent*> speechEvents()
    {
        std::vector<QrnEvent*> out;
        for (const QrnEventPtr& event : m_Com.events()) {
            // The upper 16 bits select the speech events, the lower 16 the kind. The pointers stay
            // owned by the client, so they must not be used after m_Com.clear().
            if ((event->getEventId() & 0xFFFF0000) == 0x0E040000) {
                out.push_back(event.get());
            }
        }
        return out;
    }
    std::vector<std::string> printedSpeech()
    {
        std::vector<std::string> out;
        for (const std::string& line : m_Com.printed()) {
            // The client prints ids in lower case with eight digits, so the first six characters
            // are the same upper 16 bits that speechEvents compares.
            if (line.compare(0, 6, "0x0e04") == 0) {
                out.push_back(line);
            }
        }
        return out;
    }
    SpeechHandler::ResolveReplyEvent* resolveReply(size_t index = 0)
    {
        return lastOf<SpeechHandler::ResolveReplyEvent>(SpeechHandler::EV_RESOLVE_REPLY, index);
    }
    SpeechHandler::DownloadReplyEvent* downloadReply(size_t index = 0)
    {
        return lastOf<SpeechHandler::DownloadReplyEvent>(SpeechHandler::EV_DOWNLOAD_REPLY, index);
    }
    // Counts from the oldest event: index 0 is the first with this id, index 1 the second. Null
    // means that there are not so many, or that the event is not an E.
    template <class E>
    E* lastOf(uint32_t id, size_t index)
    {
        size_t seen = 0;
        for (QrnEvent* event : speechEvents()) {
            // The count moves only on a matching id, because && skips the right side otherwise.
            if (event->getEventId() == id && seen++ == index) {
                return dynamic_cast<E*>(event);
            }
        }
        return nullptr;
    }
    // Completion messages of slot 4 until `done` or `limit` of them.
    void resumeUntil(const std::function<bool()>& done, int limit = 20)
    {
        // The condition is tested before each message, so nothing is sent if the reply is already
        // there. The limit keeps a handler that never answers from hanging the test; the caller
        // must then check for the reply itself.
        for (int i = 0; i < limit && !done(); ++i) {
            m_Speech->handleDeviceMessage(di_Usb1, MSG_LIST_READY);
        }
    }
    std::vector<std::string> speechLines()
    {
        std::vector<std::string> out;
        for (const auto& record : m_Capture.backEnd().recordsOf("qrn.media.speechhandler")) {
            out.push_back(qrn::test::plainLogText(record.text));
        }
        return out;
    }
    bool logged(const std::string& text)
    {
        const auto all = speechLines();
        // Compares whole lines, so a text that is only part of a log line is not found.
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Skips the announcement, whose identifier is a string and so has no readable form as decimal
    // integers.
    static Strings afterFirst(const Strings& all) { return all.empty() ? all : Strings(all.begin() + 1, all.end()); }
    static Ids idRange(int64_t first, size_t count)
    {
        Ids ids;
        for (size_t i = 0; i < count; ++i) {
            ids.push_back(first + static_cast<int64_t>(i));
        }
        return ids;
    }

    BrowserScript m_Script;
    SpeechHandler* m_Speech = nullptr;
};

// ---------------------------------------------------------------- media

TEST_F(SpeechHandlerTest, AnnouncesAStickOnceAndItsRemoval)
{
    setMedium(di_Usb1, 0, 5, 1 | 4);
    m_Speech->sendDevices();
    m_Speech->announceAll();  // already announced: nothing again
    auto* available = lastOf<SpeechHandler::AvailableEvent>(SpeechHandler::EV_MEDIUM_AVAILABLE, 0);
    ASSERT_NE(nullptr, available);
    EXPECT_EQ(1536, available->getData1());
    EXPECT_EQ("ID-6.0", available->getData2());
    EXPECT_EQ(1, available->getData3());  // db state bit 2
    EXPECT_EQ(1u, speechEvents().size());

    removeMedium(di_Usb1, 0);
    m_Speech->announceAll();
    m_Speech->announceAll();
    // Two calls after the removal yield one event: the medium was struck from the announced set by
    // the first.
    EXPECT_EQ((Strings{"0x0e040007 1536"}), afterFirst(printedSpeech()));
    EXPECT_EQ(0u, m_Speech->getAnnounced());
}

TEST_F(SpeechHandlerTest, SendDevicesTwiceAnnouncesEveryMediumTwiceInBitOrder)
{
    setMedium(di_Usb2, 1);
    setMedium(di_Card1, 0);
    setMedium(di_Usb1, 1);
    setMedium(di_Disc, 0);  // the disc is never announced
    m_Speech->sendDevices();
    m_Speech->sendDevices();
    std::vector<int32_t> ids;
    for (QrnEvent* event : speechEvents()) {
        ids.push_back(dynamic_cast<SpeechHandler::AvailableEvent&>(*event).getData1());
    }
    // Ids ascend although the media were set in another order. The disc is missing, and the second
    // sendDevices repeats all three.
    EXPECT_EQ((std::vector<int32_t>{768, 1537, 1793, 768, 1537, 1793}), ids);
    // 768 holds bit 0, 1537 bit 3 and 1793 bit 5.
    EXPECT_EQ(1u | 8u | 32u, m_Speech->getAnnounced());
}

TEST_F(SpeechHandlerTest, OnlyReadyDatabaseMediaAreSpeechMedia)
{
    struct Case {
        int32_t type, dbState, dbState2, presence;
        bool speech;
    } cases[] = {
        {4, 1, 0, MediumState::pr_Ready, true},    {9, 1, 0, MediumState::pr_Changed, true},
        {14, 1, 0, MediumState::pr_Ready, true},   {17, 1, 0, MediumState::pr_Ready, true},
        {3, 1, 0, MediumState::pr_Ready, false},   {10, 1, 0, MediumState::pr_Ready, false},
        {18, 1, 0, MediumState::pr_Ready, false},  {5, 0, 0, MediumState::pr_Ready, false},
        {5, 1, 1, MediumState::pr_Ready, false},   {5, 1, 0, MediumState::pr_Known, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " db " << c.dbState << "/" << c.dbState2
                                        << " presence " << c.presence);
        // All rows reuse one medium. The last three have the accepted type 5 and fail on the
        // database state or the presence alone.
        setMedium(di_Card2, 0, c.type, c.dbState, c.dbState2, c.presence);
        {
            MutexGuard guard(m_App->getMutex());
            m_App->setActiveMedium(di_Card2, 0);
        }
        // Each row starts with no events. A refused row after an accepted one still expects no
        // removal event, since sendDevices reports only what is there.
        m_Com.clear();
        m_Speech->sendDevices();
        m_Speech->sendActiveMedium();
        // A refused medium is also reported as active medium 0, not by its own id 1024.
        EXPECT_EQ(c.speech ? (Strings{"0x0e040001", "0x0e040005 1024"}) : (Strings{"0x0e040005 0"}),
                  [&] {
                      Strings out;
                      for (const std::string& line : printedSpeech()) {
                          out.push_back(line.compare(0, 10, "0x0e040001") == 0 ? line.substr(0, 10) : line);
                      }
                      return out;
                  }());
    }
}

// ---------------------------------------------------------------- download

TEST_F(SpeechHandlerTest, DownloadWaitsForTheDeviceAndAnswersWhatTheListHolds)
{
    setMedium(di_Usb1, 0);
    m_Script.size = 30;
    m_Script.pendingAnswers = 2;  // the device works twice before the list is there
    // Fifty entries are asked for from index 0, but the list ends after 30, and the reply holds
    // just those.
    m_Speech->download(USB1_MEDIUM_ID, 1, 0, 50);
    EXPECT_TRUE(speechEvents().empty());
    resumeUntil([&] { return downloadReply() != nullptr; });
    auto* reply = downloadReply();
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(USB1_MEDIUM_ID, reply->getData1());
    EXPECT_EQ(1, reply->getData2());
    ASSERT_EQ(30u, reply->getData3().size());
    EXPECT_EQ(idRange(1001, 30), reply->getData4());
    EXPECT_EQ("Title 1", reply->getData3()[0]);
    EXPECT_EQ("", reply->getData3()[9]);  // id 1010 is a text key
    EXPECT_EQ(0u, reply->getData5());
    // One factory call: the browser is kept while it pends and is asked again.
    EXPECT_EQ((std::vector<int32_t>{1}), m_Script.infoTypes);
    EXPECT_TRUE(logged("Speech: download(USB1.0, infoType 1)"));
    EXPECT_TRUE(logged("Speech: 30 entries"));
    EXPECT_TRUE(logged("Speech: sending 30 elements"));
}

TEST_F(SpeechHandlerTest, DownloadWindowsAndLimits)
{
    struct Case {
        const char* what;
        uint32_t size, start, count;
        size_t nameLength;
        size_t names;
    } cases[] = {
        {"window from 5", 30, 5, 10, 0, 10},
        {"start beyond the list", 30, 40, 10, 0, 0},
        {"10000 entries are served", 10000, 9998, 5, 0, 2},
        {"10001 entries are not", 10001, 0, 50, 0, 0},
        // 1000-character names, every tenth empty (a text key): after 31
        // entries 28 names hold 28000 <= 28672 characters, the 32nd passes it.
        {"the character cut", 100, 0, 100, 1000, 32},
        {"count 0", 30, 0, 0, 0, 0},
    };
    setMedium(di_Usb1, 0);
    size_t replies = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Script.size = c.size;
        m_Script.nameLength = c.nameLength;
        // Nothing pends here, so the reply is sent before download returns and no completion
        // message is needed.
        m_Speech->download(USB1_MEDIUM_ID, 2, c.start, c.count);
        // Replies of earlier cases are still in the client, so each case takes the next index.
        auto* reply = downloadReply(replies++);
        ASSERT_NE(nullptr, reply);
        // The start 9998 in a list of 10000 leaves the indices 9998 and 9999, so 2 of the 5. In
        // the character case the entry that passes the limit is still sent.
        EXPECT_EQ(c.names, reply->getData3().size());
        EXPECT_EQ(c.names, reply->getData4().size());
        // The start comes back as asked, even when it lies beyond the list and the reply is empty.
        EXPECT_EQ(c.start, reply->getData5());
        if (c.names > 0) {
            EXPECT_EQ(1001 + static_cast<int64_t>(c.start), reply->getData4()[0]);
        }
    }
}

TEST_F(SpeechHandlerTest, RequestsNoListCanServeAreAnsweredAtOnceEmpty)
{
    setMedium(di_Usb1, 0);
    setMedium(di_Card1, 0, 5, 1, 1);  // database failed
    m_Script.size = 30;
    struct Case {
        const char* what;
        int32_t mediumId, infoType;
    } cases[] = {
        {"no speech medium", di_Card1 * 256, 1},
        {"no medium record", di_Aux * 256, 1},
        {"id beyond 16 bits", 0x10000 + USB1_MEDIUM_ID, 1},
        {"info type 5", USB1_MEDIUM_ID, 5},
        {"info type -1", USB1_MEDIUM_ID, -1},
    };
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Speech->download(c.mediumId, c.infoType, 3, 10);
        // Each case asks both ways, and one index serves both because each kind of reply is
        // counted by itself. For "id beyond 16 bits" the id is 67072, whose low 16 bits are the
        // valid 1536, so a handler that cut it would serve the list.
        m_Speech->resolve(c.mediumId, c.infoType, {1001, 1002});
        auto* download = downloadReply(index);
        auto* resolve = resolveReply(index);
        ++index;
        ASSERT_NE(nullptr, download);
        ASSERT_NE(nullptr, resolve);
        EXPECT_EQ(c.mediumId, download->getData1());
        EXPECT_EQ(c.infoType, download->getData2());
        EXPECT_TRUE(download->getData3().empty());
        EXPECT_EQ(3u, download->getData5());
        EXPECT_EQ(c.mediumId, resolve->getData1());
        EXPECT_TRUE(resolve->getData3().empty());
    }
    EXPECT_EQ(0, m_Script.made);
}

TEST_F(SpeechHandlerTest, AFailingBrowserAnswersWithWhatTheRequestHolds)
{
    setMedium(di_Usb1, 0);
    m_Script.size = 30;
    m_Script.fail = true;
    m_Speech->download(USB1_MEDIUM_ID, 0, 0, 10);
    m_Speech->resolve(USB1_MEDIUM_ID, 0, {1001});
    ASSERT_NE(nullptr, downloadReply());
    ASSERT_NE(nullptr, resolveReply());
    // A failure still gets its reply, with no entries, so the asking side is not left waiting.
    EXPECT_TRUE(downloadReply()->getData3().empty());
    EXPECT_TRUE(resolveReply()->getData3().empty());
    EXPECT_TRUE(logged("Speech: browser failed"));
}

// ---------------------------------------------------------------- resolve

TEST_F(SpeechHandlerTest, ResolveAsksInGroupsOf25)
{
    setMedium(di_Usb1, 0);
    m_Script.size = 100;
    m_Script.pendingAnswers = 1;
    m_Speech->resolve(USB1_MEDIUM_ID, 1, idRange(1001, 60));
    resumeUntil([&] { return resolveReply() != nullptr; });
    auto* reply = resolveReply();
    ASSERT_NE(nullptr, reply);
    // 60 ids make two full groups and a rest of 10. The answer that pended adds no group.
    EXPECT_EQ((std::vector<size_t>{25, 25, 10}), m_Script.pickGroups);
    EXPECT_EQ(idRange(1001, 60), reply->getData3());
    ASSERT_EQ(60u, reply->getData4().size());
    EXPECT_EQ("Title 2", reply->getData4()[1]);
    EXPECT_EQ(1, reply->getData2());
}

TEST_F(SpeechHandlerTest, ResolveEndsWhateverTheAnswersHold)
{
    setMedium(di_Usb1, 0);
    m_Script.size = 40;
    m_Script.zeroIdEntry = true;
    m_Script.absent = {1003, 1030};
    Ids asked = idRange(1001, 30);
    asked.push_back(5000);  // not in the list at all
    asked.push_back(5001);
    // 32 ids go out as 25 and 7. Four of them never come back (1003, 1030, 5000 and 5001), so a
    // handler that waited for every id would not end.
    m_Speech->resolve(USB1_MEDIUM_ID, 3, asked);
    auto* reply = resolveReply();
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ((std::vector<size_t>{25, 7}), m_Script.pickGroups);
    // 1001 to 1029 without 1003 leaves 28 ids; 1030 was the last in the list and is absent. The
    // entries with id 0 must not show up among them.
    Ids expected = idRange(1001, 29);
    expected.erase(std::find(expected.begin(), expected.end(), 1003));
    EXPECT_EQ(expected, reply->getData3());
    EXPECT_EQ(expected.size(), reply->getData4().size());
    EXPECT_EQ(0, std::count(reply->getData3().begin(), reply->getData3().end(), 0));
}

TEST_F(SpeechHandlerTest, ResolveIsServedBeforeADownloadOnItsOwnList)
{
    setMedium(di_Usb1, 0);
    setMedium(di_Usb2, 0);
    m_Script.size = 30;
    m_Script.pendingAnswers = 1;
    m_Speech->download(USB1_MEDIUM_ID, 1, 0, 5);  // pends on its list
    // The download has used up the one pending answer, so the browser made for this resolve is
    // served at its first call.
    m_Speech->resolve(di_Usb2 * 256, 0, {1001, 1002});
    resumeUntil([&] { return downloadReply() != nullptr; });
    // Only the ids are compared, as the replies carry strings: the resolve reply comes first
    // though it was asked for second.
    EXPECT_EQ((Strings{"0x0e040009", "0x0e040004"}), [&] {
        Strings out;
        for (const std::string& line : printedSpeech()) {
            out.push_back(line.substr(0, 10));
        }
        return out;
    }());
    EXPECT_EQ(2u, resolveReply()->getData3().size());
    EXPECT_EQ(5u, downloadReply()->getData3().size());
    // The resolve got a browser on its own medium and type, then the download one again.
    EXPECT_EQ((std::vector<int32_t>{1, 0, 1}), m_Script.infoTypes);
}

TEST_F(SpeechHandlerTest, AMediumThatGoesAnswersItsPendingRequests)
{
    setMedium(di_Usb1, 0);
    m_Script.size = 30;
    // More than the test ever uses, so both requests are still open when the medium goes.
    m_Script.pendingAnswers = 100;
    m_Speech->sendDevices();
    m_Speech->resolve(USB1_MEDIUM_ID, 1, {1001, 1002});
    m_Speech->download(USB1_MEDIUM_ID, 1, 0, 5);
    EXPECT_EQ(1u, speechEvents().size());  // the announcement
    removeMedium(di_Usb1, 0);
    m_Speech->announceAll();
    // The open requests are answered before the removal is announced, the resolve ahead of the
    // download. Each reply repeats medium 1536 and info type 1 and has empty lists.
    EXPECT_EQ((Strings{"0x0e040009 1536 1 0 0", "0x0e040004 1536 1 0 0 0", "0x0e040007 1536"}),
              afterFirst(printedSpeech()));
    // Nothing is left to resume.
    m_Speech->handleDeviceMessage(di_Usb1, MSG_LIST_READY);
    EXPECT_EQ(4u, speechEvents().size());
}

TEST_F(SpeechHandlerTest, DefaultBrowsersFollowTheInfoType)
{
    DeviceConnection* connection = nullptr;
    {
        MutexGuard guard(m_App->getMutex());
        connection = m_App->getDeviceConnection(di_Usb1);
    }
    for (int32_t type = 0; type < 6; ++type) {
        // The caller owns the browser. Type 1 gives tracks, 0 and 2 to 4 give categories, and 5
        // gives neither, which matches the refusal of info type 5 in requests.
        std::unique_ptr<Browser> browser(SpeechHandler::makeDatabaseBrowser(connection, 4, 0, type));
        EXPECT_EQ(type == 1, dynamic_cast<DbTrackBrowser*>(browser.get()) != nullptr) << type;
        EXPECT_EQ(type != 1 && type < 5, dynamic_cast<DbCategoryBrowser*>(browser.get()) != nullptr) << type;
    }
}

// ---------------------------------------------------------------- factory reset

TEST_F(SpeechHandlerTest, FactoryResetWaitsForTheSpeechSystemOrItsTimeOut)
{
    // Until sendDevices has been called the handler takes the speech system as not there, and a
    // reset request leaves nothing pending.
    m_Speech->requestFactoryReset();
    EXPECT_TRUE(logged("no Speech yet, ignoring FactoryReset"));
    EXPECT_TRUE(speechEvents().empty());

    // No medium is set, so this sends no event, and the reset event below stands alone.
    m_Speech->sendDevices();
    m_Speech->requestFactoryReset();
    m_Speech->requestFactoryReset();  // pending: nothing more
    pump();
    EXPECT_EQ((Strings{"0x0e04000a"}), printedSpeech());
    EXPECT_TRUE(m_Speech->isFactoryResetPending());
    // The time-out is 7000 ms: still pending at 6999, over with one more.
    advance(6999);
    EXPECT_TRUE(m_Speech->isFactoryResetPending());
    advance(1);
    // The expiry takes effect through pumping, not within advance, so the test pumps until the
    // flag drops and reads it under the application's mutex.
    EXPECT_TRUE(pumpUntil([&] {
        MutexGuard guard(m_App->getMutex());
        return !m_Speech->isFactoryResetPending();
    }));
    EXPECT_TRUE(logged("Speech: FactoryReset timeout"));

    // Answered in time: the timer stops and a late expiry cannot end a new reset.
    m_Speech->requestFactoryReset();
    pump();
    m_Speech->factoryResetDone();
    pump();
    m_Speech->requestFactoryReset();
    pump();
    // 6000 and 1000 make up the full time of the new reset, so it ends by its own timer and not
    // earlier by that of the answered one.
    advance(6000);
    EXPECT_TRUE(m_Speech->isFactoryResetPending());
    advance(1000);
    EXPECT_TRUE(pumpUntil([&] {
        MutexGuard guard(m_App->getMutex());
        return !m_Speech->isFactoryResetPending();
    }));
}

}

}}}}
