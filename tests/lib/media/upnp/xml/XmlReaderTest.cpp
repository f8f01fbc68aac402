// The XML readers: token cases, entity decoding, namespaces, walking, and
// agreement with iconv (UTF-16 forms) and xmllint (element texts).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "XmlTokens.h"
#include "tests/lib/media/upnp/http/LocalServers.h"
#include "lib/media/upnp/TextUtils.h"

using namespace qrn::media::upnp;
using namespace qrn::media::upnp::test;

namespace {

// Most checks flatten a document's whole token stream into one line and compare it with a literal,
// so a missing, extra or reordered token shows as a plain string difference. The walking tests
// step a reader by hand instead, because readText and skip depend on the token it stands on. For
// the external tools a document goes through a temporary file: iconv's bytes return through the
// same token helpers, while xmllint's leaves are compared one by one with those readLeaves
// collects.
struct TokenCase {
    const char* what;
    std::string document;
    const char* expected;
};

// Must stay above kSimpleCases, which concatenates it: both are initialised at run time, in their
// order of definition within this file.
const std::string kBom = "\xEF\xBB\xBF";

// A bare word right after an attribute name becomes its value, so "b c" gives b=c, while the d in
// the case before has nothing after it and gets an empty value. Apostrophes being ordinary
// characters, b='x y' splits at the blank into b='x and a second attribute y'.
const std::vector<TokenCase> kSimpleCases = {
    {"empty-element tag", "<a/>", "O:a|C:a|E"},
    {"opening and closing tag", "<a></a>", "O:a|C:a|E"},
    {"only blanks inside", "<a>  </a>", "O:a|C:a|E"},
    {"text is never trimmed", "<a> x </a>", "O:a|T: x |C:a|E"},
    {"quoted, unquoted and bare attributes", "<a b=\"1 2\" c=3 d></a>", "O:a|A:b=1 2|A:c=3|A:d=|C:a|E"},
    {"bare words: the second is the value", "<a b c></a>", "O:a|A:b=c|C:a|E"},
    {"apostrophes do not quote", "<a b='x y'></a>", "O:a|A:b='x|A:y'=|C:a|E"},
    {"blanks around =", "<a b = \"v\"/>", "O:a|A:b=v|C:a|E"},
    {"quoted value holds > / =", "<a b=\"x>/=y\"/>", "O:a|A:b=x>/=y|C:a|E"},
    {"entity in attribute", "<a b=\"&lt;&amp;&gt;&quot;&apos;\"/>", "O:a|A:b=<&>\"'|C:a|E"},
    {"replacement not decoded again", "<a>x&amp;lt;y</a>", "O:a|T:x&lt;y|C:a|E"},
    {"numeric references", "<a>&#65;&#x42;</a>", "O:a|T:AB|C:a|E"},
    {"numeric reference to UTF-8", "<a>&#x20AC;&#8364;</a>", "O:a|T:\xE2\x82\xAC\xE2\x82\xAC|C:a|E"},
    {"upper-case X is read as decimal: no digits, nothing left", "<a>&#X41;</a>", "O:a|C:a|E"},
    {"#x alone gives 0, which appends nothing", "<a>a&#x;b</a>", "O:a|T:ab|C:a|E"},
    {"unknown entity removed", "<a>a&nbsp;b</a>", "O:a|T:ab|C:a|E"},
    {"& without ; stays", "<a>a & b</a>", "O:a|T:a & b|C:a|E"},
    {"XML declaration", "<?xml version=\"1.0\"?><r/>", "M:?xml version=1.0?|O:r|C:r|E"},
    {"CDATA gives markup, no text", "<r><![CDATA[x]]></r>", "O:r|M:![CDATA[x]]|C:r|E"},
    {"comment ends at first > outside quotes", "<!-- \"a>b\" --><r/>", "M:!-- a>b --|O:r|C:r|E"},
    {"declared entities are not expanded", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
     "M:!DOCTYPE r [<!ENTITY e x|T:]>|O:r|C:r|E"},
    {"closing tag with blanks", "<a></a >", "O:a|C:a|E"},
    {"closing tag names are not matched", "<a></b></c>", "O:a|C:b|C:c|E"},
    {"prefixes stay as written", "<s:a s:k=\"1\"/>", "O:s:a|A:s:k=1|C:s:a|E"},
    {"UTF-8 byte-order mark is text", kBom + "<a/>", "T:\xEF\xBB\xBF|O:a|C:a|E"},
    {"empty buffer", "", "E"},
    {"document ends inside a tag", "<a b", "O:a|A:b=|E"},
    {"document ends after <", "<", "O:|E"},
    {"text at the end", "<a>x", "O:a|T:x|E"},
    {"control characters count as blanks", "<a>\x01\x02</a>", "O:a|C:a|E"},
};

TEST(SimpleReaderTest, Tokens)
{
    for (const auto& c : kSimpleCases) {
        // The check does not end the loop, so one run reports every failing row, each named by its
        // what.
        EXPECT_EQ(c.expected, simpleTokens(c.document)) << c.what;
    }
}

std::string repeated(const std::string& piece, size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t n = 0; n < times; ++n)
        text += piece;
    return text;
}

