// The file browser's listing model and its folder reader, on folders made
// at test time; listings are compared with what find(1) and stat(1) see.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/media/filebrowser/FileBrowser.h"
#include "common/utils/MountedMediaRoots.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace halden2 { namespace media { namespace filebrowser {

using qrn::common::utils::MountedMediaRoots;
using Strings = std::vector<std::string>;

namespace {

// The registration outlives a fixture object, so SetUp and TearDown must use the same number.
const int DEVICE = 3;

void touch(const std::string& path, size_t bytes = 0)
{
    // The temporary stream closes at the end of this statement, so the file has its full size on
    // return. With 0 bytes, opening alone creates it.
    std::ofstream(path) << std::string(bytes, 'x');
}

// Runs the browser's read as the worker would, on this thread.
void readNow(FileBrowser& browser)
{
    qrn::common::system::Runnable* reader = browser.startReading();
    // A fatal assertion returns from this helper only; the calling test goes on with the browser
    // unread.
    ASSERT_NE(nullptr, reader);
    reader->run();
    browser.handleActionComplete(reader);
}

// Keeps the listing's order, so comparing the result checks the sorting as well as the content.
Strings names(const FileBrowser& browser)
{
    Strings out;
    for (size_t i = 0; i < browser.getEntryCount(); ++i) {
        out.push_back(browser.getEntry(i)->name);
    }
    return out;
}

// "D|F inode size name" of each entry.
Strings described(const FileBrowser& browser)
{
    Strings out;
    for (size_t i = 0; i < browser.getEntryCount(); ++i) {
        const FileBrowser::Entry& e = *browser.getEntry(i);
        // Must stay in step with the find and stat formats of the listing test, which compares the
        // two texts line by line.
        out.push_back(std::string(e.isDirectory ? "D " : "F ") + std::to_string(e.fileId) + " " +
                      std::to_string(e.size) + " " + e.name);
    }
    return out;
}

Strings shell(const std::string& command)
{
    // Only the output lines are kept and the exit status is dropped, so a failed command shows up
    // only as wrong or missing lines.
    return qrn::test::runToEnd({"/bin/sh", "-c", command}, {}, 30000).lines;
}

class FileBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The medium is a subfolder so that tests can put siblings such as /outside next to it,
        // off the medium.
        m_Root = m_Dir.path() + "/medium";
        ::mkdir(m_Root.c_str(), 0755);
        MountedMediaRoots::set(DEVICE, {m_Root});
    }
    void TearDown() override { MountedMediaRoots::clear(DEVICE); }

    std::vector<std::string> listing(const std::vector<std::string>& extensions)
    {
        // A new browser for each call, so extensions added for one case do not carry over to the
        // next.
        FileBrowser browser;
        browser.setFolder(m_Root);
        for (const std::string& e : extensions) {
            browser.addExtension(e);
        }
        readNow(browser);
        return names(browser);
    }

    qrn::test::TempDir m_Dir;
    std::string m_Root;
};

}

