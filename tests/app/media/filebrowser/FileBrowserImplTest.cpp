// The file browser service on folders made at test time: its worker reads,
// its results come back through this thread's dispatch loop, and what it
// sends to the HMI is decoded by the HMI test peer.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/utypes.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/media/filebrowser/FileBrowserImpl.h"
#include "common/dispatch/TransmissionController.h"
#include "common/utils/MountedMediaRoots.h"
#include "common/utils/Paths.h"
#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/app/BrowseFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/StraceCalls.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::utils::MountedMediaRoots;
using hmi::dsi::filebrowser::BrowsedFile;
using hmi::dsi::filebrowser::BrowsedFileSet;
using hmi::dsi::filebrowser::Path;
using Strings = std::vector<std::string>;

namespace {

const int DEVICE = 6;

typedef FileBrowserImpl::PathPtr PathPtr;
typedef FileBrowserImpl::Text Text;

Text text(const std::string& s) { return Text(new std::string(s)); }

PathPtr makePath(const std::string& mount, const Strings& folders)
{
    PathPtr path(new Path);
    path->mountPoint = text(mount);
    path->folders.reset(new std::vector<Text>);
    for (const std::string& f : folders) {
        path->folders->push_back(text(f));
    }
    return path;
}

// The names of the files of a decoded file set, in order.
Strings namesOf(const std::string& call)
{
    Strings out;
    static const std::regex file("\\(\\d+, (?:True|False), '([^']*)', \\d+, \\d+\\)");
    for (auto it = std::sregex_iterator(call.begin(), call.end(), file); it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[1]);
    }
    return out;
}

// "getViewWindowResult(0, 0, 95, ..., 100)" -> "getViewWindowResult(0, 0, 95, 100)".
typedef FileBrowserImpl::BrowsedFileSetPtr BrowsedFileSetPtrForTest;
typedef FileBrowserImpl::BrowsedFilePtr BrowsedFilePtrForTest;

BrowsedFileSetPtrForTest fileSet(const PathPtr& path, const std::vector<std::pair<std::string, int32_t>>& files)
{
    BrowsedFileSetPtrForTest set(new BrowsedFileSet);
    set->path = path;
    set->files.reset(new std::vector<BrowsedFilePtrForTest>);
    for (const auto& f : files) {
        BrowsedFilePtrForTest file(new BrowsedFile);
        file->name = text(f.first);
        file->type = f.second;
        set->files->push_back(file);
    }
    return set;
}

std::string head(const std::string& call)
{
    const size_t third = call.find(", ", call.find(", ", call.find(", ") + 2) + 2);
    return call.substr(0, third) + call.substr(call.rfind(", "));
}

class FileBrowserImplTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        keepingClient();
        m_Root = m_Dir.path() + "/usb";
        ::mkdir(m_Root.c_str(), 0755);
        MountedMediaRoots::set(DEVICE, {m_Root});
        m_Service.reset(new FileBrowserImpl);
        m_Service->startWorker();
        keepingClient().take();
    }
    void TearDown() override
    {
        m_Service.reset();
        MountedMediaRoots::clear(DEVICE);
    }

    void makeFiles(const std::string& folder, int count)
    {
        ::mkdir(folder.c_str(), 0755);
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%03d.jpg", i);
            std::ofstream(folder + "/" + name) << "x";
        }
    }

    // What the service sent since the last call, decoded; waits (running
    // this thread's dispatch loop) until at least `count` events came.
    Strings sent(size_t count = 0)
    {
        const Strings hex = collect(count);
        return hex.empty() ? hex : qrn::test::hmiPeer("decode", hex);
    }

    // The same as the bytes of each event in hex, without the decoding peer.
    Strings collect(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_Pending.size() < count && std::chrono::steady_clock::now() < end) {
            qrn::common::dispatch::TransmissionController::waitForTransmission(20);
            for (auto& bytes : keepingClient().take()) {
                m_Pending.push_back(qrn::test::toHex(bytes));
            }
        }
        for (auto& bytes : keepingClient().take()) {
            m_Pending.push_back(qrn::test::toHex(bytes));
        }
        EXPECT_GE(m_Pending.size(), count) << "waiting for " << count << " answers of the file browser";
        Strings hex;
        hex.swap(m_Pending);
        return hex;
    }

    int32_t startOn(const PathPtr& path)
    {
        m_Service->start(path);
        const Strings answer = sent(1);
        const std::string prefix = "startResult(";
        return answer.size() == 1 ? std::stoi(answer[0].substr(prefix.size())) : -99;
    }

    template <class F>
    int32_t refusal(F&& request)
    {
        try {
            request();
        } catch (const hmi::dsi::base::AsyncException& e) {
            return e.getCode();
        }
        return 0;
    }

    qrn::test::TempDir m_Dir;
    std::string m_Root;
    std::unique_ptr<FileBrowserImpl> m_Service;
    Strings m_Pending;
};

}

