// The picture store service on a real slot table and worker: imports fitted
// into 240x80 with the aspect kept (checked with ImageMagick's identify and
// pngcheck), the refused and failed imports (a FIFO among them, which must
// not hang the worker) and what they leave, reference
// counts and deletions on locators of the slot's current generation only,
// the refused requests, and floods: deletions that remove nothing write no
// index, repeats fold into the waiting request, the queue's bound refuses,
// and the stop drops what waits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/picturestore/PictureManager.h"
#include "app/picturestore/PictureStoreImpl.h"
#include "common/dispatch/TransmissionController.h"
#include "common/utils/MountedMediaRoots.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaCache.h"
#include "tools/picstore/AnswerRecorder.h"

namespace qrn { namespace halden2 { namespace picturestore {

namespace {

using hmi::dsi::base::AsyncException;
using hmi::dsi::global::ResourceLocator;
using qrn::common::utils::MountedMediaRoots;

// The key under which the media folder is registered as a mounted root. SetUp and TearDown must
// use the same one, or the root stays registered for the next test.
const int kDevice = 5;

ResourceLocatorPtr locator(const std::string& text)
{
    ResourceLocatorPtr l(new ResourceLocator());
    l->locator.reset(new std::string(text));
    return l;
}

// With no texts this gives a list that exists but is empty, which the store treats differently
// from a null list: the first is answered, the second refused.
ResourceLocatorList list(const std::vector<std::string>& texts)
{
    ResourceLocatorList l(new std::vector<ResourceLocatorPtr>());
    for (const std::string& t : texts) {
        l->push_back(locator(t));
    }
    return l;
}

// The output lines are joined without a separator, so a command that should print nothing can be
// compared with "". The exit code is not looked at.
std::string shell(const std::string& command)
{
    const auto out = qrn::test::runToEnd({"sh", "-c", command}, {}, 20000);
    std::string text;
    for (const std::string& line : out.lines) {
        text += line;
    }
    return text;
}

// True for a node of any kind, folders included, as stat only asks whether the path leads
// somewhere.
bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Answers as the recorder keeps them, but the first import's answer waits
// until the test releases it: the worker is then busy and requests queue.
class HeldAnswers : public qrn::tools::AnswerRecorder {
public:
    void importPictureResult(int32_t context, const ResourceLocatorPtr& requested, const ResourceLocatorPtr& stored,
                             int32_t result) override
    {
        {
            // The lock ends with this block, before the recorder is called, so release() and
            // waitUntilHeld() are not kept waiting while the answer is recorded.
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Held = true;
            m_Changed.notify_all();
            // The condition is checked before sleeping, so a release that came earlier is not
            // missed. As m_Released stays true, later import answers pass without a stop.
            m_Changed.wait(lock, [this] { return m_Released; });
        }
        AnswerRecorder::importPictureResult(context, requested, stored, result);
    }
    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The limit turns an import that does not answer into a failed test instead of one that
        // hangs.
        return m_Changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_Held; });
    }
    // May come before an import is held, or a second time: the flag is simply true already.
    // TearDown counts on this, as it calls it after every test.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Released = true;
        m_Changed.notify_all();
    }

private:
    // Guards the two flags below.
    std::mutex m_Mutex;
    // Serves both directions, the test waiting for m_Held and the worker for m_Released.
    std::condition_variable m_Changed;
    bool m_Held = false;
    bool m_Released = false;
};

// The index file's identity: each save writes a new file in its place.
std::pair<ino_t, long> indexStamp(const std::string& path)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file has the stamp {0, 0}, which a test must rule out before it compares two
        // stamps.
        return {0, 0};
    }
    // The inode number alone is not enough, since a file system may give the number of a replaced
    // file to a later one. The modification time in nanoseconds tells such files apart.
    return {st.st_ino, st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec};
}

class PictureStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Media = new qrn::test::TempDir();
        const std::string m = s_Media->path();
        // The wide picture is larger than the 240x80 box in both directions and the small one fits
        // into it. The text file has a picture's name only, so it must fail on its content.
        ASSERT_TRUE(qrn::test::makeCachedMedia(m, "ffmpeg -v error -y -f lavfi -i testsrc=s=1000x500 -frames:v 1 wide.jpg"
                                                  " && ffmpeg -v error -y -f lavfi -i testsrc=s=200x60 -frames:v 1 small.png"
                                                  " && echo no picture > text.jpg"));
        // Nodes that are no picture file: opening the FIFO would wait for a writer.
        ASSERT_EQ("", shell("cd " + m + " && mkfifo pipe.jpg && ln -s pipe.jpg pipe-link.jpg && mkdir folder.jpg"));
        // A valid picture beside the media root, so that only its place can be the reason to
        // refuse it. The process id keeps test processes running at the same time apart.
        ASSERT_EQ("", shell("cd " + m + " && mkdir -p ../outside-" + std::to_string(::getpid()) +
                            " && cp small.png ../outside-" + std::to_string(::getpid()) + "/o.png"));
    }
    static void TearDownTestSuite()
    {
        // Comes before the delete, as the path is built from s_Media and leads through its folder.
        shell("rm -rf " + s_Media->path() + "/../outside-" + std::to_string(::getpid()));
        delete s_Media;
    }

    void SetUp() override { MountedMediaRoots::set(kDevice, {s_Media->path()}); }
    void TearDown() override
    {
        // The release must come first: a worker still held in its answer would keep the store's
        // destructor waiting, for example after a failed assertion in a test that uses openHeld.
        held.release();
        store.reset();
        MountedMediaRoots::clear(kDevice);
    }

    void open(int32_t slotCount, qrn::tools::AnswerRecorder* listener = nullptr)
    {
        // The store gets plain pointers to the table and the listener, so both must outlive it.
        // The table is therefore made first, and TearDown drops the store while the table still
        // exists.
        slots.reset(new PictureManager(dir.path(), slotCount));
        store.reset(new PictureStoreImpl(slots.get(), listener != nullptr ? listener : &answers));
        store->start();
    }
    // A store whose worker is held in the answer of an import of context
    // 500 into slot 0.
    void openHeld()
    {
        open(4, &held);
        // By the time the answer is held the picture is already in slot 0 with counter 1, so its
        // locator can be used while the worker stands still.
        store->importPicture(500, locator(media("small.png")), false);
        ASSERT_TRUE(held.waitUntilHeld()) << "the import did not answer";
    }
    // Makes the request; true when the store refused it for its full queue.
    bool refusedAsBusy(const std::function<void()>& call)
    {
        // Only the refusal for a full queue is expected here. One with another code or text still
        // returns true, but fails the test.
        try {
            call();
            return false;
        } catch (const AsyncException& e) {
            EXPECT_EQ(8305, e.getCode());
            EXPECT_EQ("too many requests waiting", e.getMessage());
            return true;
        }
    }

    // Makes the request and waits until the worker handed back its action.
    void request(const std::function<void()>& call)
    {
        // A refusal is thrown from here, before the wait. Waiting after each request also keeps
        // two of them from meeting in the queue, where repeats would fold.
        call();
        ASSERT_TRUE(common::dispatch::TransmissionController::waitForTransmission(20000))
            << "the store's worker did not finish the request";
    }

    // The lines of the answers that came after the first `from` lines.
    std::vector<std::string> answersSince(size_t from)
    {
        // Asks for as many answers as there are already, with no time to wait, so it returns at
        // once. It is complete only after request() has waited for the worker.
        const std::vector<std::string> all = answers.waitForAnswers(answers.answerCount(), 0);
        return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
    }

    std::string import(int32_t context, const std::string& picture)
    {
        const size_t before = answers.waitForAnswers(0, 0).size();
        request([&] { store->importPicture(context, locator(picture), true); });
        const std::vector<std::string> lines = answersSince(before);
        // Exactly one answer is expected for an import; two or more also end as "(no answer)", so
        // a doubled answer fails the comparison.
        return lines.size() == 1 ? lines[0] : "(no answer)";
    }

    std::string media(const std::string& name) const { return s_Media->path() + "/" + name; }
    // Builds the locator the store is expected to answer with: slot 0 in generation 1 is
    // "SALT#1#", the folder and "/f0000". The slot must be 0 to 9, as one digit completes the
    // name.
    std::string slotLocator(int32_t slot, int32_t generation) const
    {
        return "SALT#" + std::to_string(generation) + "#" + dir.path() + "/f000" + std::to_string(slot);
    }

    static qrn::test::TempDir* s_Media;
    qrn::test::TempDir dir;
    std::unique_ptr<PictureManager> slots;
    qrn::tools::AnswerRecorder answers;
    HeldAnswers held;
    // Declared after the table and the listeners it points to, so it is destroyed before them.
    std::unique_ptr<PictureStoreImpl> store;
};

