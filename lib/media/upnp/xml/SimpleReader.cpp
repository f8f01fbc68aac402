/*
 * Splits a document into tokens with one character of lookahead, m_Char, which the constructor
 * fills and readChar replaces. next() repeats step() until it has something other than an empty
 * text; step() chooses by m_InTag, which an opening tag sets and the end of that tag clears, so
 * attributes follow their tag as separate tokens. Nearly all consumption goes through scan, which
 * stops on the first character outside the accepted set and leaves it in m_Char for the caller to
 * test.
 */
#include "lib/media/upnp/xml/SimpleReader.h"

#include "common/charset/Charset.h"

namespace qrn { namespace media { namespace upnp { namespace xml {

namespace {

// Value of a numeric character reference; digits stop at the first
// character that is not one of the base, no digits give 0. Values beyond
// Unicode are kept out of 32-bit overflow; the UTF-8 writer replaces them.
uint32_t parseReference(const std::string& digits, int base)
{
    uint32_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        if (digit >= base) {
            break;
        }
        value = value * base + digit;
        // Clamping to 0x110000 bounds the next step at 0x110000 * 16 + 15 = 0x110000F, well within
        // 32 bits, and a clamped value can never fall back into range.
        if (value > 0x10FFFF) {
            value = 0x110000;
        }
    }
    return value;
}

std::string resolveEntity(const std::string& name)
{
    std::string result;
    if (name.size() > 1 && name[0] == '#') {
        // "#x41" is read in base 16 and "#65" in base 10, and both give "A". Only a lower-case x
        // selects base 16.
        bool hex = name.size() > 2 && name[1] == 'x';
        uint32_t code = hex ? parseReference(name.substr(2), 16) : parseReference(name.substr(1), 10);
        // Written as UTF-8 whatever the encoding of the document.
        qrn::common::charset::appendUtf8(result, code);
    } else if (name == "lt") {
        result = "<";
    } else if (name == "gt") {
        result = ">";
    } else if (name == "amp") {
        result = "&";
    } else if (name == "quot") {
        result = "\"";
    } else if (name == "apos") {
        result = "'";
    }
    return result;
}

}

SimpleReader::SimpleReader(qrn::common::types::BufferDescriptor<const char> document)
    : m_Next(reinterpret_cast<const unsigned char*>(document.getData())), m_Left(document.getSize()),
      m_Encoding(SingleBytes), m_Char(END_MARK), m_InTag(false)
{
    if (m_Left >= 2) {
        unsigned char b0 = m_Next[0];
        unsigned char b1 = m_Next[1];
        if (b0 == 0xFE && b1 == 0xFF) {
            m_Encoding = Utf16BigEndian;
        } else if (b1 == 0) {
            // Without a byte order mark, a zero second byte still shows little endian when the
            // first character is ASCII; a zero first byte shows big endian below.
            m_Encoding = Utf16LittleEndian;
        } else if (b0 == 0xFF && b1 == 0xFE) {
            m_Encoding = Utf16LittleEndian;
        } else if (b0 == 0) {
            m_Encoding = Utf16BigEndian;
        }
    }
    readChar();
}

void SimpleReader::readChar()
{
    if (m_Left == 0) {
        // No byte or 16-bit unit can equal this mark, and further calls at the end keep setting
        // it.
        m_Char = END_MARK;
        return;
    }
    uint32_t c = *m_Next++;
    --m_Left;
    // An odd last byte of a UTF-16 document stands as a character by itself.
    if (m_Encoding != SingleBytes && m_Left > 0) {
        uint32_t second = *m_Next++;
        --m_Left;
        c = m_Encoding == Utf16BigEndian ? (c << 8 | second) : (second << 8 | c);
    }
    m_Char = c;
}

unsigned SimpleReader::classOf(uint32_t c)
{
    // Control characters, zero included, count as space.
    if (c <= 32) {
        return ClassSpace;
    }
    switch (c) {
    case '=':
        return ClassEquals;
    case '>':
        return ClassGreater;
    case '/':
        return ClassSlash;
    default:
        return ClassOther;
    }
}

void SimpleReader::append(std::string& out, uint32_t c) const
{
    // Bytes are copied one by one, so multi-byte sequences come through intact.
    if (m_Encoding == SingleBytes) {
        out += static_cast<char>(c);
    } else {
        qrn::common::charset::appendUtf8(out, c);
    }
}

void SimpleReader::scan(unsigned set, std::string* out)
{
    bool quoted = false;
    while (m_Char != END_MARK) {
        // The quote test comes first so that a quote can also end a quoted run. Without a closing
        // quote the run lasts to the end of the document.
        if ((set & WithQuotes) != 0 && m_Char == '"') {
            quoted = !quoted;
        } else if (quoted || (classOf(m_Char) & set) != 0) {
            if (out != nullptr) {
                append(*out, m_Char);
            }
        } else {
            return;
        }
        readChar();
    }
}

void SimpleReader::consumeThroughGreater()
{
    // A '>' inside double quotes does not end the tag.
    scan((AllClasses & ~ClassGreater) | WithQuotes, nullptr);
    if (m_Char == '>') {
        readChar();
    }
}

SimpleReader::TokenType SimpleReader::next()
{
    do {
        // The end of an opening tag and whitespace between tags both arrive here as empty texts.
        step();
    } while (m_Type == Text && m_Value.empty());
    return m_Type;
}

void SimpleReader::step()
{
    if (m_InTag) {
        stepInTag();
    } else {
        stepOutsideTag();
    }
}

void SimpleReader::stepInTag()
{
    scan(ClassSpace, nullptr);
    m_AttributeName.clear();
    m_Value.clear();
    scan(ClassOther, &m_AttributeName);
    scan(ClassSpace, nullptr);
    // The scans above leave only '=', '>', '/' or the end of the document possible here.
    if (m_AttributeName.empty()) {
        if (m_Char == '=') {
            // Taking the '=' guarantees progress; the value after it comes out as an attribute
            // with an empty name.
            readChar();
            scan(ClassSpace, nullptr);
        } else if (m_Char == '>') {
            readChar();
            m_InTag = false;
            m_Type = Text;
            return;
        } else if (m_Char == '/') {
            consumeThroughGreater();
            m_InTag = false;
            // m_Name still holds the name from the opening tag, so a self-closing element yields a
            // closing tag of the same name.
            m_Type = ClosingTag;
            return;
        } else {
            // The document ended inside a tag. With the flag cleared, later calls find the end
            // mark outside a tag and report the end again.
            m_InTag = false;
            m_Type = EndOfDocument;
            return;
        }
    } else if (m_Char == '=') {
        scan(ClassEquals | ClassSpace, nullptr);
    }
    // An unquoted value stops at a space, '=', '>' or '/'; inside double quotes all of these
    // belong to the value.
    scan(ClassOther | WithQuotes, &m_Value);
    decodeEntities(m_Value);
    m_Type = Attribute;
}

void SimpleReader::stepOutsideTag()
{
    if (m_Char == END_MARK) {
        m_Type = EndOfDocument;
    } else if (m_Char == '<') {
        readMarkupOrTag();
    } else {
        readCharacterData();
    }
}

void SimpleReader::readMarkupOrTag()
{
    readChar();
    m_Name.clear();
    if (m_Char == '!' || m_Char == '?') {
        // The whole content, leading '!' or '?' included, goes into m_Name without its double
        // quotes.
        scan((AllClasses & ~ClassGreater) | WithQuotes, &m_Name);
        if (m_Char == '>') {
            readChar();
        }
        m_Type = Markup;
    } else if (m_Char == '/') {
        readChar();
        scan((AllClasses & ~(ClassGreater | ClassSpace)) | WithQuotes, &m_Name);
        consumeThroughGreater();
        m_Type = ClosingTag;
    } else {
        scan(ClassOther, &m_Name);
        // The tag stays open: the following steps read its attributes up to '>' or '/'.
        m_InTag = true;
        m_Type = OpeningTag;
    }
}

void SimpleReader::readCharacterData()
{
    m_Value.clear();
    bool visible = false;
    while (m_Char != END_MARK && m_Char != '<') {
        // Visibility is judged before decoding, so a text of only "&#32;" is kept and yields one
        // space.
        if (m_Char > 32) {
            visible = true;
        }
        append(m_Value, m_Char);
        readChar();
    }
    if (visible) {
        // Decoded after the text is cut at '<', so an "&lt;" in it cannot start a tag.
        decodeEntities(m_Value);
    } else {
        m_Value.clear();
    }
    m_Type = Text;
}

// One pass into a new text: replacing in place would move the rest of the
// text once per reference, quadratic in the length of a text full of them.
// A reference runs from '&' to the next ';' whatever lies between; from an
// '&' without a later ';' on, the text stays as it is.
void SimpleReader::decodeEntities(std::string& text)
{
    // "a&amp;lt;b" has '&' at 1 and ';' at 5: "a" and "&" are written and the search goes on at 6,
    // so the result is "a&lt;b" and is not decoded a second time.
    size_t amp = text.find('&');
    if (amp == std::string::npos) {
        return;
    }
    std::string decoded;
    decoded.reserve(text.size());
    size_t from = 0;
    while (amp != std::string::npos) {
        const size_t semicolon = text.find(';', amp + 1);
        if (semicolon == std::string::npos) {
            break;
        }
        decoded.append(text, from, amp - from);
        decoded += resolveEntity(text.substr(amp + 1, semicolon - amp - 1));
        from = semicolon + 1;
        amp = text.find('&', from);
    }
    decoded.append(text, from, std::string::npos);
    text.swap(decoded);
}

}}}}