TEST_F(FileBrowserImplTest, WindowsAreCutToTheListingAndAnsweredAfterTheRead)
{
    makeFiles(m_Root + "/pics", 100);
    const int32_t i = startOn(makePath(m_Root, {"pics"}));
    ASSERT_EQ(0, i);
    m_Service->getViewWindow(i, 20, 0);
    const Strings first = sent(1);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ("getViewWindowResult(0, 0, 0, 100)", head(first[0]));
    EXPECT_EQ(20u, namesOf(first[0]).size());
    EXPECT_NE(std::string::npos, first[0].find("('" + m_Root + "', ['pics'])"));
    const struct {
        int32_t count, first;
        const char* answer;
        size_t files;
    } cases[] = {
        {20, 95, "getViewWindowResult(0, 0, 95, 100)", 5},
        {20, 150, "getViewWindowResult(0, 0, 100, 100)", 0},
        {20, -1, "getViewWindowResult(0, 0, 100, 100)", 0},
        {-1, 10, "getViewWindowResult(0, 0, 10, 100)", 90},
    };
    for (const auto& c : cases) {
        m_Service->getViewWindow(i, c.count, c.first);
        const Strings answer = sent(1);
        ASSERT_EQ(1u, answer.size());
        EXPECT_EQ(c.answer, head(answer[0])) << c.first;
        EXPECT_EQ(c.files, namesOf(answer[0]).size()) << c.first;
    }
    m_Service->getFileCount(i);
    EXPECT_EQ(Strings{"getFileCountResult(0, 0, 100)"}, sent(1));
}

TEST_F(FileBrowserImplTest, WorkThatWaitsForTheReadIsAnsweredInItsOrder)
{
    makeFiles(m_Root + "/pics", 3);
    const int32_t i = startOn(makePath(m_Root, {"pics"}));
    m_Service->getFileCount(i);
    m_Service->getViewWindow(i, 1, 0);
    m_Service->getViewWindow(i, 2, 1);
    m_Service->getResourceLocatorWindow(i, 1, 0);
    m_Service->getFileCountWithFileTypeFilter(i, 0x11);
    const Strings answers = sent(4);
    ASSERT_EQ(4u, answers.size());
    EXPECT_EQ("getViewWindowResult(0, 0, 1, 3)", head(answers[0]));
    EXPECT_EQ(Strings({"f001.jpg", "f002.jpg"}), namesOf(answers[0]));
    EXPECT_EQ("getFileCountResult(0, 0, 3)", answers[1]);
    EXPECT_EQ("getFileCountWithFileTypeFilterResult(0, 0, 17, 3)", answers[2]);
    EXPECT_EQ("getResourceLocatorWindowResult(0, 0, 0, [(0, 'SALT#0#" + m_Root + "/pics/f000.jpg')], 3)", answers[3]);
}

