/*
 * Turns the inner reader's tokens into tokens with qualified names. The inner reader runs one
 * token ahead: its current token is the next one to hand out. An opening tag takes in its
 * attributes at once; declarations become bindings, and the rest wait in a list that next()
 * empties before it looks at the inner reader again. Each open element has a scope mark, the
 * number of bindings to keep when it closes.
 */
#include "lib/media/upnp/xml/NamespaceReader.h"

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace upnp { namespace xml {

NamespaceReader::NamespaceReader(qrn::common::types::BufferDescriptor<const char> document)
    : m_Inner(document), m_AttributeIndex(0)
{
    m_Inner.next();
}

void NamespaceReader::declareNamespace(const std::string& prefix, const std::string& uri)
{
    // Added before the first next(), the binding lies below every scope mark, so no closing tag
    // removes it.
    m_Bindings.push_back(Binding(prefix, uri));
}

NamespaceReader::TokenType NamespaceReader::next()
{
    if (m_AttributeIndex < m_AttributeList.size()) {
        const Binding& attribute = m_AttributeList[m_AttributeIndex];
        m_AttributeName = resolveAttributeName(attribute.first);
        m_Value = attribute.second;
        m_Type = Attribute;
        // handleOpeningTag asserts an empty list and a zero index, so both are reset with the last
        // attribute.
        if (++m_AttributeIndex == m_AttributeList.size()) {
            m_AttributeList.clear();
            m_AttributeIndex = 0;
        }
        return m_Type;
    }
    switch (m_Inner.getType()) {
    case OpeningTag:
        handleOpeningTag();
        break;
    case ClosingTag:
        // Resolved before the bindings are cut, because an element's own declarations also cover
        // its closing tag.
        m_Name = resolveElementName(m_Inner.getName());
        m_Type = ClosingTag;
        // A closing tag without an open element leaves the bindings as they are.
        if (!m_Scopes.empty()) {
            m_Bindings.resize(m_Scopes.back());
            m_Scopes.pop_back();
        }
        m_Inner.next();
        break;
    case EndOfDocument:
        m_Type = EndOfDocument;
        break;
    case Markup:
        m_Name = m_Inner.getName();
        m_Type = Markup;
        m_Inner.next();
        break;
    default:
        // Text; an attribute cannot stand here, since handleOpeningTag
        // takes all of them, but it would be passed on the same way.
        m_Type = m_Inner.getType();
        m_AttributeName = m_Inner.getAttributeName();
        m_Value = m_Inner.getValue();
        m_Inner.next();
        break;
    }
    return m_Type;
}

void NamespaceReader::handleOpeningTag()
{
    QRN_ASSERT_FATAL(m_AttributeList.empty());
    QRN_ASSERT_FATAL(m_AttributeIndex == 0);
    // With one predeclared binding the mark is 1; two declarations on this element make 3, and its
    // closing tag cuts back to 1.
    m_Scopes.push_back(m_Bindings.size());
    // The first content token overwrites the inner name: keep the element's.
    std::string element = m_Inner.getName();
    while (m_Inner.next() == Attribute) {
        const std::string& name = m_Inner.getAttributeName();
        if (name == "xmlns") {
            m_Bindings.push_back(Binding(std::string(), m_Inner.getValue()));
        } else if (name.size() > 5 && name.compare(0, 6, "xmlns:") == 0) {
            m_Bindings.push_back(Binding(name.substr(6), m_Inner.getValue()));
        } else {
            // Kept unresolved, since a later attribute of the same tag may declare the prefix.
            m_AttributeList.push_back(Binding(name, m_Inner.getValue()));
        }
    }
    m_Name = resolveElementName(element);
    m_Type = OpeningTag;
}

bool NamespaceReader::findBinding(const std::string& prefix, std::string& uri) const
{
    // Newest first, so an inner declaration hides an outer one of the same prefix.
    for (auto it = m_Bindings.rbegin(); it != m_Bindings.rend(); ++it) {
        if (it->first == prefix) {
            uri = it->second;
            return true;
        }
    }
    return false;
}

std::string NamespaceReader::resolveElementName(const std::string& name) const
{
    size_t colon = name.find(':');
    // A name without a colon looks up the empty prefix, the default namespace.
    std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
    std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    std::string uri;
    if (!findBinding(prefix, uri)) {
        return name;
    }
    return uri + "#" + local;
}

std::string NamespaceReader::resolveAttributeName(const std::string& name) const
{
    size_t colon = name.find(':');
    std::string uri;
    // Unlike elements, attributes without a prefix do not take the default namespace.
    if (colon == std::string::npos || !findBinding(name.substr(0, colon), uri)) {
        return name;
    }
    return uri + "#" + name.substr(colon + 1);
}

}}}}