TEST_F(FileBrowserTest, ListsWhatFindSeesFoldersFirstInByteOrderWithoutHiddenOrEscapingLinks)
{
    const std::string outside = m_Dir.path() + "/outside";
    ::mkdir(outside.c_str(), 0755);
    touch(outside + "/secret.jpg", 7);
    for (const char* folder : {"b-folder", "A-folder", ".hidden-folder", "locked"}) {
        ::mkdir((m_Root + "/" + folder).c_str(), 0755);
    }
    // Filled before its mode is taken away: afterwards only root could create a file in it. The
    // folder itself must still be listed, since stat needs search permission on its parent only.
    touch(m_Root + "/locked/inside.txt");
    ::chmod((m_Root + "/locked").c_str(), 0);
    touch(m_Root + "/.hidden", 3);
    touch(m_Root + "/b", 1);
    touch(m_Root + "/A", 2);
    touch(m_Root + "/a", 3);
    touch(m_Root + "/photo.JPG", 10);
    touch(m_Root + "/photo.jpg", 11);
    touch(m_Root + "/photo.jpeg", 12);
    touch(m_Root + "/archive.tar.gz", 13);
    // Relative targets resolve from the link's own folder, so these two links stay on the medium;
    // the absolute ones below leave it.
    ASSERT_EQ(0, ::symlink("photo.jpg", (m_Root + "/link-inside.jpg").c_str()));
    ASSERT_EQ(0, ::symlink("b-folder", (m_Root + "/link-folder").c_str()));
    ASSERT_EQ(0, ::symlink((outside + "/secret.jpg").c_str(), (m_Root + "/link-outside.jpg").c_str()));
    ASSERT_EQ(0, ::symlink(outside.c_str(), (m_Root + "/link-outside-folder").c_str()));
    ASSERT_EQ(0, ::symlink("nowhere", (m_Root + "/dangling").c_str()));
    ::mkfifo((m_Root + "/pipe").c_str(), 0644);

    // find's view, less what leads off the medium (the dangling link, whose
    // stat fails, goes too), folders first, byte order.
    const Strings seen = shell("cd '" + m_Root +
                               "' && find . -mindepth 1 -maxdepth 1 ! -name '.*' ! -name 'link-outside*' "
                               "\\( -xtype d -printf 'D ' -o -xtype f -printf 'F ' \\) "
                               "-exec stat -L -c '%i %s %n' {} \\; | sed 's| \\./| |' | LC_ALL=C sort -k1,1 -k4");
    // Four folders (A-folder, b-folder, link-folder, locked) and eight files; the pipe is neither
    // and drops out. The count also catches a shell command that failed.
    ASSERT_EQ(12u, seen.size());
    FileBrowser browser;
    browser.setFolder(m_Root);
    readNow(browser);
    // stat -L follows links, so link-inside.jpg must show the inode and the 11 bytes of photo.jpg,
    // not those of the link.
    EXPECT_EQ(seen, described(browser));
    EXPECT_TRUE(browser.isIdle());
    EXPECT_EQ(0u, browser.getSelectedCount());
}