TEST_F(FileBrowserImplTest, FiltersTypesLocatorsAndGenerations)
{
    makeFiles(m_Root + "/pics", 2);
    ::mkdir((m_Root + "/pics/sub").c_str(), 0755);
    std::ofstream(m_Root + "/pics/card.vcf") << "v";
    const int32_t i = startOn(makePath(m_Root, {"pics"}));
    m_Service->setFileExtensionFilter(i, FileBrowserImpl::TextList(new std::vector<Text>{text("jpg"), Text(), text("vcf")}));
    EXPECT_EQ(Strings{"setFileExtensionFilterResult(0, 0)"}, sent(1));
    m_Service->getFileCountWithFileTypeFilter(i, 0x10);
    m_Service->getFileCountWithFileTypeFilter(i, 0x20);
    EXPECT_EQ(Strings{"getFileCountWithFileTypeFilterResult(0, 0, 32, 3)"}, sent(1));
    m_Service->getResourceLocatorWindow(i, 2, 0);
    EXPECT_EQ(Strings{"getResourceLocatorWindowResult(0, 0, 0, [(0, '" + m_Root + "/pics/sub'), (0, '" + m_Root +
                      "/pics/card.vcf')], 4)"},
              sent(1));
    m_Service->getFileCountWithFileTypeFilter(i, 0x10);
    EXPECT_EQ(Strings{"getFileCountWithFileTypeFilterResult(0, 0, 16, 0)"}, sent(1));
    m_Service->getFileCountWithFileTypeFilter(i, 0x12);
    EXPECT_EQ(Strings{"getFileCountWithFileTypeFilterResult(0, 0, 18, 1)"}, sent(1));

    m_Service->invalidateResourceLocators();
    m_Service->invalidateResourceLocators();
    BrowsedFileSetPtrForTest set = fileSet(makePath(m_Root, {"pics"}), {{"f000.jpg", 6}, {"sub", 3}, {"card.vcf", 7}});
    m_Service->getResourceLocators(i, set);
    EXPECT_EQ(Strings{"getResourceLocatorsResult(0, 0, [(0, 'SALT#2#" + m_Root + "/pics/f000.jpg'), (0, '" + m_Root +
                      "/pics/sub'), (0, '" + m_Root + "/pics/card.vcf')])"},
              sent(1));
}

TEST_F(FileBrowserImplTest, PathsOffTheMountedMediaAreRefused)
{
    makeFiles(m_Root + "/pics", 1);
    const std::string outside = m_Dir.path() + "/outside";
    makeFiles(outside, 1);
    ::symlink(outside.c_str(), (m_Root + "/out").c_str());
    const PathPtr refused[] = {
        makePath(outside, {}),
        makePath(m_Root, {"out"}),
        makePath(m_Root, {".."}),
        makePath(m_Root, {"pics/.."}),
        makePath(m_Root, {"."}),
        makePath(m_Root, {""}),
        makePath(m_Root + "/../usb", {"pics"}),
        makePath("usb", {"pics"}),
        makePath(m_Root, {"missing"}),
        PathPtr(),
    };
    for (const PathPtr& path : refused) {
        EXPECT_EQ(-1, startOn(path)) << FileBrowserImpl::pathText(path);
    }
    const int32_t i = startOn(makePath(m_Root, {"pics"}));
    ASSERT_EQ(0, i);
    m_Service->changeFolder(i, makePath(m_Root, {"out"}));
    EXPECT_EQ(Strings{"changeFolderResult(0, 1, ('" + m_Root + "', ['out']))"}, sent(1));
    m_Service->getResourceLocators(i, fileSet(makePath(m_Root, {"pics"}), {{"../../outside/f000.jpg", 6}, {"f000.jpg", 6}}));
    EXPECT_EQ(Strings{"getResourceLocatorsResult(0, 1, [(0, 'SALT#0#" + m_Root + "/pics/f000.jpg')])"}, sent(1));

    m_Service->getResourceLocatorWindow(i, 1, 0);
    EXPECT_EQ(Strings{"getResourceLocatorWindowResult(0, 0, 0, [(0, 'SALT#0#" + m_Root + "/pics/f000.jpg')], 1)"},
              sent(1));
    m_Service->setSelection(i, 0);
    m_Service->getSelectedFiles(i);
    EXPECT_EQ(Strings({"indicateSelectionResult(0, 0, 1)", "getSelectedFilesResult(0, 1, 0)"}), sent(2));
    m_Service->getViewWindow(1, 5, 0);
    EXPECT_EQ(Strings{"f000.jpg"}, namesOf(sent(1).at(0)));

    // A removed medium refuses its paths at once, those of a listing read
    // before as well: no locator and no name of it is served, neither from
    // the instance nor from the copy of its marked files.
    MountedMediaRoots::clear(DEVICE);
    m_Service->getResourceLocatorWindow(i, 1, 0);
    EXPECT_EQ(Strings{"getResourceLocatorWindowResult(0, 1, 0, None, 0)"}, sent(1));
    EXPECT_EQ(-1, startOn(makePath(m_Root, {"pics"})));
    m_Service->getResourceLocators(i, fileSet(makePath(m_Root, {"pics"}), {{"f000.jpg", 6}}));
    EXPECT_EQ(Strings{"getResourceLocatorsResult(0, 1, [])"}, sent(1));
    m_Service->getViewWindow(i, 5, 0);
    m_Service->getViewWindow(1, 5, 0);
    EXPECT_EQ(Strings({"getViewWindowResult(0, 1, 0, None, 0)", "getViewWindowResult(1, 1, 0, None, 0)"}), sent(2));

    // The medium back at its place: the listing is its own again.
    MountedMediaRoots::set(DEVICE, {m_Root});
    m_Service->getViewWindow(i, 5, 0);
    EXPECT_EQ(Strings{"f000.jpg"}, namesOf(sent(1).at(0)));
}

