// Test helpers: a document's token stream as one line of short texts, e.g.
// "O:a|A:b=1|T:x|C:a|E" for opening tag, attribute, text, closing tag and
// end of document ("M:" for markup).
#pragma once

#include <string>

#include "lib/media/upnp/xml/NamespaceReader.h"
#include "lib/media/upnp/xml/SimpleReader.h"

namespace qrn { namespace media { namespace upnp { namespace test {

inline std::string describeToken(const xml::BaseReader& reader)
{
    switch (reader.getType()) {
    case xml::BaseReader::Text:
        return "T:" + reader.getValue();
    case xml::BaseReader::Markup:
        return "M:" + reader.getName();
    case xml::BaseReader::OpeningTag:
        return "O:" + reader.getName();
    case xml::BaseReader::Attribute:
        return "A:" + reader.getAttributeName() + "=" + reader.getValue();
    case xml::BaseReader::ClosingTag:
        return "C:" + reader.getName();
    default:
        return "E";
    }
}

// Walks to the end; a runaway reader is cut off after `limit` tokens.
inline std::string tokenLine(xml::BaseReader& reader, size_t limit = 100000)
{
    std::string line;
    for (size_t i = 0; i < limit; ++i) {
        reader.next();
        if (!line.empty()) {
            line += "|";
        }
        line += describeToken(reader);
        if (reader.getType() == xml::BaseReader::EndOfDocument) {
            return line;
        }
    }
    return line + "|<no end>";
}

inline qrn::common::types::BufferDescriptor<const char> viewOf(const std::string& text)
{
    return qrn::common::types::BufferDescriptor<const char>(text.data(), static_cast<uint32_t>(text.size()));
}

inline std::string simpleTokens(const std::string& document)
{
    xml::SimpleReader reader(viewOf(document));
    return tokenLine(reader);
}

inline std::string namespaceTokens(const std::string& document, const std::string& defaultNamespace = "")
{
    xml::NamespaceReader reader(viewOf(document));
    if (!defaultNamespace.empty()) {
        reader.declareNamespace("", defaultNamespace);
    }
    return tokenLine(reader);
}

}}}}