qrn::test::TempDir* PictureStoreTest::s_Media = nullptr;

}

TEST_F(PictureStoreTest, ImportsFitTheBoxWithTheAspectKept)
{
    open(400);
    EXPECT_EQ("result 0 " + slotLocator(0, 1), import(3, media("wide.jpg")));
    EXPECT_EQ("result 0 " + slotLocator(1, 1), import(3, media("small.png")));
    // The stored picture itself, by its own locator: a second copy.
    EXPECT_EQ("result 0 " + slotLocator(2, 1), import(4, slotLocator(0, 1)));
    // 1000x500 would need the factor 0.24 for the width and 0.16 for the height. The smaller one
    // fits both, which gives 160x80. The 200x60 picture fits already and is not enlarged.
    EXPECT_EQ("160x80", shell("identify -format %wx%h\\\\n " + dir.path() + "/f0000"));
    EXPECT_EQ("200x60", shell("identify -format %wx%h\\\\n " + dir.path() + "/f0001"));
    EXPECT_EQ("160x80", shell("identify -format %wx%h\\\\n " + dir.path() + "/f0002"));
    for (const char* f : {"/f0000", "/f0001", "/f0002"}) {
        EXPECT_EQ(0, qrn::test::runToEnd({"pngcheck", "-q", dir.path() + f}, {}, 10000).exitCode) << f;
    }
    // Saved: a new table on the folder sees the three pictures.
    PictureManager again(dir.path(), 400);
    // The id of a slot is the context of its import, here the 4 of the third one.
    EXPECT_EQ(4, again.getId(2));
    EXPECT_EQ(-1, again.findNextUsed(2));
}

TEST_F(PictureStoreTest, RefusedAndFailedImportsLeaveNoSlotTaken)
{
    open(2);
    const std::string outside = s_Media->path() + "/../outside-" + std::to_string(::getpid()) + "/o.png";
    // Result 2 covers a place that is not allowed as well as a file that cannot be recoded, and 5
    // a locator without text. The dash stands where a stored locator would be. The last case names
    // slot 1 in generation 0, which is the slot's present generation, so it is refused only
    // because the slot is free.
    const struct {
        const char* what;
        std::string picture;
        const char* answer;
    } cases[] = {
        {"relative path", "small.png", "result 2 -"},
        {"outside the roots", outside, "result 2 -"},
        {"dot-dot out of the root", media("../outside-" + std::to_string(::getpid()) + "/o.png"), "result 2 -"},
        {"no picture", media("text.jpg"), "result 2 -"},
        {"missing file", media("none.jpg"), "result 2 -"},
        {"FIFO", media("pipe.jpg"), "result 2 -"},
        {"link to a FIFO", media("pipe-link.jpg"), "result 2 -"},
        {"folder", media("folder.jpg"), "result 2 -"},
        {"empty locator", "", "result 5 -"},
        {"free slot's file", slotLocator(1, 0), "result 2 -"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.answer, import(1, c.picture));
        EXPECT_EQ(-1, slots->findFirstUsed());
        EXPECT_FALSE(exists(dir.path() + "/f0000"));
    }
    const size_t before = answers.waitForAnswers(0, 0).size();
    // A null locator is answered by the worker like an empty one; it is not refused with an
    // exception.
    request([&] { store->importPicture(1, ResourceLocatorPtr(), false); });
    EXPECT_EQ(std::vector<std::string>{"result 5 -"}, answersSince(before));

    // Every slot used: no slot, nothing written.
    // Each failed recode took slot 0 for a while: its generation grew.
    ASSERT_EQ("result 0 " + slotLocator(0, 10), import(1, media("small.png")));
    // The generation 10 of slot 0 counts the nine cases answered with 2, which each took the slot
    // and gave it back, and the import that succeeded. The requests answered with 5 took no slot,
    // and slot 1 is in its first generation.
    ASSERT_EQ("result 0 " + slotLocator(1, 1), import(1, media("small.png")));
    EXPECT_EQ("result 1 -", import(1, media("wide.jpg")));
}