TEST_F(FileBrowserImplTest, TenInstancesAtMostAndSelectionCopies)
{
    makeFiles(m_Root + "/pics", 3);
    ::mkdir((m_Root + "/pics/sub").c_str(), 0755);
    for (int32_t n = 0; n < 9; ++n) {
        EXPECT_EQ(n, startOn(makePath(m_Root, {"pics"})));
    }
    m_Service->getFileCount(0);
    sent(1);
    m_Service->setSelection(0, 0);
    EXPECT_EQ(Strings{"indicateSelectionResult(0, 0, 3)"}, sent(1));
    BrowsedFilePtrForTest folder(new BrowsedFile);
    folder->name = text("sub");
    m_Service->setSelectionSingle(0, folder, true);
    m_Service->setSelection(0, 2);
    m_Service->setSelectionSingle(0, BrowsedFilePtrForTest(new BrowsedFile), true);
    m_Service->setSelection(1, 0);
    m_Service->setSelection(10, 0);
    EXPECT_EQ(Strings({"indicateSelectionResult(0, 0, 4)", "indicateSelectionResult(0, 0, 1)",
                       "indicateSelectionResult(0, 1, 0)", "indicateSelectionResult(1, 1, 0)",
                       "indicateSelectionResult(10, 1, 0)"}),
              sent(5));
    m_Service->getSelectedFiles(0);
    EXPECT_EQ(Strings{"getSelectedFilesResult(0, 9, 0)"}, sent(1));
    m_Service->getViewWindow(9, 10, 0);
    const Strings copy = sent(1);
    EXPECT_EQ(Strings{"sub"}, namesOf(copy.at(0)));
    EXPECT_EQ(-1, startOn(makePath(m_Root, {"pics"})));
    m_Service->getSelectedFiles(0);
    m_Service->getSelectedFiles(12);
    EXPECT_EQ(Strings({"getSelectedFilesResult(0, -1, 1)", "getSelectedFilesResult(12, -1, 1)"}), sent(2));
    m_Service->stop(9);
    EXPECT_EQ(9, startOn(makePath(m_Root, {"pics"})));
    EXPECT_EQ(8302, refusal([&] { m_Service->stop(10); }));
    EXPECT_EQ(8302, refusal([&] { m_Service->getViewWindow(-1, 1, 0); }));
    EXPECT_EQ(8305, refusal([&] { m_Service->startSpeller(0, 1); }));
    EXPECT_EQ(8305, refusal([&] { m_Service->createPreviewImage(FileBrowserImpl::ResourceLocatorPtr(), 1, 1); }));
}

TEST_F(FileBrowserImplTest, StopAndChangeFolderWhileWorkWaits)
{
    makeFiles(m_Root + "/pics", 2);
    makeFiles(m_Root + "/more", 3);
    // A stop of a started, never read instance reads, then closes.
    const int32_t i = startOn(makePath(m_Root, {"pics"}));
    m_Service->stop(i);
    m_Service->getFileCount(i);
    EXPECT_EQ(Strings{"getFileCountResult(0, 0, 2)"}, sent(1));
    m_Service->getFileCount(i);
    EXPECT_EQ(Strings{"getFileCountResult(0, 1, 0)"}, sent(1));

    // A folder change answers the waiting work with failures and drops the stop.
    EXPECT_EQ(0, startOn(makePath(m_Root, {"pics"})));
    m_Service->getViewWindow(i, 5, 0);
    m_Service->getFileCount(i);
    m_Service->getResourceLocatorWindow(i, 5, 0);
    m_Service->getFileCountWithFileTypeFilter(i, 1);
    m_Service->stop(i);
    m_Service->changeFolder(i, makePath(m_Root, {"more"}));
    EXPECT_EQ(Strings({"getViewWindowResult(0, 1, 0, None, 0)", "getFileCountResult(0, 1, 0)",
                       "getResourceLocatorWindowResult(0, 1, 0, None, 0)",
                       "getFileCountWithFileTypeFilterResult(0, 1, 1, 0)",
                       "changeFolderResult(0, 0, ('" + m_Root + "', ['more']))"}),
              sent(5));
    m_Service->getFileCount(i);
    EXPECT_EQ(Strings{"getFileCountResult(0, 0, 3)"}, sent(1));
    m_Service->changeFolder(11, makePath(m_Root, {"more"}));
    EXPECT_EQ(Strings{"changeFolderResult(11, 1, ('" + m_Root + "', ['more']))"}, sent(1));
}

