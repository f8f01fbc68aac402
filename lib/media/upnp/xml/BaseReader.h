// The common face of the stack's XML pull readers: the current token (kind,
// name, attribute name, value) and the walking operations that every parser
// of descriptions, SOAP envelopes, property sets and DIDL-Lite uses on top of
// next(). A reader never fails: any input ends in EndOfDocument, and parsers
// skip whatever they do not recognise. Readers live on the parser's stack and
// are never deleted through this base, so its destructor is not virtual.
#pragma once

#include <string>

namespace qrn { namespace media { namespace upnp { namespace xml {

class BaseReader {
public:
    enum TokenType { Text = 0, Markup = 1, OpeningTag = 2, Attribute = 3, ClosingTag = 4, EndOfDocument = 5 };

    // Advances to the next token and returns its kind.
    virtual TokenType next() = 0;

    TokenType getType() const { return m_Type; }
    const std::string& getName() const { return m_Name; }
    const std::string& getAttributeName() const { return m_AttributeName; }
    const std::string& getValue() const { return m_Value; }

    // Moves past the current token; past the whole element when it is an
    // opening tag (closing tags are counted, not matched by name).
    void skip();
    bool isOpeningTag(const std::string& name) const { return m_Type == OpeningTag && m_Name == name; }
    bool isAttribute(const std::string& name) const { return m_Type == Attribute && m_AttributeName == name; }
    // The text of the element whose content starts at the current token,
    // nested elements and markup passed over, trimmed at both ends. Stops on
    // the element's closing tag, which stays current.
    std::string readText();

protected:
    BaseReader() : m_Type(EndOfDocument) {}
    ~BaseReader() {}

    TokenType m_Type;
    std::string m_Name;
    std::string m_AttributeName;
    std::string m_Value;
};

}}}}