TEST_F(PictureStoreTest, AFailedIndexWriteAnswersRecodeErrorAndFreesTheSlot)
{
    open(4);
    // A folder with the index's name makes the save fail after the picture itself was recoded. It
    // is made after open(), so the table has already loaded.
    ASSERT_EQ(0, ::mkdir((dir.path() + "/index.dat").c_str(), 0755));
    EXPECT_EQ("result 2 -", import(1, media("wide.jpg")));
    EXPECT_EQ(-1, slots->findFirstUsed());
    EXPECT_FALSE(exists(dir.path() + "/f0000"));
}

TEST_F(PictureStoreTest, ReferencesAndDeletesActOnlyOnTheCurrentGeneration)
{
    open(4);
    const std::string first = slotLocator(0, 1);
    ASSERT_EQ("result 0 " + first, import(1, media("small.png")));
    request([&] { store->increaseRefCounter(locator(first), 0); });
    EXPECT_EQ(2, slots->getReferenceCounter(0));
    request([&] { store->decreaseRefCounter(locator(first), 0); });
    // The counter goes 1, 2, 1, 0 over these requests, and at 0 the slot is freed together with
    // its file.
    request([&] { store->decreaseRefCounter(locator(first), 0); });
    EXPECT_FALSE(slots->isUsed(0));
    EXPECT_FALSE(exists(dir.path() + "/f0000"));

    // The second picture has the same file path as the first, so the generation is the only thing
    // that tells their locators apart.
    const std::string second = slotLocator(0, 2);
    ASSERT_EQ("result 0 " + second, import(1, media("small.png")));
    // The old locator, a plain path and a foreign generation change nothing.
    for (const std::string& stale : {first, dir.path() + "/f0000", slotLocator(0, 3), std::string("SALT#x#") +
                                     dir.path() + "/f0000"}) {
        // The decrease comes first on purpose: if a stale locator matched, the counter would go
        // from 1 to 0 and free the slot, which the increase after it could not hide.
        request([&] { store->decreaseRefCounter(locator(stale), 0); });
        request([&] { store->increaseRefCounter(locator(stale), 0); });
    }
    request([&] { store->decreaseRefCounter(ResourceLocatorPtr(), 0); });
    EXPECT_EQ(1, slots->getReferenceCounter(0));
    const size_t before = answers.waitForAnswers(0, 0).size();
    request([&] { store->deletePictures(list({first, dir.path() + "/f0000"}), false); });
    EXPECT_EQ(std::vector<std::string>{"count 0"}, answersSince(before));
    EXPECT_TRUE(slots->isUsed(0));
    // Saved after each change.
    EXPECT_EQ(1, PictureManager(dir.path(), 4).getReferenceCounter(0));
}

