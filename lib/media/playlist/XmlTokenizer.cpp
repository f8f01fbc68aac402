/*
 * Splits XML-like text into start tags, attributes, text, end tags and declarations, one token per
 * call, without checking that tags match. The read functions share one character of lookahead,
 * m_Current, which is -1 at the end of input; each leaves it on the first character it did not
 * use. next() picks the reader from that character and from m_InTag, which is set after a start
 * tag's name and cleared when the tag closes or the input ends. Names and values stay in members
 * that later tokens overwrite.
 */
#include "lib/media/playlist/XmlTokenizer.h"

#include <cstring>

#include "common/charset/Charset.h"
#include "lib/media/playlist/LineReader.h"

namespace qrn { namespace media { namespace playlist {

namespace {

// A character number as UTF-8; nothing for 0 or values beyond 21 bits.
void appendCodePoint(std::string& text, uint32_t cp)
{
    if (cp <= 0x1FFFFF) {
        qrn::common::charset::appendUtf8(text, cp);
    }
}

int digitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    return v < base ? v : -1;
}

// A character number after '#': hexadecimal after "#x", else decimal;
// parsing stops at the first character that is not a digit.
uint32_t parseCharacterNumber(const std::string& name)
{
    int base = 10;
    size_t i = 1;
    if (name.size() > 1 && name[1] == 'x') {
        base = 16;
        i = 2;
    }
    uint64_t value = 0;
    for (; i < name.size(); ++i) {
        int d = digitValue(name[i], base);
        if (d < 0) {
            break;
        }
        value = value * base + d;
        // Stopping here keeps a long run of digits from overflowing the value. The result 0x200000
        // is one past the limit, so appendCodePoint() drops it. A name of "#x41" gives 4 * 16 + 1
        // = 65.
        if (value > 0x1FFFFF) {
            return 0x200000;
        }
    }
    return static_cast<uint32_t>(value);
}

bool replaceNamedEntity(const std::string& name, std::string& out)
{
    static const struct {
        const char* name;
        char character;
    } named[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& entry : named) {
        if (name == entry.name) {
            out += entry.character;
            return true;
        }
    }
    return false;
}

}

XmlTokenizer::XmlTokenizer(LineReader& source)
    : m_Source(source), m_TokenType(EndOfInput), m_MaxLength(0), m_Encoding(SingleByte), m_Current(-1), m_InTag(false)
{
    // Without a byte order mark, the zero half of a leading ASCII character tells the order: 00 3C
    // is big-endian, 3C 00 little-endian. Anything else, or fewer than two bytes, is read byte by
    // byte.
    uint8_t head[2];
    if (m_Source.peek(head, 2) == 2) {
        if (head[0] == 0xFE && head[1] == 0xFF) {
            m_Encoding = Utf16BigEndian;
        } else if (head[0] == 0xFF && head[1] == 0xFE) {
            m_Encoding = Utf16LittleEndian;
        } else if (head[0] == 0) {
            m_Encoding = Utf16BigEndian;
        } else if (head[1] == 0) {
            m_Encoding = Utf16LittleEndian;
        }
    }
    advance();
}

// One character: a byte, or one 16-bit unit in the UTF-16 encodings
// (surrogates are not combined).
void XmlTokenizer::advance()
{
    int first = m_Source.getChar();
    if (first < 0 || m_Encoding == SingleByte) {
        m_Current = first;
        return;
    }
    int second = m_Source.getChar();
    if (second < 0) {
        m_Current = -1;
        return;
    }
    m_Current = m_Encoding == Utf16BigEndian ? (first << 8) | second : (second << 8) | first;
}

void XmlTokenizer::skipSpace()
{
    while (isSpace(m_Current)) {
        advance();
    }
}

// Drops what goes beyond the limit while the callers keep reading, so an overlong token is cut but
// the next one still starts in the right place. A limit of 0 means none. The size is tested in
// bytes beforehand: with a limit of 8 and 7 bytes stored, a three-byte character still goes in and
// makes 10.
void XmlTokenizer::append(std::string& text, int c) const
{
    if (m_MaxLength != 0 && text.size() >= m_MaxLength) {
        return;
    }
    if (m_Encoding == SingleByte) {
        text += static_cast<char>(c);
    } else {
        qrn::common::charset::appendUtf8(text, static_cast<uint32_t>(c));
    }
}

void XmlTokenizer::readName(std::string& name)
{
    name.clear();
    while (m_Current >= 0 && !isSpace(m_Current) && m_Current != '=' && m_Current != '>' && m_Current != '/') {
        append(name, m_Current);
        advance();
    }
}

void XmlTokenizer::skipToClose(std::string* into)
{
    bool quoted = false;
    while (m_Current >= 0 && (quoted || m_Current != '>')) {
        if (m_Current == '"') {
            quoted = !quoted;
        }
        if (into != nullptr) {
            append(*into, m_Current);
        }
        advance();
    }
    if (m_Current == '>') {
        advance();
    }
}

// The rest of a comment after its "<!--": everything up to and with the
// next "-->" goes into the element name; a '>' or a quote inside the
// comment ends nothing, so a reference that was commented out stays out.
void XmlTokenizer::skipComment()
{
    // The dashes of the opening "<!--" are not counted, so "<!-->" does not close itself. Extra
    // dashes do no harm: "--->" reaches a count of 3 and closes.
    int dashes = 0;
    while (m_Current >= 0) {
        int c = m_Current;
        advance();
        if (c == '>' && dashes >= 2) {
            return;
        }
        append(m_ElementName, c);
        dashes = c == '-' ? dashes + 1 : 0;
    }
}

void XmlTokenizer::readValue()
{
    m_Value.clear();
    bool quoted = false;
    while (m_Current >= 0) {
        if (m_Current == '"') {
            quoted = !quoted;
        } else if (!quoted && (isSpace(m_Current) || m_Current == '=' || m_Current == '>' || m_Current == '/')) {
            break;
        } else {
            append(m_Value, m_Current);
        }
        advance();
    }
    // Decoding waits until the whole value is read, so a quote written as an entity becomes part
    // of the value and does not end it.
    m_Value = decodeEntities(m_Value);
}

XmlTokenizer::TokenType XmlTokenizer::readMarkup()
{
    advance();
    if (m_Current == '!' || m_Current == '?') {
        m_ElementName.clear();
        // The '!' is stored here because the two characters after it decide whether this is a
        // comment; a '?' is left for skipToClose() to store.
        if (m_Current == '!') {
            append(m_ElementName, m_Current);
            advance();
            if (m_Current == '-') {
                append(m_ElementName, m_Current);
                advance();
                if (m_Current == '-') {
                    append(m_ElementName, m_Current);
                    advance();
                    skipComment();
                    return Declaration;
                }
            }
        }
        skipToClose(&m_ElementName);
        return Declaration;
    }
    if (m_Current == '/') {
        advance();
        m_ElementName.clear();
        bool quoted = false;
        while (m_Current >= 0 && (quoted || (!isSpace(m_Current) && m_Current != '>'))) {
            if (m_Current == '"') {
                quoted = !quoted;
            }
            append(m_ElementName, m_Current);
            advance();
        }
        skipToClose(nullptr);
        return EndTag;
    }
    readName(m_ElementName);
    m_InTag = true;
    return StartTag;
}

XmlTokenizer::TokenType XmlTokenizer::readText()
{
    m_Value.clear();
    bool blank = true;
    while (m_Current >= 0 && m_Current != '<') {
        if (!isSpace(m_Current)) {
            blank = false;
        }
        append(m_Value, m_Current);
        advance();
    }
    if (blank) {
        m_Value.clear();
    } else {
        m_Value = decodeEntities(m_Value);
    }
    return Text;
}

XmlTokenizer::TokenType XmlTokenizer::readInTag()
{
    skipSpace();
    readName(m_AttributeName);
    skipSpace();
    // A '=' with no name before it still counts as an attribute, so that it is consumed and the
    // tokenizer moves on.
    if (!m_AttributeName.empty() || m_Current == '=') {
        if (m_Current == '=') {
            advance();
            skipSpace();
        }
        readValue();
        return Attribute;
    }
    if (m_Current == '>') {
        advance();
        m_InTag = false;
        // Without this, the last attribute's value would pass for text, and nextToken() could not
        // skip the empty token.
        m_Value.clear();
        return Text;
    }
    if (m_Current == '/') {
        // A self-closing tag gives an EndTag of its own, and m_ElementName still holds the name
        // from the StartTag: "<a/>" yields both tokens for a.
        skipToClose(nullptr);
        m_InTag = false;
        return EndTag;
    }
    m_InTag = false;
    return EndOfInput;
}

XmlTokenizer::TokenType XmlTokenizer::next()
{
    if (m_InTag) {
        m_TokenType = readInTag();
    } else if (m_Current < 0) {
        m_TokenType = EndOfInput;
    } else if (m_Current == '<') {
        m_TokenType = readMarkup();
    } else {
        m_TokenType = readText();
    }
    return m_TokenType;
}

XmlTokenizer::TokenType XmlTokenizer::nextToken(bool returnEmpty)
{
    for (;;) {
        TokenType type = next();
        if (returnEmpty || type != Text || !m_Value.empty()) {
            return type;
        }
    }
}

// Works in one pass and does not look again at what it has put out, so "&amp;lt;" becomes "&lt;"
// and not '<'. An '&' with no ';' after it is copied along with the rest. A name that is neither
// known nor a number disappears together with its '&' and ';'.
std::string XmlTokenizer::decodeEntities(const std::string& text)
{
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t amp = text.find('&', pos);
        size_t semi = amp == std::string::npos ? std::string::npos : text.find(';', amp + 1);
        if (semi == std::string::npos) {
            out.append(text, pos, std::string::npos);
            return out;
        }
        out.append(text, pos, amp - pos);
        std::string name = text.substr(amp + 1, semi - amp - 1);
        if (!replaceNamedEntity(name, out) && name.size() >= 2 && name[0] == '#') {
            appendCodePoint(out, parseCharacterNumber(name));
        }
        pos = semi + 1;
    }
}

}}}
