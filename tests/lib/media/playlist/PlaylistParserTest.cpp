// Playlist text forms: M3U and PLS lines, the markup forms through the
// tokenizer (case, entities, UTF-16), the character-set repair of
// references, the line limits and the early stop on files that are not
// playlists. References are recorded as the tree reader receives them.
#include <gtest/gtest.h>

#include "common/charset/Charset.h"
#include "lib/media/playlist/LinePlaylistReader.h"
#include "lib/media/playlist/XmlTokenizer.h"
#include "tests/lib/media/playlist/TestTree.h"

namespace {

using namespace qrn::media::playlist;
using qrn::media::playlist::test::ByteOrderPredicate;
using qrn::media::playlist::test::MemoryTreeReader;
using qrn::media::playlist::test::StringSequence;

// What one parse gave. The two lists run in parallel: names[i] is the item name that was passed on
// together with references[i].
struct Parsed {
    std::vector<std::string> references;
    std::vector<std::string> names;
    uint32_t consumed = 0;
};

// Parses the text as a playlist of the format, delivered in pieces.
Parsed parse(uint32_t format, const std::string& text, uint32_t piece = 0xFFFFFFFF)
{
    // The reader records what the playlist reports through the context. It is read out after the
    // parse, so it has to live through the whole function.
    MemoryTreeReader reader;
    ByteOrderPredicate predicate;
    TreeContext context(reader, predicate, nullptr);
    Playlist playlist(nullptr, format, "list", 1);
    // The sequence hands out the text in pieces of at most the given size. With small pieces a
    // line or a character is split over several reads, and the result must not change.
    StringSequence sequence(text, piece);
    // Much smaller than some of the texts below, so that long lines have to pass through several
    // fills of the buffer.
    uint8_t buffer[512];
    LineReader lines(sequence, buffer, sizeof(buffer));
    playlist.read(lines, context);
    Parsed parsed;
    for (const auto& entry : reader.references) {
        parsed.names.push_back(entry.first);
        parsed.references.push_back(entry.second);
    }
    // The number of bytes taken from the source, which shows whether a parse stopped early.
    parsed.consumed = lines.getConsumed();
    return parsed;
}

std::vector<std::string> refs(uint32_t format, const std::string& text)
{
    return parse(format, text).references;
}

// Good for ASCII alone: the second byte of each unit is simply zero. utf16be does the same with
// the zero byte in front.
std::string utf16le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string utf16be(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

TEST(PlaylistParser, M3UKeepsOnlyPathLines)
{
    // Lines that start with '#' and lines of nothing but blanks are dropped, and blanks around a
    // path are cut off while the one inside "c d.mp3" stays. The last line counts although it has
    // no line ending.
    std::string text = "#EXTM3U\r\n#EXTINF:123,Artist - Title\r\n  Music\\a.mp3  \r\n\r\n\t\r\nb.mp3\r\n#comment\n c d.mp3";
    EXPECT_EQ((std::vector<std::string>{"Music\\a.mp3", "b.mp3", "c d.mp3"}), refs(Playlist::FormatM3U, text));
    // Delivered three bytes at a time. The name is what follows the last slash or backslash, also
    // in a stream address.
    Parsed parsed = parse(Playlist::FormatM3U, "C:\\Music\\x.flac\nhttp://host/stream\n/a/b.mp3\n", 3);
    EXPECT_EQ((std::vector<std::string>{"x.flac", "stream", "b.mp3"}), parsed.names);
}

TEST(PlaylistParser, PLSTakesFileKeysAndBareLines)
{
    // A line without '=' is taken as a bare path, which is why "[playlist]" shows up as a
    // reference. With '=' the key must be "File" in any case followed by digits: FileX has none,
    // and "File3 x" has more text after them, so both are passed over.
    std::string text = "[playlist]\nNumberOfEntries=2\nTitle1=Song\nfile1 = a.mp3\nFile2=C:\\M\\b.mp3\n"
                       "C:\\M\\c.mp3\nLength1=-1\nFileX=d.mp3\nFile3 x=e.mp3\nVersion=2\n";
    EXPECT_EQ((std::vector<std::string>{"[playlist]", "a.mp3", "C:\\M\\b.mp3", "C:\\M\\c.mp3"}),
              refs(Playlist::FormatPLS, text));
    std::string reference;
    // A tab on either side of '=' is skipped, and the number may have more than one digit.
    EXPECT_TRUE(LinePlaylistReader::parsePLSLine("FILE12\t=\thttp://x/y.mp3", reference));
    EXPECT_EQ("http://x/y.mp3", reference);
    EXPECT_FALSE(LinePlaylistReader::parsePLSLine("Fil=x.mp3", reference));
}

TEST(PlaylistParser, MarkupFormsReadTheirAttributes)
{
    // Element and attribute names match in any case. The reference inside the comment and the href
    // of param are not taken. Entities are decoded in the values: &amp;amp; gives '&', &amp;#x41;
    // gives 'A', and the unknown &amp;nbsp; vanishes, so "x" and "y" join.
    std::string asx = "<ASX version=\"3.0\"><!-- <ref href=\"no.mp3\"/> --><Entry><TITLE>T &amp; U</TITLE>"
                      "<REF HREF=\"a&amp;b.mp3\"/><Ref href=\"&#x41;.mp3\" /><ref href=\"x&nbsp;y.mp3\">"
                      "<param href=\"no2.mp3\"/></Entry></ASX>";
    EXPECT_EQ((std::vector<std::string>{"a&b.mp3", "A.mp3", "xy.mp3"}), refs(Playlist::FormatASX, asx));

    // media and audio count, video does not. Only double quotes are taken off: the value in single
    // quotes keeps them, and an unquoted value ends at the blank.
    std::string smil = "<?xml version=\"1.0\"?><?wpl version=\"1.0\"?><smil><head><meta name=\"x\" content=\"y\"/>"
                       "</head><body><seq><media src=\"..\\Music\\a.wma\" tid=\"{1}\"/><audio src='q'/>"
                       "<video src=\"v.mp4\"/><media src=b.mp3 /></seq></body></smil>";
    EXPECT_EQ((std::vector<std::string>{"..\\Music\\a.wma", "'q'", "b.mp3"}), refs(Playlist::FormatSMIL, smil));

    // playstring counts on an entry element and not on item, and an entry may be closed by its own
    // end tag as well as by "/>".
    std::string list = "<list><entry playstring=\"file:///C|/a.mp3\" other=\"1\"/><item playstring=\"no\"/>"
                       "<ENTRY PlayString=\"b.ogg\"></entry></list>";
    EXPECT_EQ((std::vector<std::string>{"file:///C|/a.mp3", "b.ogg"}), refs(Playlist::FormatEntryList, list));
}

TEST(PlaylistParser, MarkupValuesAreCutToTheFormsLimit)
{
    // With the extension the value has 604 characters. The ASX form cuts it to 512 and so loses
    // ".mp3", yet the next reference is still read as usual. The entry list form keeps all 604.
    std::string longName(600, 'n');
    std::vector<std::string> asx = refs(Playlist::FormatASX, "<ref href=\"" + longName + ".mp3\"/><ref href=\"b.mp3\"/>");
    ASSERT_EQ(2u, asx.size());
    EXPECT_EQ(longName.substr(0, 512), asx[0]);
    EXPECT_EQ("b.mp3", asx[1]);
    std::vector<std::string> list = refs(Playlist::FormatEntryList, "<entry playstring=\"" + longName + ".mp3\"/>");
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(longName + ".mp3", list[0]);
}

TEST(PlaylistParser, MarkupInUtf16IsDetectedWithAndWithoutByteOrderMark)
{
    // The text starts with '<', so without a mark a zero byte after or before it gives away the
    // byte order.
    std::string doc = "<asx><entry><ref href=\"a.mp3\"/></entry><entry><ref href=\"b.mp3\"/></entry></asx>";
    const std::vector<std::string> expected = {"a.mp3", "b.mp3"};
    EXPECT_EQ(expected, refs(Playlist::FormatASX, utf16le(doc)));
    EXPECT_EQ(expected, refs(Playlist::FormatASX, "\xFF\xFE" + utf16le(doc)));
    EXPECT_EQ(expected, refs(Playlist::FormatASX, utf16be(doc)));
    EXPECT_EQ(expected, refs(Playlist::FormatASX, "\xFE\xFF" + utf16be(doc)));
    // U+00E9 and U+4E2D as single units come out as UTF-8.
    std::string wide = utf16le("<ref href=\"") + std::string("\xE9\x00\x2D\x4E", 4) + utf16le(".mp3\"/>");
    // The unit E9 00 turns into C3 A9, and 2D 4E into E4 B8 AD.
    EXPECT_EQ((std::vector<std::string>{"\xC3\xA9\xE4\xB8\xAD.mp3"}), refs(Playlist::FormatASX, wide));
}

TEST(PlaylistParser, Latin1ReferencesReachTheReaderAsUtf8)
{
    // A lone E9 is no valid UTF-8, so the first name is taken as Latin-1 and becomes C3 A9. The
    // second line is valid UTF-8 and passes unchanged, which shows that the choice is made for
    // each reference and not for the whole file.
    EXPECT_EQ((std::vector<std::string>{"Caf\xC3\xA9.mp3", "\xC3\xA9t\xC3\xA9.mp3"}),
              refs(Playlist::FormatM3U, "Caf\xE9.mp3\n\xC3\xA9t\xC3\xA9.mp3\n"));
    EXPECT_EQ((std::vector<std::string>{"Caf\xC3\xA9.mp3"}), refs(Playlist::FormatASX, "<ref href=\"Caf\xE9.mp3\"/>"));
}

// Unicode text as UTF-16 in either byte order (code points below 0x10000
// and one surrogate pair for U+1F600, written as "@").
std::string utf16(const std::u16string& text, bool bigEndian)
{
    std::string out;
    // Works on units and not on characters, so the two halves of a surrogate pair are written one
    // after the other, each in the chosen byte order.
    for (char16_t unit : text) {
        char high = static_cast<char>(unit >> 8);
        char low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

TEST(PlaylistParser, LineFormsHonourTheByteOrderMark)
{
    const std::u16string m3u = u"#EXTM3U\r\ncaf\u00e9.mp3\r\n\U0001F600.mp3\r\nb.mp3";
    const std::u16string pls = u"File1=caf\u00e9.mp3\nFile2=\U0001F600.mp3\nfile3=b.mp3\n";
    const std::vector<std::string> expected = {"caf\xC3\xA9.mp3", "\xF0\x9F\x98\x80.mp3", "b.mp3"};
    const std::string bomLE = "\xFF\xFE";
    const std::string bomBE = "\xFE\xFF";
    const struct {
        const char* label;
        uint32_t format;
        std::string text;
    } cases[] = {
        {"M3U8 with UTF-8 mark", Playlist::FormatM3U, "\xEF\xBB\xBF" + qrn::common::charset::utf16ToUtf8(m3u)},
        {"M3U UTF-16LE", Playlist::FormatM3U, bomLE + utf16(m3u, false)},
        {"M3U UTF-16BE", Playlist::FormatM3U, bomBE + utf16(m3u, true)},
        {"PLS with UTF-8 mark", Playlist::FormatPLS, "\xEF\xBB\xBF" + qrn::common::charset::utf16ToUtf8(pls)},
        {"PLS UTF-16LE", Playlist::FormatPLS, bomLE + utf16(pls, false)},
        {"PLS UTF-16BE", Playlist::FormatPLS, bomBE + utf16(pls, true)},
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 3 bytes split the mark itself, the two bytes of a unit and the surrogate
        // pair between reads. The third size delivers the text whole.
        for (uint32_t piece : {1u, 3u, 0xFFFFFFFFu}) {
            EXPECT_EQ(expected, parse(c.format, c.text, piece).references) << c.label << " in pieces of " << piece;
        }
    }
    // A zero unit ends the reading as a zero byte does; the line limits
    // count bytes, and a kept line ends on a whole character.
    EXPECT_EQ((std::vector<std::string>{"a.mp3"}),
              refs(Playlist::FormatM3U, bomLE + utf16(std::u16string(u"a.mp3\nb") + u'\0' + u".mp3\n", false)));
    // Each character takes two bytes in UTF-8, so this line has 4094 bytes and passes. One more
    // makes 4096, which is too long, and then not even a.mp3 on the next line is returned.
    std::u16string wide(2047, u'\u00e9');
    EXPECT_EQ(2u, refs(Playlist::FormatM3U, bomLE + utf16(wide + u"\na.mp3\n", false)).size());
    EXPECT_EQ(0u, refs(Playlist::FormatM3U, bomLE + utf16(wide + u"\u00e9\na.mp3\n", false)).size());
    std::vector<std::string> kept = refs(Playlist::FormatM3U, bomLE + utf16(wide.substr(0, 600), false));
    ASSERT_EQ(1u, kept.size());
    // 600 characters would be 1200 bytes. The line is cut at 512, which is exactly 256 whole
    // characters.
    EXPECT_EQ(512u, kept[0].size());
    EXPECT_EQ(kept[0], qrn::common::charset::utf16ToUtf8(wide.substr(0, 256)));
}

TEST(PlaylistParser, MarkupCommentsEndOnlyAtTheirClosingDashes)
{
    // Neither a single '>' nor the free-standing dashes end the first comment. The open quote in
    // the second must not swallow what follows it, and the dashes that open the third do not close
    // it as well, so no2.mp3 stays hidden.
    std::string asx = "<asx><!-- old > <entry><ref href=\"no.mp3\"/></entry> -- still --><entry>"
                      "<ref href=\"a.mp3\"/></entry><!-- \"quoted --><entry><ref href=\"b.mp3\"/></entry>"
                      "<!--><ref href=\"no2.mp3\"/>--></asx>";
    EXPECT_EQ((std::vector<std::string>{"a.mp3", "b.mp3"}), refs(Playlist::FormatASX, asx));
}

TEST(PlaylistParser, BrokenLinesEndTheReading)
{
    // The length is given because the text contains a zero byte, where a plain C string would end.
    // The line with that byte is not returned, and c.mp3 after it is not reached.
    EXPECT_EQ((std::vector<std::string>{"a.mp3"}), refs(Playlist::FormatM3U, std::string("a.mp3\nb.m\0p3\nc.mp3\n", 19)));
    std::string longLine(4095, 'x');
    // 4095 characters are the longest line that passes. With 4096 the reading ends at once, so the
    // result is empty and does not just lack the long line.
    EXPECT_EQ(2u, refs(Playlist::FormatM3U, longLine + "\na.mp3\n").size());
    std::string tooLong(4096, 'x');
    EXPECT_EQ(0u, refs(Playlist::FormatM3U, tooLong + "\na.mp3\n").size());
    // A kept line holds at most 512 characters.
    EXPECT_EQ(512u, refs(Playlist::FormatM3U, longLine)[0].size());
}

TEST(PlaylistParser, FilesThatYieldAlmostNothingAreGivenUp)
{
    // All lines in both texts are 60 bytes long, so the consumed count divided by 60 is the number
    // of lines read. Both texts have 1024 lines.
    std::string filler = "#" + std::string(58, '-') + "\n";
    std::string sparse = "first.mp3" + std::string(50, ' ') + "\n";
    std::string dense;
    for (int i = 0; i < 1023; ++i) {
        sparse += filler;
        dense += "entry" + std::to_string(1000 + i) + std::string(46, ' ') + ".mp3\n";
    }
    dense += "entry2023" + std::string(46, ' ') + ".mp3\n";
    Parsed stopped = parse(Playlist::FormatM3U, sparse);
    EXPECT_EQ(1u, stopped.references.size());
    // One reference in 896 lines is too little, and the reading stops there, at 53760 bytes. The
    // dense text, with a reference in each line, is read to its end.
    EXPECT_EQ(60u * 896u, stopped.consumed);
    Parsed full = parse(Playlist::FormatM3U, dense);
    EXPECT_EQ(1024u, full.references.size());
    EXPECT_EQ(60u * 1024u, full.consumed);
}

TEST(PlaylistParser, EntitiesDecodeNamesAndNumbers)
{
    // Entities without digits and those above U+10FFFF give nothing. The result is not decoded
    // again, so &amp;amp;lt; stays as &amp;lt;. An '&' without a closing semicolon is kept as it
    // is. In &amp;#12ab; the number ends at the first letter, which gives character 12, and the
    // rest up to the semicolon is dropped.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&lt;b&gt;c&amp;d&quot;e&apos;f", "a<b>c&d\"e'f"},
        {"&#65;&#x42;&#x;&#;x", "ABx"},
        {"&#233;&#x4E2D;&#x1F600;", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"&#x200000;z", "z"},
        {"&amp;lt;", "&lt;"},
        {"a&b", "a&b"},
        {"&unknown;x&", "x&"},
        {"&#12ab;", "\x0C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.out), XmlTokenizer::decodeEntities(c.in)) << c.in;
    }
}

TEST(PlaylistParser, TokenizerGivesTheTokenSequence)
{
    StringSequence sequence("<?xml v=\"1\"?>\n<a x=\"1 > 2\" y=z/>text &amp; more<b q></b foo><c/>");
    // Shorter than the text, so tokens run over the end of the buffer and have to be put together
    // from several fills.
    uint8_t buffer[16];
    LineReader lines(sequence, buffer, sizeof(buffer));
    XmlTokenizer tokenizer(lines);
    std::vector<std::string> tokens;
    // The getters speak of the current token, so the values are stored before the loop step asks
    // for the next one.
    for (XmlTokenizer::TokenType t = tokenizer.nextToken(true); t != XmlTokenizer::EndOfInput;
         t = tokenizer.nextToken(true)) {
        switch (t) {
        case XmlTokenizer::Text:
            tokens.push_back("text:" + tokenizer.getValue());
            break;
        case XmlTokenizer::Declaration:
            tokens.push_back("decl:" + tokenizer.getElementName());
            break;
        case XmlTokenizer::StartTag:
            tokens.push_back("start:" + tokenizer.getElementName());
            break;
        case XmlTokenizer::Attribute:
            tokens.push_back("attr:" + tokenizer.getAttributeName() + "=" + tokenizer.getValue());
            break;
        case XmlTokenizer::EndTag:
            tokens.push_back("end:" + tokenizer.getElementName());
            break;
        default:
            break;
        }
    }
    // A '>' inside quotes does not end the tag. "/>" gives an end token of its own, an attribute
    // without a value gives an empty one, and extra words in an end tag are ignored. Text is
    // trimmed, so the line feed after the declaration comes out as an empty text token.
    EXPECT_EQ((std::vector<std::string>{"decl:?xml v=\"1\"?", "text:", "start:a", "attr:x=1 > 2", "attr:y=z",
                                        "end:a", "text:text & more", "start:b", "attr:q=", "text:", "end:b",
                                        "start:c", "end:c"}),
              tokens);
}

}