// Every request that names a browser answers result 1 for one that is not in
// use: an index outside 0 to 9, one never started, one stopped. A count of an
// index outside 0 to 9 is not answered at all, and a window of one is refused.
TEST_F(FileBrowserImplTest, BrowsersNotInUseAreAnsweredAsFailed)
{
    makeFiles(m_Root + "/pics", 2);
    const PathPtr pics = makePath(m_Root, {"pics"});
    ASSERT_EQ(0, startOn(pics));
    ASSERT_EQ(1, startOn(pics));
    m_Service->getFileCount(0);
    m_Service->getFileCount(1);
    ASSERT_EQ(Strings({"getFileCountResult(0, 0, 2)", "getFileCountResult(1, 0, 2)"}), sent(2));
    m_Service->stop(1);
    BrowsedFilePtrForTest file(new BrowsedFile);
    file->name = text("f000.jpg");
    const FileBrowserImpl::TextList extensions(new std::vector<Text>{text("jpg")});
    const struct {
        std::function<void()> send;
        std::string answer;
    } cases[] = {
        {[&] { m_Service->setFileTypeFilter(-1, -1); }, "setFileTypeFilterResult(-1, 1)"},
        {[&] { m_Service->setFileTypeFilter(3, 0); }, "setFileTypeFilterResult(3, 1)"},
        {[&] { m_Service->setFileTypeFilter(1, 0); }, "setFileTypeFilterResult(1, 1)"},
        {[&] { m_Service->getResourceLocators(-5, BrowsedFileSetPtrForTest()); },
         "getResourceLocatorsResult(-5, 1, [])"},
        {[&] { m_Service->getResourceLocators(3, fileSet(pics, {{"f000.jpg", 6}})); },
         "getResourceLocatorsResult(3, 1, [])"},
        {[&] { m_Service->getViewWindow(3, 10, 0); }, "getViewWindowResult(3, 1, 0, None, 0)"},
        {[&] { m_Service->getViewWindow(1, 10, 0); }, "getViewWindowResult(1, 1, 0, None, 0)"},
        {[&] { m_Service->getSelectedFiles(3); }, "getSelectedFilesResult(3, -1, 1)"},
        {[&] { m_Service->getSelectedFiles(1); }, "getSelectedFilesResult(1, -1, 1)"},
        {[&] { m_Service->getFileCount(3); }, "getFileCountResult(3, 1, 0)"},
        {[&] { m_Service->getFileCountWithFileTypeFilter(3, 3); },
         "getFileCountWithFileTypeFilterResult(3, 1, 3, 0)"},
        {[&] { m_Service->getResourceLocatorWindow(3, 5, 0); },
         "getResourceLocatorWindowResult(3, 1, 0, None, 0)"},
        {[&] { m_Service->setSelection(3, 0); }, "indicateSelectionResult(3, 1, 0)"},
        {[&] { m_Service->setSelectionSingle(1, file, true); },
         "indicateSelectionResult(1, 1, 0)"},
        {[&] { m_Service->setFileExtensionFilter(3, extensions); },
         "setFileExtensionFilterResult(3, 1)"},
        // Answered with a log line only, as before: the next answer is the
        // one of the request after it.
        {[&] { m_Service->getFileCount(-1); }, ""},
        // The browser in use answers as it did.
        {[&] { m_Service->setFileTypeFilter(0, 0); }, "setFileTypeFilterResult(0, 0)"},
        {[&] { m_Service->getResourceLocators(0, BrowsedFileSetPtrForTest()); },
         "getResourceLocatorsResult(0, 0, [])"},
        {[&] { m_Service->getSelectedFiles(0); }, "getSelectedFilesResult(0, 1, 0)"},
    };
    // Each is answered within its call: one decoding of all the answers.
    Strings expected;
    for (const auto& c : cases) {
        c.send();
        if (!c.answer.empty()) {
            expected.push_back(c.answer);
        }
    }
    const Strings answers = sent(expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], i < answers.size() ? answers[i] : "(none)");
    }
    EXPECT_EQ(expected.size(), answers.size());
    EXPECT_EQ(8302, refusal([&] { m_Service->getViewWindow(10, 1, 0); }));
    // None of them opened a browser: the next start takes the lowest free one.
    EXPECT_EQ(2, startOn(pics));
}

