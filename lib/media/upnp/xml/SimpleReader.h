// The tokenizer of the stack's XML readers: walks a document held whole in
// memory, one token per next(), straight from the caller's buffer (which must
// stay valid and unchanged for the reader's life). UTF-16 documents in either
// byte order are recognised by their first two bytes and their text is
// handed out as UTF-8; any other byte encoding passes through unchanged.
// Names stay exactly as written, prefixes included. Used directly by the
// network source for DIDL-Lite, and inside every NamespaceReader.
//
// The reader is deliberately lenient and small: no validation, no entity
// declarations and no external entities (a document type declaration is one
// Markup token), only the five predefined entities and numeric references.
#pragma once

#include <cstdint>
#include <string>

#include "common/types/BufferDescriptor.h"
#include "lib/media/upnp/xml/BaseReader.h"

namespace qrn { namespace media { namespace upnp { namespace xml {

class SimpleReader : public BaseReader {
public:
    explicit SimpleReader(qrn::common::types::BufferDescriptor<const char> document);

    // Runs of whitespace between tags never come out as tokens.
    TokenType next() override;

    // Decodes the predefined entities and numeric character references of a
    // text or attribute value in place; unknown references are removed.
    static void decodeEntities(std::string& text);

private:
    enum Encoding { SingleBytes, Utf16BigEndian, Utf16LittleEndian };
    // Character classes, combined into the sets that one scan accepts.
    enum {
        ClassSpace = 1,
        ClassEquals = 2,
        ClassGreater = 4,
        ClassSlash = 8,
        ClassOther = 16,
        AllClasses = 31,
        WithQuotes = 32
    };
    static constexpr uint32_t END_MARK = 0xFFFFFFFFu;

    void readChar();
    static unsigned classOf(uint32_t c);
    void append(std::string& out, uint32_t c) const;
    // Consumes characters whose class is in `set`, appending them to `out`
    // when given; with WithQuotes a double quote toggles quoting and is
    // dropped, and quoted characters are taken whatever their class.
    void scan(unsigned set, std::string* out);
    void consumeThroughGreater();
    // One token, possibly an empty Text that next() passes over.
    void step();
    void stepInTag();
    void stepOutsideTag();
    void readMarkupOrTag();
    void readCharacterData();

    const unsigned char* m_Next;
    uint32_t m_Left;
    Encoding m_Encoding;
    uint32_t m_Char;
    bool m_InTag;
};

}}}}
