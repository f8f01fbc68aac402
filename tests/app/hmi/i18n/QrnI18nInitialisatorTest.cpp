// ICU data set-up: the search of the data directories, the guard of the
// language services and its log line. The set-up is process-wide and only
// ever succeeds once, so every scenario runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <unicode/putil.h>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "app/hmi/i18n/converter/ConverterFactory.h"
#include "app/hmi/i18n/sort/SortLocale.h"
#include "common/errors/FatalError.h"
#include "common/logging/LoggingManager.h"
#include "common/utils/Paths.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/support/TempDirs.h"

namespace {

using namespace qrn::hmi::i18n;
using qrn::common::errors::FatalError;
using qrn::common::logging::LoggingManager;
using qrn::common::utils::Paths;

// Runs the scenario in a child process with a fresh ICU set-up state; the
// child's failed expectations make it exit with 1.
template <class Body>
void runIsolated(Body body)
{
    // Empties the output buffers before the fork; otherwise the child would inherit pending text
    // and print it a second time.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        body();
        // _exit skips the normal clean-up at process end, so the output is flushed and the
        // temporary directories are removed by hand. It also keeps the child from returning into
        // the test runner and going on with the remaining tests.
        fflush(nullptr);
        qrn::test::removeProcessTempDirs();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // False when the child was killed by a signal, so a crash counts as a failure as well.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the isolated scenario failed (see its output above)";
}

// Sends standard error of this process into a file and back.
class StderrCapture {
public:
    // Works on file descriptor 2 and not on the stream, so output that bypasses stdio is caught
    // too. The flush sends earlier text to the old target before the switch.
    explicit StderrCapture(const std::string& path) : m_Path(path)
    {
        fflush(stderr);
        m_Saved = dup(2);
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        dup2(fd, 2);
        close(fd);
    }
    // To be called once for each capture: it closes the saved descriptor. Until then standard
    // error stays in the file, since no destructor restores it. The flush must come before dup2,
    // or buffered text would miss the file.
    std::string finish()
    {
        fflush(stderr);
        dup2(m_Saved, 2);
        close(m_Saved);
        return test::readFile(m_Path);
    }
private:
    std::string m_Path;
    int m_Saved;
};

int countOf(const std::string& text, const std::string& line)
{
    int n = 0;
    // Searching goes on one character after each hit, so overlapping hits count: "aa" occurs twice
    // in "aaa".
    for (std::string::size_type p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) {
        ++n;
    }
    return n;
}

// A root with no data anywhere and a working directory without data.
std::string enterEmptyRoot()
{
    std::string root = test::makeTempDir("qrn-i18n-setup-");
    // Environment and working directory belong to the whole process, so this is called inside
    // runIsolated, where the change ends with the child.
    setenv("QRN_ROOT", root.c_str(), 1);
    std::string work = root + "/work";
    Paths::makeDirectories(work);
    EXPECT_EQ(0, chdir(work.c_str()));
    return root;
}

TEST(QrnI18nInitialisatorTest, FindsTheDataInTheConfiguredDirectoryAfterTheWorkingDirectory)
{
    runIsolated([] {
        std::string root = enterEmptyRoot();
        std::string dataDir = Paths::resolve("/qrn/etc/i18n");
        test::writeDataPackage(dataDir);
        EXPECT_TRUE(initICUData());
        EXPECT_TRUE(QrnI18nInitialisator::isInitialised());
        EXPECT_EQ(dataDir, std::string(u_getDataDirectory()));
        // Once set up, ICU is not touched again.
        u_setDataDirectory("/elsewhere");
        EXPECT_TRUE(initICUData());
        EXPECT_EQ("/elsewhere", std::string(u_getDataDirectory()));
    });
}

TEST(QrnI18nInitialisatorTest, PrefersTheWorkingDirectory)
{
    runIsolated([] {
        std::string root = enterEmptyRoot();
        // Both directories hold a valid package, so the result depends on the search order alone.
        test::writeDataPackage(root + "/work");
        test::writeDataPackage(Paths::resolve("/qrn/etc/i18n"));
        EXPECT_TRUE(initICUData());
        EXPECT_EQ(".", std::string(u_getDataDirectory()));
    });
}

TEST(QrnI18nInitialisatorTest, RejectsAFileThatIsNoDataPackage)
{
    runIsolated([] {
        std::string root = enterEmptyRoot();
        std::string dataDir = Paths::resolve("/qrn/etc/i18n");
        Paths::makeDirectories(dataDir);
        // The file has the expected name and place, so it can be rejected only for its content.
        test::writeFile(dataDir + "/" + icuDataPackageName(), "not an ICU data file, just text");
        StderrCapture capture(root + "/stderr.txt");
        EXPECT_FALSE(initICUData());
        EXPECT_EQ(1, countOf(capture.finish(), "ICU data was not found!\n"));
    });
}

TEST(QrnI18nInitialisatorTest, WithoutDataEveryUseFailsUntilTheDataArrives)
{
    runIsolated([] {
        std::string root = enterEmptyRoot();
        auto backEnd = std::make_shared<test::RecordingLogBackEnd>();
        // The test keeps its own reference to the back end in order to count the records later.
        LoggingManager::getInstance().setLogBackEnds({backEnd});

        StderrCapture capture(root + "/stderr.txt");
        EXPECT_FALSE(initICUData());
        // A failure is not remembered: the second call searches again and prints the message
        // again, hence two lines.
        EXPECT_FALSE(initICUData());
        EXPECT_EQ(2, countOf(capture.finish(), "ICU data was not found!\n"));
        EXPECT_FALSE(QrnI18nInitialisator::isInitialised());

        // The second round shows that a failed getInstance leaves no usable instance behind. Two
        // rounds with two services give the four log lines counted below.
        for (int i = 0; i < 2; ++i) {
            try {
                sort::SortLocale::getInstance();
                ADD_FAILURE() << "the sort locale was created without data";
            } catch (const FatalError& e) {
                EXPECT_STREQ("I18n data was not found!", e.what());
            }
            try {
                converter::ConverterFactory::getInstance();
                ADD_FAILURE() << "the converter factory was created without data";
            } catch (const FatalError& e) {
                EXPECT_STREQ("I18n data was not found!", e.what());
            }
        }
        EXPECT_EQ(4, backEnd->count("qrn::hmi::i18n::converter", 5, "I18n data was not found!"));

        test::writeDataPackage(Paths::resolve("/qrn/etc/i18n"));
        // Succeeds in the same process after two failures, so the data may arrive late.
        EXPECT_TRUE(initICUData());
        EXPECT_NE(nullptr, sort::SortLocale::getInstance());
        EXPECT_NE(nullptr, converter::ConverterFactory::getInstance());
        EXPECT_NO_THROW(checkI18nData());
        // Still four: the successful calls add no line.
        EXPECT_EQ(4, backEnd->count("qrn::hmi::i18n::converter", 5, "I18n data was not found!"));
    });
}

// Needs no child process, as it only reads the list. Both sides resolve the path under the current
// QRN_ROOT, so its value does not matter.
TEST(QrnI18nInitialisatorTest, SearchesTheWorkingDirectoryThenTheUnitsDataDirectory)
{
    std::vector<std::string> dirs = i18nDataDirectories();
    ASSERT_EQ(2u, dirs.size());
    EXPECT_EQ(".", dirs[0]);
    EXPECT_EQ(Paths::resolve("/qrn/etc/i18n"), dirs[1]);
}

}