// A language is taken only as a language code ("de_DE"); any other text is
// answered as failed and never reaches the language data's lookup, where it
// would name a file: a probe file that a lookup of "../../probe" would open
// stays unopened.
TEST_F(FileBrowserImplTest, OnlyLanguageCodesAreLookedUp)
{
    namespace t = qrn::hmi::i18n::test;
    t::setUpI18nData();
    const std::string data = qrn::common::utils::Paths::resolve(qrn::common::utils::Paths::I18N);
    qrn::common::utils::Paths::makeDirectories(data + "/" + U_ICUDATA_NAME + "/coll");
    std::ofstream(data + "/probe.res") << "x";
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, data.c_str(), IN_OPEN), 0);
    const struct {
        std::string language;
        int result;
    } cases[] = {
        {"/proc/self/environ", 1},
        {"../../probe", 1},
        {"../../../../../../etc/passwd", 1},
        {"de", 1},
        {"de_DE_x", 1},
        {"DE_de", 1},
        {"de_DE", 0},
        {"sv_SE", 0},
    };
    Strings expected;
    for (const auto& c : cases) {
        m_Service->setLanguage(text(c.language));
        expected.push_back("setLanguageResult(" + std::to_string(c.result) + ", '" + c.language + "')");
    }
    EXPECT_EQ(expected, sent(expected.size()));
    std::string opened;
    char events[4096] __attribute__((aligned(alignof(struct inotify_event))));
    ssize_t length;
    while ((length = ::read(watch, events, sizeof events)) > 0) {
        for (char* at = events; at < events + length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(at);
            if (event->len > 0) {
                opened += std::string(event->name) + " ";
            }
            at += sizeof(struct inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(std::string::npos, opened.find("probe.res")) << "opened: " << opened;
}

// Requests on their own thread, reads on the worker, results on this
// thread's dispatch loop, the locator generation from a fourth: every read
// is answered, and nothing races (the group runs under ThreadSanitizer).
TEST_F(FileBrowserImplTest, RequestWorkerAndResultThreadsTogether)
{
    makeFiles(m_Root + "/pics", 30);
    makeFiles(m_Root + "/more", 5);
    const int rounds = 20;
    std::atomic<bool> done{false};
    std::thread requests([&] {
        for (int r = 0; r < rounds; ++r) {
            m_Service->start(makePath(m_Root, {"pics"}));
            m_Service->getViewWindow(0, 10, r);
            m_Service->changeFolder(0, makePath(m_Root, {r % 2 ? "more" : "pics"}));
            m_Service->getFileCount(0);
            m_Service->setLanguage(text(r % 2 ? "de_DE" : "en_US"));
            m_Service->getResourceLocatorWindow(0, 2, 0);
            m_Service->stop(0);
        }
        done = true;
    });
    std::thread generations([&] {
        while (!done) {
            m_Service->invalidateResourceLocators();
            std::this_thread::yield();
        }
    });
    // Runs the dispatch loop until the requests ended and nothing came for a second.
    Strings hex;
    auto quiet = std::chrono::steady_clock::now();
    const auto end = quiet + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end &&
           (!done || std::chrono::steady_clock::now() - quiet < std::chrono::seconds(1))) {
        qrn::common::dispatch::TransmissionController::waitForTransmission(20);
        for (auto& bytes : keepingClient().take()) {
            hex.push_back(qrn::test::toHex(bytes));
            quiet = std::chrono::steady_clock::now();
        }
    }
    requests.join();
    generations.join();
    // Each count and locator window is answered: after its read, or with a
    // failure by the next folder change.
    size_t counts = 0;
    size_t locatorWindows = 0;
    for (const std::string& call : qrn::test::hmiPeer("decode", hex)) {
        counts += call.rfind("getFileCountResult(0, ", 0) == 0;
        locatorWindows += call.rfind("getResourceLocatorWindowResult(0, ", 0) == 0;
    }
    EXPECT_EQ(static_cast<size_t>(rounds), counts);
    EXPECT_EQ(static_cast<size_t>(rounds), locatorWindows);
}

// Run by the strace test in a traced child: a folder started, windowed and
// changed; writes the medium's root and this (the requesting and result)
// thread's id to the file the parent names. The answers are only counted:
// the decoding peer, traced as well, is slow to start on a loaded machine.
TEST_F(FileBrowserImplTest, DISABLED_TracedReads)
{
    const char* report = std::getenv("QRN_FILEBROWSER_TRACE_REPORT");
    if (report == nullptr) {
        GTEST_SKIP() << "only run by the strace test";
    }
    makeFiles(m_Root + "/pics", 40);
    makeFiles(m_Root + "/more", 3);
    std::ofstream(report) << m_Root << "\n" << ::getpid() << "\n";
    m_Service->start(makePath(m_Root, {"pics"}));
    ASSERT_EQ(1u, collect(1).size());
    // The first instance of a fresh service; a wrong one is refused and
    // leaves the answers short.
    const int32_t i = 0;
    m_Service->getViewWindow(i, 20, 0);
    m_Service->changeFolder(i, makePath(m_Root, {"more"}));
    m_Service->getFileCount(i);
    EXPECT_EQ(3u, collect(3).size());
}

// The folders of a medium are opened and read on the worker thread only:
// every directory open below the medium's root comes from one thread, which
// reads them, and it is not the thread that requests and gets the results.
TEST_F(FileBrowserImplTest, FoldersAreReadOnTheWorkerThreadOnly)
{
    if (qrn::test::threadSanitizerRuntime()) {
        // Under ThreadSanitizer a traced child, run beside the other tests,
        // left no folder open in the trace once; the plain and
        // AddressSanitizer builds run this check.
        GTEST_SKIP() << "not traced under ThreadSanitizer";
    }
    if (std::system("strace -f --seccomp-bpf -qq -o /dev/null true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    const std::string trace = m_Dir.path() + "/trace.txt";
    const std::string report = m_Dir.path() + "/report.txt";
    const std::string childOutput = m_Dir.path() + "/child.txt";
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    // LeakSanitizer cannot run under a tracer.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 QRN_FILEBROWSER_TRACE_REPORT='" + report +
                                "' strace -f --seccomp-bpf -qq -o '" + trace + "' -e trace=openat,getdents64 '" + exe +
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=FileBrowserImplTest.DISABLED_TracedReads >'" + childOutput +
                                "' 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << qrn::test::readFile(childOutput);
    std::ifstream reportIn(report);
    std::string root;
    std::string mainThread;
    ASSERT_TRUE(std::getline(reportIn, root) && std::getline(reportIn, mainThread));

    // "openat(AT_FDCWD, "PATH", O_RDONLY|O_CLOEXEC|O_PATH) = N" (the folder
    // located), "openat(AT_FDCWD, "/proc/self/fd/N", ...|O_DIRECTORY) = FD"
    // (the folder found there opened), "getdents64(FD, ...) = N"
    std::set<std::string> folderFds;
    std::set<std::string> readers;
    size_t opens = 0;
    size_t reads = 0;
    std::string folderLines;
    std::ifstream in(trace);
    for (const qrn::test::TracedCall& traced : qrn::test::readTracedCalls(in)) {
        const std::string& call = traced.text;
        if (call.find(root) != std::string::npos || call.rfind("getdents64", 0) == 0) {
            folderLines += traced.tid + " " + call + "\n";
        }
        if (call.rfind("openat(", 0) == 0 && call.find("O_DIRECTORY") != std::string::npos &&
            (call.find("\"" + root + "/") != std::string::npos || call.find("\"/proc/self/fd/") != std::string::npos)) {
            readers.insert(traced.tid);
            ++opens;
            folderFds.insert(traced.result());
        } else if (call.rfind("getdents64(", 0) == 0 && readers.count(traced.tid) != 0 &&
                   folderFds.count(call.substr(11, call.find_first_not_of("0123456789", 11) - 11)) != 0) {
            // Other processes (the decoding peer, rm) reuse the same small
            // descriptor numbers: only the opening thread's reads count.
            ++reads;
        }
    }
    EXPECT_LE(2u, opens) << "the two folders\n" << folderLines;
    EXPECT_LE(2u, reads) << folderLines;
    ASSERT_EQ(1u, readers.size()) << "folders opened on more than one thread\n" << folderLines;
    EXPECT_NE(mainThread, *readers.begin()) << "a folder read on the requesting thread\n" << folderLines;
}

}}}}
