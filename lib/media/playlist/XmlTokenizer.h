// A small tokenizer for the markup playlist forms (ASX, SMIL/WPL, entry
// lists): declarations, start tags, attributes, end tags and text, read
// from a LineReader in single bytes or UTF-16 (detected from the first two
// bytes). It is forgiving: malformed markup is read on as far as it goes,
// and texts and values are cut to a maximum length while their characters
// are still consumed. Names and values are kept as UTF-8 in the UTF-16
// encodings.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace media { namespace playlist {

class LineReader;

class XmlTokenizer {
public:
    enum TokenType { Text = 0, Declaration = 1, StartTag = 2, Attribute = 3, EndTag = 4, EndOfInput = 5 };
    enum Encoding { SingleByte = 0, Utf16BigEndian = 1, Utf16LittleEndian = 2 };

    // Detects the encoding and reads the first character.
    explicit XmlTokenizer(LineReader& source);

    TokenType next();
    // Calls next until the token is not an empty text, unless returnEmpty.
    TokenType nextToken(bool returnEmpty);

    TokenType getTokenType() const { return m_TokenType; }
    const std::string& getElementName() const { return m_ElementName; }
    const std::string& getAttributeName() const { return m_AttributeName; }
    const std::string& getValue() const { return m_Value; }
    Encoding getEncoding() const { return m_Encoding; }
    // Bytes kept of a value or text (0: no limit).
    void setMaxLength(uint32_t maxLength) { m_MaxLength = maxLength; }

    // Replaces the entities of the text: the five named ones and character
    // numbers; other names are removed.
    static std::string decodeEntities(const std::string& text);

private:
    void advance();
    static bool isSpace(int c) { return c >= 0 && c <= 0x20; }
    void skipSpace();
    void append(std::string& text, int c) const;
    void readName(std::string& name);
    // Up to '>' (not inside double quotes), which is consumed.
    void skipToClose(std::string* into);
    void skipComment();
    void readValue();
    TokenType readMarkup();
    TokenType readText();
    TokenType readInTag();

    LineReader& m_Source;
    TokenType m_TokenType;
    std::string m_ElementName;
    std::string m_AttributeName;
    std::string m_Value;
    uint32_t m_MaxLength;
    Encoding m_Encoding;
    int m_Current;
    bool m_InTag;
};

}}}
