// INI documents: parsing rules and errors, comments carried through a read
// and write, and files written here read back by Python's configparser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "common/errors/FatalError.h"
#include "common/errors/InvalidArgumentException.h"
#include "common/ini/Document.h"
#include "common/ini/FileWriter.h"
#include "common/ini/IllFormedException.h"
#include "common/ini/Reader.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace qrn::common::ini;
using qrn::common::errors::InvalidArgumentException;
using qrn::test::readFile;

// Runs INI text through the parser and writer and checks the entries, the exact bytes and the
// error texts that result. Each test has a config file path in a temporary folder: load puts text
// there and parses it into a Document, and saved writes a Document back through a FileWriter and
// returns the bytes. Both use the same path, so saved replaces whatever load read. Other tests
// build documents in memory, or point them at special files, to reach refusals that plain text
// cannot trigger.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = m_Folder.path();
        m_Path = m_Dir + "/config.ini";
    }
    // Binary mode keeps "\r\n" and "\n" exactly as a test spells them. The temporary stream is
    // closed at the end of the statement, so the text is complete before a Document opens the
    // file.
    void writeText(const std::string& text) { std::ofstream(m_Path, std::ios::binary) << text; }
    // Loads the text as a file.
    Document load(const std::string& text, bool caseSensitive = true)
    {
        writeText(text);
        return Document(m_Path, caseSensitive);
    }
    std::string saved(const Document& document)
    {
        FileWriter writer(m_Path, Syntax::defaults());
        document.write(writer);
        // The file is read while the writer still exists, so the result relies on write having put
        // everything in the file by the time it returns, not on the writer's destructor.
        return readFile(m_Path);
    }

    qrn::test::TempDir m_Folder;
    std::string m_Dir;
    std::string m_Path;
};