TEST_F(PictureStoreTest, DeletesByContextByListAndAll)
{
    open(4);
    const std::string p7 = slotLocator(0, 1);
    const std::string p8 = slotLocator(1, 1);
    const std::string q8 = slotLocator(2, 1);
    ASSERT_EQ("result 0 " + p7, import(7, media("small.png")));
    ASSERT_EQ("result 0 " + p8, import(8, media("small.png")));
    ASSERT_EQ("result 0 " + q8, import(8, media("small.png")));

    size_t before = answers.waitForAnswers(0, 0).size();
    // The second picture is listed but belongs to context 8, so it stays. Each removed picture is
    // reported before the count.
    request([&] { store->deletePicturesFromContext(7, list({p7, p8}), false); });
    EXPECT_EQ((std::vector<std::string>{"deleted " + p7, "count 1"}), answersSince(before));
    EXPECT_FALSE(exists(dir.path() + "/f0000"));

    before = answers.waitForAnswers(0, 0).size();
    request([&] { store->deletePictures(list({}), false); });
    EXPECT_EQ(std::vector<std::string>{"count 0"}, answersSince(before));
    try {
        // The refusal is thrown to the caller at once, so there is no worker to wait for.
        store->deletePictures(ResourceLocatorList(), false);
        FAIL() << "a null list is refused";
    } catch (const AsyncException& e) {
        EXPECT_EQ(8302, e.getCode());
        EXPECT_EQ("invalid parameter", e.getMessage());
    }

    before = answers.waitForAnswers(0, 0).size();
    // The only picture of context 7 went with the listed deletion above, so its slot 0 is free and
    // the next import gets it in generation 2.
    request([&] { store->deleteAllPictures(7, false); });
    EXPECT_EQ(std::vector<std::string>{"count 0"}, answersSince(before));
    ASSERT_EQ("result 0 " + slotLocator(0, 2), import(9, media("small.png")));
    before = answers.waitForAnswers(0, 0).size();
    request([&] { store->deleteAllPictures(8, false); });
    EXPECT_EQ((std::vector<std::string>{"deleted " + p8, "deleted " + q8, "count 2"}), answersSince(before));

    before = answers.waitForAnswers(0, 0).size();
    // The picture of context 9 is still there, as the deletion before took only those of context
    // 8. The reset asks for no context and removes it.
    request([&] { store->resetToFactorySettings(); });
    EXPECT_EQ(std::vector<std::string>{"reset 0"}, answersSince(before));
    EXPECT_EQ(-1, slots->findFirstUsed());
    // A new table reads the index from the folder, which shows that the emptied state was saved
    // too.
    EXPECT_EQ(-1, PictureManager(dir.path(), 4).findFirstUsed());
}

TEST_F(PictureStoreTest, RequestsWithoutAnEffectAreRefused)
{
    open(2);
    const struct {
        const char* what;
        std::function<void()> call;
        int32_t code;
        const char* message;
    } cases[] = {
        {"pictureExists", [&] { store->pictureExists(locator("a")); }, 8305, "not implemented"},
        {"getFreeSlots", [&] { store->getFreeSlots(1); }, 8305, "not implemented"},
        {"listInContext", [&] { store->listInContext(1, 0, 20); }, 8305, "not implemented"},
        {"countPicturesInContext", [&] { store->countPicturesInContext(1, 2); }, 8305,
         "this function is too high for me"},
        {"createFilterSet", [&] { store->createFilterSet(); }, 8305, "this function is too high for me"},
        {"deletePicturesFromContext", [&] { store->deletePicturesFromContext(1, ResourceLocatorList(), true); }, 8302,
         "invalid parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "not refused";
        } catch (const AsyncException& e) {
            EXPECT_EQ(c.code, e.getCode());
            EXPECT_EQ(c.message, e.getMessage());
        }
    }
    // These two are accepted without an effect to check: an exception from either would fail the
    // test.
    store->setConfig(1, 2, 3, 4);
    store->setConfigWithFileType(1, 2, 3, 4, 5);
}

TEST_F(PictureStoreTest, DeletionsThatRemoveNothingWriteNoIndex)
{
    open(4);
    const std::string index = dir.path() + "/index.dat";
    size_t before = answers.waitForAnswers(0, 0).size();
    request([&] { store->deleteAllPictures(3, false); });
    request([&] { store->resetToFactorySettings(); });
    EXPECT_EQ((std::vector<std::string>{"count 0", "reset 0"}), answersSince(before));
    // No index existed before, so even its creation would show a needless write.
    EXPECT_FALSE(exists(index));

    const std::string picture = slotLocator(0, 1);
    ASSERT_EQ("result 0 " + picture, import(7, media("small.png")));
    const auto stamp = indexStamp(index);
    // Without a file both stamps would be {0, 0} and the comparison below would prove nothing.
    ASSERT_NE(0u, stamp.first);
    before = answers.waitForAnswers(0, 0).size();
    // Each of the four requests misses for its own reason: no picture in context 8, a generation
    // not current and a path without prefix, a picture of another context, and again a wrong
    // generation. The reference change sends no answer, hence three counts.
    request([&] { store->deleteAllPictures(8, false); });
    request([&] { store->deletePictures(list({slotLocator(0, 2), dir.path() + "/f0000"}), false); });
    request([&] { store->deletePicturesFromContext(8, list({picture}), false); });
    request([&] { store->increaseRefCounter(locator(slotLocator(0, 2)), 0); });
    EXPECT_EQ((std::vector<std::string>{"count 0", "count 0", "count 0"}), answersSince(before));
    EXPECT_EQ(stamp, indexStamp(index));
    // A deletion that removes a picture writes it.
    request([&] { store->deleteAllPictures(7, false); });
    EXPECT_NE(stamp, indexStamp(index));
    EXPECT_EQ(-1, PictureManager(dir.path(), 4).findFirstUsed());
}

