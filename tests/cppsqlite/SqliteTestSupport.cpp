/*
 * Gives the database tests a temporary folder, shell access and a second process that holds a
 * lock. The sqlite3 tool and the folder's removal both go through run, with their arguments quoted
 * by shellQuote. LockHolder talks to its python3 child over two pipes: one reports that the lock
 * is taken, and closing the other tells the child to let go.
 */
#include "SqliteTestSupport.h"
#include "tests/support/TempDirs.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace qrn { namespace cppsqlite { namespace test {

TempDir::TempDir()
{
    m_Path = qrn::test::makeProcessTempDir("cppsqlite-");
    if (m_Path.empty()) {
        throw std::runtime_error("mkdtemp failed");
    }
}

TempDir::~TempDir()
{
    run("rm -rf " + shellQuote(m_Path));
}

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string run(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed");
    }
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    // pclose gives the wait status, not the plain exit code, so callers have to decode it with
    // WEXITSTATUS.
    int rc = pclose(pipe);
    if (status != nullptr) {
        *status = rc;
    }
    return output;
}

std::string sqliteCli(const std::string& dbPath, const std::string& sql)
{
    // Error messages are merged into the output, so a failing statement shows up in the compared
    // text.
    std::string output = run("sqlite3 " + shellQuote(dbPath) + " " + shellQuote(sql) + " 2>&1");
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

LockHolder::LockHolder(const std::string& dbPath, const std::string& kind) : m_Pid(-1), m_Stdin(-1), m_Stdout(-1)
{
    // The child takes the lock, prints "locked" and holds the lock until its
    // standard input closes.
    std::string script =
        "import sqlite3,sys\n"
        "c=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
        "if sys.argv[2]=='EXCLUSIVE':\n"
        "    c.execute('BEGIN EXCLUSIVE')\n"
        "else:\n"
        "    c.execute('BEGIN'); c.execute('SELECT count(*) FROM sqlite_master').fetchall()\n"
        "    cur=c.execute('SELECT * FROM sqlite_master'); cur.fetchone()\n"
        "print('locked',flush=True)\n"
        "sys.stdin.read()\n";
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        throw std::runtime_error("pipe failed");
    }
    m_Pid = fork();
    if (m_Pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // If the child kept its own copy of this write end, its read of standard input would never
        // see the end.
        close(toChild[1]);
        close(fromChild[0]);
        execlp("python3", "python3", "-c", script.c_str(), dbPath.c_str(), kind.c_str(), (char*)nullptr);
        // _exit leaves without running exit handlers or flushing stream buffers copied from the
        // parent.
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    m_Stdin = toChild[1];
    // Kept open while the child lives: it may write its line in pieces.
    m_Stdout = fromChild[0];
    std::string line;
    char c;
    // Blocks until the child has its lock, so the lock is held once the constructor returns. The
    // length limit stops on unexpected output.
    while (line.size() < 16 && read(m_Stdout, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    if (line != "locked") {
        kill(m_Pid, SIGKILL);
        // C++ does not run the destructor of an object whose constructor throws, so the pipes and
        // the child are cleaned up by hand.
        this->~LockHolder();
        throw std::runtime_error("lock holder did not start");
    }
}

LockHolder::~LockHolder()
{
    // This must come before waitpid: the child ends only when its input closes, and waiting first
    // would block forever.
    if (m_Stdin >= 0) {
        close(m_Stdin);
    }
    if (m_Pid > 0) {
        int status = 0;
        waitpid(m_Pid, &status, 0);
    }
    if (m_Stdout >= 0) {
        close(m_Stdout);
    }
}

}}}
