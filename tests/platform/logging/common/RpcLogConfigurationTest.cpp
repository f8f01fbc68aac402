// The log server's configuration record: its wire form, its fixed answers,
// and the INI file saveAsIni writes, read back by our INI reader, by the
// logging manager's file loader and by python3's configparser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "common/errors/BaseException.h"
#include "common/ini/Document.h"
#include "common/ini/LoggingSection.h"
#include "platform/logging/common/LogConfigHelper.h"
#include "platform/logging/common/LogSrvEvents.h"

#include "tests/support/TempDirs.h"

namespace qrn { namespace test {

using common::ipc::RpcBuffer;
using halden2::logging::common::LogConfigHelper;
using halden2::logging::common::LogSrvConfigEvent;
using halden2::logging::common::LogSrvIds;
using halden2::logging::common::RpcLogConfiguration;

namespace {

// Follows an RpcLogConfiguration through its two outward forms, event bytes and an INI file. On
// the wire only a count and pairs of name and description travel, so a received record drops its
// old descriptions and has defaults elsewhere. The INI file is read back by three separate
// readers, so a mistake shared by writer and one reader still shows. Each file test works on a
// fresh path in a folder of this process.
std::string slurp(const std::string& path)
{
    // Binary mode rules out any translation of line ends, which matters because the expected text
    // spells out \r\n.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A path for a file that the test makes, in this process's own folder.
std::string tempFile()
{
    // Static, so the folder is made on the first call and shared by the later ones.
    static const std::string dir = qrn::test::makeProcessTempDir("qrn-logini-");
    std::string pattern = dir + "/config-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so it needs a writable buffer.
    int fd = ::mkstemp(&pattern[0]);
    ::close(fd);
    ::unlink(pattern.c_str());
    // Only the name is handed out: the file that mkstemp created is gone again, and the caller
    // starts without one.
    return pattern;
}

}

TEST(RpcLogConfiguration, OnlyDescriptionsTravelInNameOrder)
{
    RpcLogConfiguration sent;
    sent.setLoggerDescription("qrn.b", "2");
    sent.setLoggerDescription("qrn.a", "1 logsrv:7");
    sent.setLoggerDescription("Z", "3");
    // This setting and the three after it must not travel; the received record is checked against
    // the defaults below.
    sent.setBurstFilter(true);
    sent.setFlushInterval(7);
    sent.setNumber("n", 4);
    sent.setLogFile("x");
    LogSrvConfigEvent event(LogSrvIds::CONFIG, sent);
    RpcBuffer wire;
    event.serialize(wire);
    wire.setPos(0);
    // The count comes first, with no event id before it, because serialize writes the record
    // alone.
    EXPECT_EQ(3, wire.getInt());
    // The order is by byte value, not by insertion: the capital Z sorts before the lower-case
    // names.
    for (const char* text : {"Z", "3", "qrn.a", "1 logsrv:7", "qrn.b", "2"}) {
        EXPECT_EQ(text, wire.getString());
    }
    EXPECT_EQ(0u, wire.getRemaining());

    // A copy keeps every field; a received one has the defaults.
    auto copy = event.clone();
    EXPECT_TRUE(static_cast<LogSrvConfigEvent&>(*copy).getData1().getBurstFilter());
    wire.setPos(0);
    LogSrvConfigEvent received(LogSrvIds::CONFIG);
    // This entry must vanish: reading replaces the descriptions and does not add to them.
    received.getData1().setLoggerDescription("old", "1");
    received.deserialize(wire);
    const RpcLogConfiguration& r = received.getData1();
    EXPECT_EQ(sent.getLoggerDescriptions(), r.getLoggerDescriptions());
    EXPECT_FALSE(r.getBurstFilter());
    EXPECT_EQ(RpcLogConfiguration().getFlushInterval(), r.getFlushInterval());
    EXPECT_TRUE(r.getNumbers().empty());
    EXPECT_FALSE(r.isSynchronous());
    EXPECT_TRUE(r.isEnabled());
    EXPECT_EQ(1572864u, r.getQueueSize());
    EXPECT_EQ("", r.getLogFile());
}

TEST(RpcLogConfiguration, UnknownNamesGetAnEmptyDescriptionAndBadCountsAreRefused)
{
    RpcLogConfiguration c;
    EXPECT_EQ("", c.getLoggerDescription("qrn.none"));
    // Asking for an unknown name adds it with an empty description, so a lookup changes the
    // record.
    EXPECT_EQ(1u, c.getLoggerDescriptions().count("qrn.none"));

    RpcBuffer wire;
    // Claims 1000 pairs where only one follows.
    wire.storeInt(1000);
    wire.storeString("a");
    wire.storeString("1");
    wire.setPos(0);
    RpcLogConfiguration r;
    r.setLoggerDescription("kept?", "1");
    wire >> r;
    EXPECT_TRUE(wire.hasError());
    // Neither the entry from before, despite its name, nor the one pair that was readable survives
    // a refused count.
    EXPECT_TRUE(r.getLoggerDescriptions().empty());
}

TEST(RpcLogConfiguration, SaveAsIniIsReadBackByTheIniReaderTheManagerAndConfigparser)
{
    const std::string path = tempFile();
    {
        // The block closes the stream, so the old content is on disk before saveAsIni looks at the
        // path.
        std::ofstream old(path);
        old << "# old comment\n[other]\nx = 1\n";
    }
    RpcLogConfiguration c;
    c.setLoggerDescription("*", "4");
    c.setLoggerDescription("qrn.Media.DSI", "1 stderr logsrv:7,2");
    c.setLoggerDescription("qrn.a", "2");
    c.saveAsIni(path);
    // The old comment and the section [other] are gone: saving replaces the file's content and
    // does not merge into it.
    EXPECT_EQ("[logging]\r\n* = 4\r\nqrn.Media.DSI = 1 stderr logsrv:7,2\r\nqrn.a = 2\r\n", slurp(path));

    common::ini::Document document(path, true);
    std::string value;
    // The section ends at the first dot; the remaining dots belong to the logger name, whose
    // capitals are kept.
    ASSERT_TRUE(document.getValue("logging.qrn.Media.DSI", value));
    EXPECT_EQ("1 stderr logsrv:7,2", value);

    common::logging::LogManagerConfiguration loaded;
    std::string error;
    ASSERT_TRUE(common::ini::LoggingSection::read(path, "logging", loaded, error)) << error;
    EXPECT_EQ(c.getLoggerDescriptions(), loaded.getLoggerDescriptions());
    EXPECT_FALSE(common::ini::LoggingSection::read(path, "nosuch", loaded, error));
    EXPECT_EQ(path + " has no section [nosuch]", error);

    // By default configparser lower-cases keys, also splits at colons and interpolates percent
    // signs; the three settings turn that off so that names and values come through as written.
    const std::string script =
        "import configparser,sys\n"
        "p=configparser.ConfigParser(interpolation=None,delimiters=('=',))\n"
        "p.optionxform=str\n"
        "p.read(sys.argv[1])\n"
        "for k,v in p['logging'].items(): print(k+'|'+v)\n";
    // The script stands in double quotes for the shell, so it must itself use only single quotes.
    std::string command = "python3 -c \"" + script + "\" " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string out;
    char chunk[256];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        // fread adds no terminating zero, so the length has to be passed along.
        out.append(chunk, n);
    }
    EXPECT_EQ(0, ::pclose(pipe));
    EXPECT_EQ("*|4\nqrn.Media.DSI|1 stderr logsrv:7,2\nqrn.a|2\n", out);
    ::unlink(path.c_str());
}

TEST(RpcLogConfiguration, SaveAsIniLeavesAnIllFormedFileAlone)
{
    const std::string path = tempFile();
    {
        std::ofstream old(path);
        // A line without an assignment makes the existing file ill-formed, and saveAsIni must
        // notice that before it writes anything.
        old << "[logging]\nno assignment here\n";
    }
    RpcLogConfiguration c;
    c.setLoggerDescription("qrn.a", "2");
    EXPECT_THROW(c.saveAsIni(path), common::errors::BaseException);
    EXPECT_EQ("[logging]\nno assignment here\n", slurp(path));
    ::unlink(path.c_str());
    // A file that cannot be created is reported by the same exception type.
    EXPECT_THROW(c.saveAsIni("/nonexistent-dir/x.ini"), common::errors::BaseException);
}

TEST(LogConfigHelper, AcceptsOnlyAbsolutePathsWithoutParentParts)
{
    // Two dots count only as a whole path part: /a..b/c.ini and /a/b.. pass, while /.. and /a/..
    // do not. Empty and relative paths are refused as well.
    const struct { const char* path; bool ok; } cases[] = {
        {"/etc/log.ini", true},      {"/a..b/c.ini", true},   {"/a/b..", true},  {"", false},
        {"etc/log.ini", false},      {"/etc/../x.ini", false}, {"/..", false},    {"/a/..", false},
        {"./log.ini", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ok, LogConfigHelper::isAcceptablePath(c.path)) << c.path;
    }
}

}}