TEST_F(PictureStoreTest, RepeatsFoldIntoTheWaitingRequestAndTheBoundRefusesTheRest)
{
    // While the worker is held nothing leaves the queue, so the places taken can be counted
    // exactly.
    openHeld();
    const std::string picture = slotLocator(0, 1);
    // Repeats of the newest waiting request take no further place.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(refusedAsBusy([&] { store->increaseRefCounter(locator(picture), 0); }));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(refusedAsBusy([&] { store->deleteAllPictures(600, false); }));
    }
    // 10 000 requests that differ (other contexts): the rest of the bound is
    // taken, every further one refused.
    size_t refused = 0;
    for (int32_t context = 1; context <= 10000; ++context) {
        refused += refusedAsBusy([&] { store->deleteAllPictures(context, false); }) ? 1 : 0;
    }
    // The folded reference changes hold one place and the folded deletions another, which leaves
    // the bound less two. The import being answered takes none.
    const size_t accepted = PictureStoreImpl::MAX_WAITING_REQUESTS - 2;
    EXPECT_EQ(10000 - accepted, refused);
    held.release();
    // The import, the three folded deletions and the accepted ones answer.
    const std::vector<std::string> lines = held.waitForAnswers(1 + 3 + accepted, 60000);
    ASSERT_EQ(1 + 3 + accepted, lines.size());
    EXPECT_EQ("result 0 " + picture, lines[0]);
    // The picture belongs to context 500, so these counts hold only while the accepted contexts, 1
    // up to the bound less two, end below 500. A higher bound would let one of them delete the
    // picture.
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ("count 0", lines[i]) << i;
    }
    // Each folded reference change counted, in memory and in the index.
    EXPECT_EQ(1001, slots->getReferenceCounter(0));
    // The import gave 1 and the 1000 folded increases were added to it, so folding saves places in
    // the queue but loses no change.
    EXPECT_EQ(1001, PictureManager(dir.path(), 4).getReferenceCounter(0));
}

TEST_F(PictureStoreTest, TheStopDropsTheWaitingRequestsAndTheRunningImportFinishes)
{
    openHeld();
    const std::string picture = slotLocator(0, 1);
    // 10 000 listed deletions (which never fold): any of them that ran would
    // delete the picture.
    size_t refused = 0;
    for (int i = 0; i < 10000; ++i) {
        refused += refusedAsBusy([&] { store->deletePictures(list({picture}), false); }) ? 1 : 0;
    }
    // Here the whole bound is available, because equal listed deletions each take a place of their
    // own.
    EXPECT_EQ(10000 - PictureStoreImpl::MAX_WAITING_REQUESTS, refused);
    // Must come before the release, or the worker would go on to the waiting deletions. It returns
    // although the worker is still held, so it does not wait for the running import.
    store->stop();
    EXPECT_TRUE(refusedAsBusy([&] { store->deleteAllPictures(500, false); })) << "refused after the stop";
    // Has to come before the reset, since the destructor waits for the worker to end.
    held.release();
    store.reset();
    // No time to wait is needed, as the worker is done. The dropped deletions send no answer, not
    // even a count.
    EXPECT_EQ((std::vector<std::string>{"result 0 " + picture}), held.waitForAnswers(1, 0));
    EXPECT_EQ(1, slots->getReferenceCounter(0));
    EXPECT_TRUE(exists(dir.path() + "/f0000"));
    // The finished import is in the saved index as well, so a later start finds the picture.
    EXPECT_EQ(1, PictureManager(dir.path(), 4).getReferenceCounter(0));
}

}}}