TEST_F(IniTest, LinesAreClassifiedAsTheFormatSays)
{
    // The key before the first header goes into a section with an empty name, which makes three
    // sections from two headers. Blanks inside brackets belong to the name, while blanks, tabs and
    // the "\r" around a value are dropped.
    Document doc = load("top = level\n[ x ]\na = b # c = d\n=empty key\n[y] trailing text\n  k\t=  v w  \r\n");
    ASSERT_EQ(doc.getSections().size(), 3u);
    EXPECT_EQ(doc.getSections()[0].getName(), "");
    EXPECT_EQ(doc.getSections()[1].getName(), " x ");
    const Entry* a = doc.getSections()[1].findEntry("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getValue(), "b");
    EXPECT_EQ(a->getInlineComment(), "# c = d");
    EXPECT_NE(doc.getSections()[1].findEntry(""), nullptr);
    EXPECT_EQ(doc.getSections()[2].getName(), "y");
    std::string value;
    EXPECT_TRUE(doc.getValue("y.k", value));
    EXPECT_EQ(value, "v w");
    EXPECT_TRUE(doc.getValue("top", value));
    EXPECT_EQ(value, "level");
    EXPECT_EQ(doc.getFileName(), m_Path);
}

TEST_F(IniTest, SyntaxErrorsNameTheLineAndEmptyTheDocument)
{
    // In the first case the "#" comes before the "=", so the line is left with "a" and no
    // assignment. The second shows that comment and blank lines count towards the line number.
    const struct { const char* text; const char* message; } cases[] = {
        {"a # b = c\n", "Syntax error in line: 1"},
        {"# fine\n\n[s]\njust text\n", "Syntax error in line: 4"},
        {"[s]\n[unclosed\n", "Syntax error in line: 2"},
    };
    for (const auto& c : cases) {
        writeText(c.text);
        Document doc("", true);
        // Gives the document content before the load, so that the check for no sections proves the
        // failed load also removed what was there before.
        doc.addSection("kept?", "");
        try {
            doc.load(m_Path);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const IllFormedException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(doc.getSections().empty());
    }
    IllFormedException original("Syntax error in line: 7");
    std::unique_ptr<IllFormedException> copy(original.clone());
    // The copy is held through its own pointer, and raise must throw it with its real type for
    // handlers of IllFormedException to catch it.
    EXPECT_THROW(copy->raise(), IllFormedException);
}

TEST_F(IniTest, DuplicatesAreRefused)
{
    try {
        load("[Log]\na = 1\n[log]\n", false);
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Section log already exists.");
    }
    Document sensitive = load("[Log]\na = 1\n[log]\n", true);
    EXPECT_EQ(sensitive.getSections().size(), 2u);

    writeText("[s]\nkey = 1\nother = 2\nKEY = 3\n");
    Document partial("", false);
    // Unlike a syntax error, a duplicate key ends the load without emptying the document. KEY
    // clashes with key only because this document ignores case.
    EXPECT_THROW(partial.load(m_Path), InvalidArgumentException);
    EXPECT_NE(partial.getSection("S").findEntry("Other"), nullptr);  // what was read stays

    Document doc("", true);
    // Adding a value creates the missing section, which is why addSection for "s" is refused at
    // the end.
    doc.addValue("s", "k", "v", "", "");
    try {
        doc.addValue("s", "k", "w", "", "");
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Key k already exists.");
    }
    EXPECT_THROW(doc.addSection("s", ""), InvalidArgumentException);
}

TEST_F(IniTest, ValuesByPath)
{
    // The numbers probe the range of each type: -9000000000 does not fit in 32 bits, and
    // 18000000000000000000 is above the signed 64-bit maximum but below the unsigned one.
    Document doc = load("[n]\ni = 42x\nneg = -9000000000\nbig = 18000000000000000000\nf = 2.5\nword = abc\n");
    int i = -1;
    EXPECT_TRUE(doc.getValue("n.i", i));
    EXPECT_EQ(i, 42);
    int64_t neg = 0;
    EXPECT_TRUE(doc.getValue("n.neg", neg));
    EXPECT_EQ(neg, -9000000000LL);
    uint64_t big = 0;
    EXPECT_TRUE(doc.getValue("n.big", big));
    EXPECT_EQ(big, 18000000000000000000ULL);
    float f = 0;
    EXPECT_TRUE(doc.getValue("n.f", f));
    EXPECT_FLOAT_EQ(f, 2.5f);
    // The result says whether the key exists, not whether its text is a number: "abc" is found and
    // read as 0, just as "42x" gives 42.
    EXPECT_TRUE(doc.getValue("n.word", i));
    EXPECT_EQ(i, 0);
    // A value no earlier read produced, so the later check shows that a failed lookup leaves the
    // variable untouched.
    i = 7;
    EXPECT_FALSE(doc.getValue("missing.i", i));
    EXPECT_FALSE(doc.getValue("n.missing", i));
    EXPECT_EQ(i, 7);
    doc.removeKey("n", "i");
    EXPECT_FALSE(doc.getValue("n.i", i));
    doc.removeSection("n");
    // Removing a section that is already gone is not an error.
    doc.removeSection("n");
    EXPECT_TRUE(doc.getSections().empty());
}

TEST_F(IniTest, CommentsSurviveAReadAndWrite)
{
    const std::string text =
        "# The unit's logging\r\n"
        "\r\n"
        "[logging]\r\n"
        "# default threshold\r\n"
        "level = 3\r\n"
        "qrn.media = 1# media is verbose\r\n"
        "\r\n"
        "  # indented comment\r\n"
        "[second]\r\n"
        "a = b\r\n"
        "# trailing words\r\n"
        "\r\n";
    Document doc = load(text);
    // The lines above a header, including the blank one, belong to that section's comment, with
    // their line ends.
    EXPECT_EQ(doc.getSection("logging").getComment(), "# The unit's logging\r\n\r\n");
    EXPECT_EQ(saved(doc), text);
    // Unix line ends come back as "\r\n"; a last line without one is read.
    std::string unix = "# c\n[s]\nk = v\n# end";
    EXPECT_EQ(saved(load(unix)), "# c\r\n[s]\r\nk = v\r\n# end\r\n");
}

TEST_F(IniTest, WriterFormatsCommentsAndChecksTheSection)
{
    FileWriter writer(m_Path, Syntax::defaults());
    // Only a line that is neither blank nor already a comment gets a "#": "note" becomes "#note",
    // the blank line stays blank and the indented comment keeps its indentation.
    EXPECT_EQ(writer.formatComment("note\n\n  # kept\n"), "#note\r\n\r\n  # kept\r\n");
    EXPECT_EQ(writer.formatComment(" \t"), "");
    Document doc("", true);
    doc.addValue("", "loose", "1", "", "");
    doc.addValue("s", "k", "v", "about k", "# x");
    doc.setTrailingComment("bye");
    // The nameless section gets a header of its own, "[]". An inline comment follows the value
    // with no blank added.
    EXPECT_EQ(saved(doc), "[]\r\nloose = 1\r\n[s]\r\n#about k\r\nk = v# x\r\n#bye\r\n");

    writer.begin();
    writer.writeSection("one", "");
    try {
        // An entry must name the section opened last; here that is "one", so "two" raises an error
        // whose text is the failed condition.
        writer.writeEntry("two", "k", "v", "", "");
        FAIL() << "no exception";
    } catch (const qrn::common::errors::FatalError& e) {
        EXPECT_STREQ(e.what(), "m_CurrentSection == section");
    }
    writer.end("");
}

TEST_F(IniTest, MissingFileGivesAnEmptyDocument)
{
    Document doc(m_Dir + "/absent.ini", true);
    EXPECT_TRUE(doc.getSections().empty());
    EXPECT_TRUE(doc.getTrailingComment().empty());
}

// A FIFO, a device and a file beyond the size limit are refused at once,
// with the reason, as an empty document; none of them is read whole.
TEST_F(IniTest, OnlyRegularFilesWithinTheLimitAreRead)
{
    const std::string fifo = m_Dir + "/fifo";
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string sparse = m_Dir + "/sparse.ini";
    ASSERT_EQ(0, std::system(("truncate -s 100M " + sparse).c_str()));
    const std::string longLine = m_Dir + "/line.ini";
    // This line breaks the line limit too, but the expected message is the one about the file's
    // size.
    std::ofstream(longLine, std::ios::binary) << "[logging]\n* = " << std::string(10 * 1024 * 1024, '3') << "\n";
    struct Case {
        std::string path;
        std::string error;
    };
    const std::string tooLarge = " is larger than " + std::to_string(Document::MAX_FILE_BYTES) + " bytes";
    for (const Case& c : {Case{fifo, fifo + " is not a regular file"},
                          Case{"/dev/zero", "/dev/zero is not a regular file"},
                          Case{sparse, sparse + tooLarge}, Case{longLine, longLine + tooLarge},
                          Case{m_Dir + "/absent.ini", "cannot open " + m_Dir + "/absent.ini: No such file or directory"}}) {
        SCOPED_TRACE(c.path);
        Document doc("", true);
        doc.addSection("stale", "");
        std::string error;
        // Files that cannot be read are reported by the result and the error text, whereas a
        // syntax error still leaves tryLoad as an exception.
        EXPECT_FALSE(doc.tryLoad(c.path, error));
        EXPECT_EQ(c.error, error);
        EXPECT_TRUE(doc.getSections().empty());
        EXPECT_TRUE(Document(c.path, true).getSections().empty());
    }
}

// A line up to the limit is read; one byte more is a syntax error that names
// the line, from a file as from a stream without any line end.
TEST_F(IniTest, ALineBeyondTheLimitIsASyntaxError)
{
    const size_t limit = Reader::MAX_LINE_BYTES;
    // "k = " takes 4 bytes, so limit - 4 characters of value fill the line exactly; the line end
    // is not counted. With limit - 3 the line is one byte too long.
    Document doc = load("[a]\nk = " + std::string(limit - 4, 'v') + "\n");
    std::string value;
    EXPECT_TRUE(doc.getValue("a.k", value));
    EXPECT_EQ(limit - 4, value.size());

    writeText("[a]\nk = " + std::string(limit - 3, 'v') + "\n");
    std::string error;
    try {
        doc.tryLoad(m_Path, error);
        ADD_FAILURE() << "no exception";
    } catch (const IllFormedException& e) {
        EXPECT_EQ("Syntax error in line: 2 (longer than " + std::to_string(limit) + " bytes)", std::string(e.what()));
    }
    EXPECT_TRUE(doc.getSections().empty());

    std::istringstream endless(std::string(10 * 1024 * 1024, '#'));
    EXPECT_THROW(Reader(Syntax::defaults()).read(endless, doc), IllFormedException);
    // The reader may take at most limit + 1 bytes, just enough to see that the line is too long.
    EXPECT_GE(endless.rdbuf()->in_avail(), static_cast<std::streamsize>(10 * 1024 * 1024 - limit - 1))
        << "the rest of the stream is not read";
}

// The log configuration's use: open the file, clear it, add the section and
// write it back; a standard INI reader must understand the result.
TEST_F(IniTest, WrittenFilesAreReadByConfigparser)
{
    writeText("# old content\n[old]\nx = 1\n");
    Document doc(m_Path, true);
    doc.clear();
    doc.addSection("logging", "written by the unit");
    doc.addValue("logging", "default", "3", "", "");
    doc.addValue("logging", "qrn.media.main", "1", "the main logger", "");
    doc.addValue("logging", "qrn.communication.comclient", "5", "", "");
    doc.addValue("paths", "media", "/qrn/var/media/", "", "");
    FileWriter writer(m_Path, Syntax::defaults());
    doc.write(writer);

    std::string script = m_Dir + "/read.py";
    // Setting optionxform to str keeps the case of keys, which configparser would otherwise lower,
    // and without interpolation a "%" has no special meaning.
    std::ofstream(script) << "import configparser, sys\n"
                             "c = configparser.ConfigParser(interpolation=None)\n"
                             "c.optionxform = str\n"
                             "c.read(sys.argv[1])\n"
                             "for s in c.sections():\n"
                             "    for k, v in c.items(s):\n"
                             "        print(f'{s}|{k}|{v}')\n";
    std::string command = "python3 '" + script + "' '" + m_Path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // Reads to the end of the output before pclose, so the script is never cut off while printing.
    // Lines longer than the buffer arrive in pieces and are joined again.
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        output += buffer;
    }
    ASSERT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output,
              "logging|default|3\n"
              "logging|qrn.media.main|1\n"
              "logging|qrn.communication.comclient|5\n"
              "paths|media|/qrn/var/media/\n");

    Document again(m_Path, true);
    int level = 0;
    // The path splits at its first dot: the section is "logging" and the key is "qrn.media.main",
    // dots included.
    EXPECT_TRUE(again.getValue("logging.qrn.media.main", level));
    EXPECT_EQ(level, 1);
    EXPECT_EQ(again.getSection("logging").getComment(), "#written by the unit\r\n");
}

}  // namespace
