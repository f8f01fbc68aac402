/*
 * Checks that colour escape sequences are dropped from log text by default and reach standard
 * error when it is a terminal but not when it is a pipe. The first test feeds a table of texts
 * straight to the layout. The second sends one coloured line through the whole back end by way of
 * writtenTo, which swaps the standard error descriptor for one end of a pipe or pseudo-terminal
 * and reads the other end.
 */
#include "common/logging/StderrLogBackEnd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "common/logging/LogLayout.h"

namespace qrn { namespace common { namespace logging {
namespace {

TEST(LogLayoutTest, ColourSequencesAreLeftOutOfTheLineText)
{
    const struct { const char* text; const char* plain; } cases[] = {
        {"\033[32mtrack 3\033[0m\n", "track 3"},
        {"\033[1;41mwatchdog\033[m", "watchdog"},
        {"\033[51mstarted\033[0m", "started"},
        {"a\033[0mb\033[36mc", "abc"},
        {"no colour", "no colour"},
        // Only colour sequences go: other escapes and a cut sequence stay.
        {"a\033b", "a\033b"},
        {"a\033[2Jb", "a\033[2Jb"},
        {"end\033[3", "end\033[3"},
        {"\033", "\033"},
    };
    for (const auto& c : cases) {
        LogRecord record;
        record.text = c.text;
        EXPECT_EQ(LogLayout::lineText(record), c.plain) << c.text;
        const std::string line = LogLayout().format(record);
        // format() puts other fields in front of the text, so just the tail of the line is
        // compared.
        EXPECT_EQ(line.substr(line.size() - std::string(c.plain).size()), c.plain) << c.text;
    }
    LogRecord coloured;
    coloured.text = "\033[32mtrack\033[0m\n";
    // With the second argument true the colours stay, but the trailing newline is still dropped.
    EXPECT_EQ(LogLayout::lineText(coloured, true), "\033[32mtrack\033[0m");
}

// What the back end writes to standard error when that is `fd`: standard error
// points there while the back end is built and writes one coloured line.
std::string writtenTo(int fd, int readFd)
{
    // Pushes out bytes already buffered while the descriptor still points at the old target.
    fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    {
        StderrLogBackEnd backEnd;
        LogRecord record;
        record.logger = "qrn.test.colour";
        record.level = 3;
        record.text = "\033[32mgreen line\033[0m\n";
        backEnd.write(record);
        // The line must leave the buffer before the descriptor is restored, or it would go to the
        // old target.
        fflush(stderr);
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    char buffer[512];
    // A single read is enough for one short line. It blocks if nothing was written, because the
    // caller still holds the writing end open.
    ssize_t n = ::read(readFd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(StderrLogBackEndTest, ColourReachesATerminalButNotAPipe)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::string piped = writtenTo(pipeEnds[1], pipeEnds[0]);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_NE(piped.find("qrn.test.colour"), std::string::npos) << piped;
    EXPECT_NE(piped.find(": green line\n"), std::string::npos) << piped;
    EXPECT_EQ(piped.find('\033'), std::string::npos) << piped;

    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::string shown = writtenTo(terminal, master);
    ::close(terminal);
    ::close(master);
    // The newline is left out of the search because a terminal by default turns it into a carriage
    // return and a newline.
    EXPECT_NE(shown.find(": \033[32mgreen line\033[0m"), std::string::npos) << shown;
}

}
}}}
