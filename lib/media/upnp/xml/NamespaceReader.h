// The namespace-aware XML reader that every parser of the stack uses: it
// wraps a SimpleReader, applies the namespace declarations of the document
// and replaces element names, and prefixed attribute names, by qualified
// names written as namespace URI, '#' and local name (for example
// "urn:schemas-upnp-org:device-1-0#root"). Declarations themselves never
// come out as attributes. Names with an undeclared prefix stay as written.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/types/BufferDescriptor.h"
#include "lib/media/upnp/xml/SimpleReader.h"

namespace qrn { namespace media { namespace upnp { namespace xml {

class NamespaceReader : public BaseReader {
public:
    explicit NamespaceReader(qrn::common::types::BufferDescriptor<const char> document);

    TokenType next() override;

    // Before the first next(): a binding that holds for the whole document,
    // below anything the document declares; the empty prefix predeclares
    // the default namespace.
    void declareNamespace(const std::string& prefix, const std::string& uri);

private:
    typedef std::pair<std::string, std::string> Binding;

    void handleOpeningTag();
    std::string resolveElementName(const std::string& name) const;
    std::string resolveAttributeName(const std::string& name) const;
    // The URI bound to the prefix by the most recent binding; false if none.
    bool findBinding(const std::string& prefix, std::string& uri) const;

    SimpleReader m_Inner;
    std::vector<Binding> m_Bindings;
    std::vector<size_t> m_Scopes;
    std::vector<Binding> m_AttributeList;
    size_t m_AttributeIndex;
};

}}}}