// Entity decoding on its own: well-formed and malformed references, and
// texts of the size of a whole SOAP answer made of them.
TEST(SimpleReaderTest, DecodeEntities)
{
    // Piece counts are whole divisions of this size: "a&;" fits 87381 times, giving 262143
    // characters, and the expected text uses the same division so that both sides agree. A decoder
    // that moved the rest of the text at each reference would do quadratic work here; no time is
    // asserted, so that would show only as a slow run.
    const size_t soapBody = 262144;
    // A reference starts at & and ends at the next semicolon, whatever lies between. In "a&b&lt;c"
    // the name is therefore "b&lt", which is unknown and removed, leaving "ac". With no semicolon
    // further on, the & and all after it stay as they are.
    const struct {
        const char* what;
        std::string text;
        std::string decoded;
    } cases[] = {
        {"empty", "", ""},
        {"no reference", "plain text", "plain text"},
        {"predefined entities", "&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"replacement not decoded again", "x&amp;lt;y", "x&lt;y"},
        {"numeric references", "&#65;&#x42;", "AB"},
        {"upper-case X is read as decimal", "&#X41;", ""},
        {"reference to 0 appends nothing", "a&#x;b&#;c", "abc"},
        {"unknown entity removed", "a&nbsp;b", "ab"},
        {"empty reference removed", "a&;b", "ab"},
        {"a reference runs to the next ; across &", "a&b&lt;c", "ac"},
        {"& without a later ; stays, and so does all after it", "&lt;a & b &lt", "<a & b &lt"},
        {"lone &", "&", "&"},
        {"ends with ;", "x;&;", "x;"},
        {"a SOAP body of &;", repeated("&;", soapBody / 2), ""},
        {"a SOAP body of a&;", repeated("a&;", soapBody / 3), std::string(soapBody / 3, 'a')},
        {"a SOAP body of &lt;", repeated("&lt;", soapBody / 4), std::string(soapBody / 4, '<')},
        {"a SOAP body of & without ;", repeated("&", soapBody), repeated("&", soapBody)},
        {"one reference as long as a SOAP body", "<&" + std::string(soapBody, '#') + ";>", "<>"},
    };
    for (const auto& c : cases) {
        // Decoding works in place, so it gets a copy of the constant table entry.
        std::string text = c.text;
        xml::SimpleReader::decodeEntities(text);
        EXPECT_EQ(c.decoded, text) << c.what;
    }
    // Runs the same decoding through a reader, once in an attribute value and once in text. Each
    // run is 65536 empty references, which vanish and leave only the x and the y.
    EXPECT_EQ("O:a|A:v=x|T:y|C:a|E",
              simpleTokens("<a v=\"" + repeated("&;", soapBody / 4) + "x\">" + repeated("&;", soapBody / 4) + "y</a>"));
}

// A resolved name is written as namespace, # and local name. The xmlns declarations themselves
// give no attribute token, and an attribute without a prefix does not take the default namespace,
// hence A:k=2 beside A:urn:y#k=1. An undeclared prefix stays as written without a #, whereas an
// empty default namespace still gives the #, as in #r.
const std::vector<TokenCase> kNamespaceCases = {
    {"default and prefixed namespaces",
     "<r xmlns=\"urn:x\"><s:a xmlns:s=\"urn:y\" s:k=\"1\" k=\"2\"/></r>",
     "O:urn:x#r|O:urn:y#a|A:urn:y#k=1|A:k=2|C:urn:y#a|C:urn:x#r|E"},
    {"undeclared prefix", "<u:x/>", "O:u:x|C:u:x|E"},
    {"no default namespace", "<r a=\"1\"/>", "O:r|A:a=1|C:r|E"},
    {"inner default shadows, and ends with its element",
     "<r xmlns=\"urn:a\"><b xmlns=\"urn:b\"><c/></b><d/></r>",
     "O:urn:a#r|O:urn:b#b|O:urn:b#c|C:urn:b#c|C:urn:b#b|O:urn:a#d|C:urn:a#d|C:urn:a#r|E"},
    {"empty default namespace", "<r xmlns=\"\"><a/></r>", "O:#r|O:#a|C:#a|C:#r|E"},
    {"prefix declared on a sibling does not leak",
     "<r><a xmlns:p=\"urn:p\"><p:x/></a><p:y/></r>", "O:r|O:a|O:urn:p#x|C:urn:p#x|C:a|O:p:y|C:p:y|C:r|E"},
    {"stray closing tag keeps the bindings", "</x><a xmlns=\"urn:a\"/>", "C:x|O:urn:a#a|C:urn:a#a|E"},
    {"text and markup pass through", "<?pi?><r>t<!--c--></r>", "M:?pi?|O:r|T:t|M:!--c--|C:r|E"},
};

TEST(NamespaceReaderTest, Tokens)
{
    for (const auto& c : kNamespaceCases) {
        EXPECT_EQ(c.expected, namespaceTokens(c.document)) << c.what;
    }
}

TEST(NamespaceReaderTest, PredeclaredDefaultLiesBelowTheDocument)
{
    // The namespace is declared on the reader before its first token, so it applies outside every
    // element. The inner default hides it only for x, and the closing tag of root resolves to it
    // again.
    const std::string device = "urn:schemas-upnp-org:device-1-0";
    EXPECT_EQ("O:" + device + "#root|O:urn:o#x|C:urn:o#x|C:" + device + "#root|E",
              namespaceTokens("<root><x xmlns=\"urn:o\"/></root>", device));
    EXPECT_EQ("O:urn:d#root|C:urn:d#root|E", namespaceTokens("<root xmlns=\"urn:d\"/>", device));
}

TEST(NamespaceReaderTest, AttributesCarryTheElementName)
{
    std::string document = "<p:r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\">t</p:r>";
    xml::NamespaceReader reader(viewOf(document));
    // The type is EndOfDocument before the first token too, so a loop has to call next() before it
    // tests the type.
    EXPECT_EQ(xml::BaseReader::EndOfDocument, reader.getType());
    ASSERT_EQ(xml::BaseReader::OpeningTag, reader.next());
    // The first attribute token is already a: the xmlns:p written before it is taken as a binding
    // and passed over.
    ASSERT_EQ(xml::BaseReader::Attribute, reader.next());
    EXPECT_EQ("urn:p#r", reader.getName());
    EXPECT_TRUE(reader.isAttribute("a"));
    ASSERT_EQ(xml::BaseReader::Attribute, reader.next());
    EXPECT_TRUE(reader.isAttribute("urn:p#b"));
    EXPECT_EQ("urn:p#r", reader.getName());
    EXPECT_EQ(xml::BaseReader::Text, reader.next());
    EXPECT_EQ(xml::BaseReader::ClosingTag, reader.next());
    EXPECT_EQ(xml::BaseReader::EndOfDocument, reader.next());
    EXPECT_EQ(xml::BaseReader::EndOfDocument, reader.next());
}

TEST(BaseReaderTest, ReadTextPassesNestedElementsAndTrims)
{
    std::string document = "<a k=\"v\">\r\n\t x <b>y</b><!--c--> z \n</a><n/>";
    xml::SimpleReader reader(viewOf(document));
    ASSERT_TRUE(reader.next() == xml::BaseReader::OpeningTag && reader.isOpeningTag("a"));
    // Moves from the opening tag onto the attribute k, so readText has to pass attributes as well.
    reader.next();
    // The pieces around b and the comment are joined and only the outer blanks go. The blank after
    // x and the one before z both remain, and the y of the nested element is left out.
    EXPECT_EQ("x  z", reader.readText());
    EXPECT_EQ(xml::BaseReader::ClosingTag, reader.getType());
    EXPECT_EQ("a", reader.getName());
    reader.next();
    EXPECT_TRUE(reader.isOpeningTag("n"));
}

TEST(BaseReaderTest, ReadTextOfBlankAndEmptyElements)
{
    for (const std::string document : {"<a> x </a>", "<a>x</a>"}) {
        xml::SimpleReader reader(viewOf(document));
        reader.next();
        // The reader now stands on the text token itself, which readText must include rather than
        // step over.
        reader.next();
        EXPECT_EQ("x", reader.readText()) << document;
    }
    std::string empty = "<a></a>";
    xml::SimpleReader reader(viewOf(empty));
    reader.next();
    // Here the second step already reaches the closing tag; readText must return nothing and stay
    // there, or it would run out of the element.
    reader.next();
    EXPECT_EQ("", reader.readText());
    EXPECT_EQ(xml::BaseReader::ClosingTag, reader.getType());
}

TEST(BaseReaderTest, SkipPassesWholeElements)
{
    std::string document = "<r><a x=\"1\"><a/><b>t</b></a><c/></r>";
    xml::SimpleReader reader(viewOf(document));
    reader.next();
    reader.next();
    ASSERT_TRUE(reader.isOpeningTag("a"));
    // The skipped element holds another a that closes first, so stopping at the first closing tag
    // of that name would end inside it. The reader lands on the token after the matching closing
    // tag.
    reader.skip();
    EXPECT_TRUE(reader.isOpeningTag("c"));
    reader.skip();
    EXPECT_EQ(xml::BaseReader::ClosingTag, reader.getType());
    // On a token that opens nothing, skip is a single step, here from the closing r to the end.
    reader.skip();
    EXPECT_EQ(xml::BaseReader::EndOfDocument, reader.getType());

    // An element that never closes ends the skip at the end of the document.
    std::string open = "<r><a><b>";
    xml::SimpleReader unclosed(viewOf(open));
    unclosed.next();
    unclosed.skip();
    EXPECT_EQ(xml::BaseReader::EndOfDocument, unclosed.getType());
}

// ---- agreement with external tools ----

// A document written to a file of its own for the command-line tools.
class TempFile {
public:
    explicit TempFile(const std::string& content) : m_Path(m_Dir.path() + "/document.xml")
    {
        writeWholeFile(m_Path, content);
    }
    const std::string& path() const { return m_Path; }

private:
    // Members are initialised in the order of declaration, and m_Path is built from this
    // directory, so it has to come first.
    TempDir m_Dir;
    std::string m_Path;
};

// The result is binary: ASCII characters in UTF-16 carry a zero byte each, so callers must go by
// the string's length and not by a terminator.
std::string iconvTo(const std::string& utf8, const char* encoding)
{
    TempFile file(utf8);
    return runCommand(std::string("iconv -f UTF-8 -t ") + encoding + " " + file.path());
}

// A device description with the constructs the parsers meet: declaration,
// comment, namespaces, entities, non-ASCII text, nested devices.
const std::string kDescription =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- written by hand -->\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\n"
    "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
    "  <device>\n"
    "    <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
    "    <friendlyName>K\xC3\xBC" "che &amp; Bad &#x20AC; &lt;1&gt;</friendlyName>\n"
    "    <dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMS-1.50</dlna:X_DLNADOC>\n"
    "    <manufacturer>  spaced \t out  </manufacturer>\n"
    "    <UDN>uuid:4d696e69-444c-164e-9d41-b827eb54e0a6</UDN>\n"
    "    <serviceList>\n"
    "      <service>\n"
    "        <serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>\n"
    "        <serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>\n"
    "        <SCPDURL>/cds.xml?a=1&amp;b=2</SCPDURL>\n"
    "        <controlURL>/ctl/ContentDir</controlURL>\n"
    "        <eventSubURL>/evt/ContentDir</eventSubURL>\n"
    "      </service>\n"
    "    </serviceList>\n"
    "    <deviceList><device><friendlyName>\xE6\x97\xA5\xE6\x9C\xAC</friendlyName></device></deviceList>\n"
    "  </device>\n"
    "</root>\n";

TEST(XmlEncodingTest, Utf16FormsGiveTheSameTokens)
{
    std::string utf8 = namespaceTokens(kDescription);
    // Without this, two equally broken token streams would compare equal and the test would pass.
    ASSERT_NE(std::string::npos, utf8.find("O:urn:schemas-upnp-org:device-1-0#friendlyName"));
    // With these names iconv writes no byte-order mark, and the converted text still declares
    // encoding="utf-8". The reader must therefore tell the form from the bytes and not from the
    // declaration.
    for (const char* encoding : {"UTF-16LE", "UTF-16BE"}) {
        std::string converted = iconvTo(kDescription, encoding);
        ASSERT_TRUE(!converted.empty() && converted.size() % 2 == 0) << encoding;
        EXPECT_EQ(utf8, namespaceTokens(converted)) << encoding;
        EXPECT_EQ(simpleTokens(kDescription), simpleTokens(converted)) << encoding;
    }
    // iconv's UTF-16 writes a byte-order mark, which reads like the UTF-8 one.
    std::string withBom = iconvTo(kDescription, "UTF-16");
    ASSERT_GT(withBom.size(), 2u);
    EXPECT_EQ(namespaceTokens(kBom + kDescription), namespaceTokens(withBom));
    // The mark is converted along with the text here, so big-endian input with a mark is covered
    // whatever byte order iconv chooses for plain UTF-16.
    std::string swapped = iconvTo(kBom + kDescription, "UTF-16BE");
    EXPECT_EQ(namespaceTokens(kBom + kDescription), namespaceTokens(swapped));
}

TEST(XmlEncodingTest, OddByteAtTheEndOfUtf16IsOneCharacter)
{
    // The length is given because the literal holds zero bytes, at the first of which the string
    // would otherwise end. Four little-endian pairs spell <a/> and the ninth byte is a lone x.
    std::string document = std::string("<\0a\0/\0>\0x", 9);
    EXPECT_EQ("O:a|C:a|T:x|E", simpleTokens(document));
}

// Text from readLeaves is already trimmed, while text from xmllintLeaves is as the tool gave it
// and its name has a # even without a namespace. expectAgreesWithXmllint evens out both.
struct Leaf {
    std::string name;
    std::string text;
};

// The elements without child elements, in document order, with their
// qualified names and texts as the parsers read them.
std::vector<Leaf> readLeaves(const std::string& document)
{
    // An element whose closing tag has not come yet; the innermost is last on the stack.
    struct Open {
        std::string name;
        std::string text;
        bool hasChild;
    };
    std::vector<Leaf> leaves;
    std::vector<Open> stack;
    xml::NamespaceReader reader(viewOf(document));
    while (reader.next() != xml::BaseReader::EndOfDocument) {
        if (reader.getType() == xml::BaseReader::OpeningTag) {
            if (!stack.empty()) {
                // Marks the parent before the child is pushed, since afterwards the child would be
                // the last entry.
                stack.back().hasChild = true;
            }
            stack.push_back(Open{reader.getName(), "", false});
        } else if (reader.getType() == xml::BaseReader::Text && !stack.empty()) {
            // Adds up, because a comment inside an element splits its text into several tokens.
            // Text outside the root, such as a byte-order mark, is dropped by the stack check.
            stack.back().text += reader.getValue();
        } else if (reader.getType() == xml::BaseReader::ClosingTag && !stack.empty()) {
            if (!stack.back().hasChild) {
                // Leaves are added when they close, which is still document order because one leaf
                // cannot contain another. Trimming waits until here so that blanks between two
                // pieces survive.
                leaves.push_back(Leaf{stack.back().name, trim(stack.back().text)});
            }
            stack.pop_back();
        }
    }
    return leaves;
}

// Separators of xmllint's answers: U+241F between a leaf's name and text,
// U+241E after each leaf (characters a document here never holds; XPath
// literals take no control characters).
const std::string kUnit = "\xE2\x90\x9F";
const std::string kRecord = "\xE2\x90\x9E";

// The namespace-qualified names and texts of the leaves first..last (from
// 1) as xmllint reads them: one xmllint run for many leaves, since a run per
// leaf and value made the test take over a minute.
std::vector<Leaf> xmllintLeaves(const std::string& path, size_t first, size_t last)
{
    // The empty literal lets every leaf add its part with a leading comma. XPath's concat needs at
    // least two arguments, so the range must hold at least one leaf.
    std::string expression = "concat(''";
    for (size_t i = first; i <= last; ++i) {
        // The parentheses make the index count over the whole document; without them it would
        // count among the children of each parent.
        std::string node = "(//*[not(*)])[" + std::to_string(i) + "]";
        expression += ",namespace-uri(" + node + "),'#',local-name(" + node + "),'" + kUnit + "',string(" + node
                      + "),'" + kRecord + "'";
    }
    expression += ")";
    // The expression is full of apostrophes, so the shell argument takes double quotes, and the
    // expression must not contain a double quote, dollar sign or backtick.
    std::string answer = runCommand("xmllint --xpath \"" + expression + "\" " + path);
    std::vector<Leaf> leaves;
    size_t at = 0;
    // Only records that end with their separator count, so the line break after the last one is
    // ignored. An answer that was cut off yields fewer leaves, which the caller's size check
    // reports.
    for (size_t end; (end = answer.find(kRecord, at)) != std::string::npos; at = end + kRecord.size()) {
        std::string record = answer.substr(at, end - at);
        size_t unit = record.find(kUnit);
        if (unit == std::string::npos) {
            break;
        }
        leaves.push_back(Leaf{record.substr(0, unit), record.substr(unit + kUnit.size())});
    }
    return leaves;
}

void expectAgreesWithXmllint(const std::string& document, const std::string& label)
{
    TempFile file(document);
    std::vector<Leaf> leaves = readLeaves(document);
    std::string count = runCommand("xmllint --xpath 'count(//*[not(*)])' " + file.path());
    // Leaves are paired by index below, so the counts must agree first. A failed ASSERT returns
    // from this helper only; the calling test goes on with its next document.
    ASSERT_EQ(std::to_string(leaves.size()), trimRight(count)) << label;
    const size_t batch = 64;
    for (size_t first = 0; first < leaves.size(); first += batch) {
        size_t last = std::min(leaves.size(), first + batch);
        // Indexes here start at 0 and XPath's at 1: with first 64 and last 128 this asks for
        // leaves 65 to 128, which land in theirs[0] to theirs[63].
        std::vector<Leaf> theirs = xmllintLeaves(file.path(), first + 1, last);
        ASSERT_EQ(last - first, theirs.size()) << label << ": xmllint's answer for leaves " << first << ".." << last;
        for (size_t i = first; i < last; ++i) {
            std::string name = theirs[i - first].name;
            // Documents given to this helper must not use xmlns="", for which the namespace reader
            // keeps the # that is removed here.
            if (name.compare(0, 1, "#") == 0) {
                name.erase(0, 1);    // no namespace: our reader leaves the name as written
            }
            EXPECT_EQ(name, leaves[i].name) << label << " leaf " << i;
            EXPECT_EQ(trim(theirs[i - first].text), leaves[i].text) << label << " leaf " << i;
        }
    }
}

TEST(XmlXmllintTest, ElementTextsAgree)
{
    // The shell's command -v prints nothing for a tool it does not find.
    if (runCommand("command -v xmllint").empty()) {
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    }
    expectAgreesWithXmllint(kDescription, "hand-written description");
    // Covers a decimal and a hexadecimal reference, a namespace that starts on a leaf, and c as a
    // leaf with empty text.
    expectAgreesWithXmllint("<r><a>x&#65;&#x3b1;</a><b xmlns=\"urn:b\">&quot;q&apos;</b><c/></r>", "entities");
    // Documents of a real peer.
    if (runCommand("command -v gmediarender").empty()) {
        // The test then counts as skipped although the two documents above have been compared; a
        // mismatch found there still fails it.
        GTEST_SKIP() << "gmediarender is not installed";
    }
    for (const char* dump : {"--dump-devicedesc", "--dump-connmgr-scpd", "--dump-control-scpd",
                             "--dump-transport-scpd"}) {
        std::string document = runCommand(std::string("gmediarender ") + dump + " 2>/dev/null");
        // Two empty answers could hide a dump option the program does not know, so an empty
        // document fails here.
        ASSERT_FALSE(document.empty()) << dump;
        expectAgreesWithXmllint(document, dump);
    }
}

}