TEST_F(FileBrowserTest, AFolderTheReaderMayNotOpenListsNothing)
{
    // The temporary folder is opened to 0755 below, so nobody can get as far as this 0700 folder
    // and the refusal comes from the folder itself.
    const std::string locked = m_Root + "/locked";
    ::mkdir(locked.c_str(), 0700);
    touch(locked + "/inside.txt");
    ::chmod(m_Dir.path().c_str(), 0755);
    // Root reads any folder: read as nobody in a child process.
    const pid_t child = ::fork();
    // An assertion failing in the child would stay in its copy of the process, so the result
    // travels as exit status. _exit skips the fixture's destructors and the exit handlers, which
    // belong to the parent.
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. Without
        // root the switch fails and the child ends with 0, leaving the read out; 3 means that root
        // could not switch.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(geteuid() == 0 ? 3 : 0);
        }
        FileBrowser browser;
        browser.setFolder(locked);
        qrn::common::system::Runnable* reader = browser.startReading();
        reader->run();
        browser.handleActionComplete(reader);
        ::_exit(browser.getEntryCount() == 0 && browser.isIdle() ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // False if a signal ended the child, for example on a null reader.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(FileBrowserTest, ExtensionsMatchTheTextAfterTheLastDotIgnoringCase)
{
    ::mkdir((m_Root + "/Folder.x").c_str(), 0755);
    for (const char* name : {"photo.JPG", "photo.jpg", "photo.jpeg", "nodot", "archive.tar.gz", "x..jpg", "end."}) {
        touch(m_Root + "/" + name);
    }
    // Folder.x appears in every case because folders are not filtered. The extension of
    // archive.tar.gz is "gz", so "tar.gz" finds nothing. "end." has an empty extension, which {""}
    // selects, while "nodot" has none; an empty list filters nothing.
    const struct {
        Strings extensions;
        Strings listed;
    } cases[] = {
        {{"jpg"}, {"Folder.x", "photo.JPG", "photo.jpg", "x..jpg"}},
        {{"JPEG", "gz"}, {"Folder.x", "archive.tar.gz", "photo.jpeg"}},
        {{"tar.gz"}, {"Folder.x"}},
        {{".jpg"}, {"Folder.x"}},
        {{""}, {"Folder.x", "end."}},
        {{}, {"Folder.x", "archive.tar.gz", "end.", "nodot", "photo.JPG", "photo.jpeg", "photo.jpg", "x..jpg"}},
    };
    for (const auto& c : cases) {
        // The empty list has no element 0 to print.
        EXPECT_EQ(c.listed, listing(c.extensions)) << (c.extensions.empty() ? "" : c.extensions[0]);
    }
}

TEST_F(FileBrowserTest, ReadsAtMostAThousandEntriesOfAFolder)
{
    for (int i = 0; i < 1500; ++i) {
        touch(m_Root + "/f" + std::to_string(i));
    }
    const Strings listed = listing({});
    // Which 1000 of the 1500 files are listed is left open; only the number and the order are
    // fixed.
    ASSERT_EQ(1000u, listed.size());
    // Byte order, not number order: f10 comes before f2. With no folders present, one sorted run
    // is expected.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

TEST_F(FileBrowserTest, RefusesFoldersOffTheMountedMedia)
{
    const std::string outside = m_Dir.path() + "/outside";
    ::mkdir(outside.c_str(), 0755);
    // Gives the outside folder something to list, so an empty result means refusal and not an
    // empty folder.
    touch(outside + "/a");
    touch(m_Root + "/a");
    ::symlink(outside.c_str(), (m_Root + "/out").c_str());
    // The last two paths begin with the medium's root as text and leave it through a link or "..",
    // so comparing prefixes would not be enough.
    for (const std::string& folder : {outside, m_Root + "/out", m_Root + "/../outside"}) {
        FileBrowser browser;
        browser.setFolder(folder);
        readNow(browser);
        EXPECT_EQ(0u, browser.getEntryCount()) << folder;
    }
    FileBrowser browser;
    browser.setFolder(m_Root);
    readNow(browser);
    EXPECT_EQ(Strings{"a"}, names(browser));
    // A removed medium refuses its folders at once.
    MountedMediaRoots::clear(DEVICE);
    // The folder stays set; only the registration is gone. The empty result shows that a read goes
    // by the roots registered at that time.
    browser.invalidate();
    readNow(browser);
    EXPECT_EQ(0u, browser.getEntryCount());
}

TEST_F(FileBrowserTest, ReadStateSelectionAndCopies)
{
    for (const char* name : {"a", "b", "c"}) {
        touch(m_Root + "/" + name);
    }
    ::mkdir((m_Root + "/d").c_str(), 0755);
    FileBrowser browser;
    EXPECT_FALSE(browser.isOpen());
    EXPECT_EQ(nullptr, browser.startReading());
    browser.setFolder(m_Root);
    EXPECT_EQ(FileBrowser::Stale, browser.getState());

    // A folder change during the read drops the read's results.
    qrn::common::system::Runnable* reader = browser.startReading();
    ASSERT_NE(nullptr, reader);
    // One read at a time: no second reader while the first is outstanding.
    EXPECT_EQ(nullptr, browser.startReading());
    reader->run();
    // Setting the same path again counts as a change too.
    browser.setFolder(m_Root);
    browser.handleActionComplete(reader);
    EXPECT_EQ(FileBrowser::Stale, browser.getState());
    EXPECT_EQ(0u, browser.getEntryCount());

    readNow(browser);
    EXPECT_EQ(Strings({"d", "a", "b", "c"}), names(browser));
    browser.selectAllFiles(true);
    browser.findEntry("d")->selected = true;
    // Inverts files only: a, b and c lose their marks and d keeps its own. With b marked again,
    // two remain.
    browser.invertFileSelection();
    browser.findEntry("b")->selected = true;
    EXPECT_EQ(2u, browser.getSelectedCount());

    FileBrowser copy;
    // Takes over the folder and the marked entries in their order, with no read needed.
    copy.copySelection(browser);
    EXPECT_TRUE(copy.isOpen());
    EXPECT_TRUE(copy.isIdle());
    EXPECT_EQ(m_Root, copy.getPath());
    EXPECT_EQ(Strings({"d", "b"}), names(copy));
    EXPECT_TRUE(copy.getEntry(1)->selected);

    // Marks do not survive a new read.
    browser.invalidate();
    readNow(browser);
    EXPECT_EQ(0u, browser.getSelectedCount());

    // Copying an empty selection still hands over the folder, giving an open, idle browser without
    // entries.
    FileBrowser none;
    browser.selectAllFiles(false);
    browser.findEntry("d")->selected = false;
    none.copySelection(browser);
    EXPECT_TRUE(none.isOpen() && none.isIdle());
    EXPECT_EQ(0u, none.getEntryCount());
    EXPECT_EQ(m_Root, none.getPath());

    // Drops the folder along with the entries, unlike invalidate(), after which the same folder
    // can be read again.
    browser.reset();
    EXPECT_FALSE(browser.isOpen());
    EXPECT_EQ(0u, browser.getEntryCount());
}

}}}}
