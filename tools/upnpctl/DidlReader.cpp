/*
 * Walks the document as a stream of tokens, with one reader passed by reference between the
 * functions. readDidl finds the root element and hands each container or item to readObject, which
 * must leave the reader just past that object so that the loop meets its next sibling.
 */
#include "tools/upnpctl/DidlReader.h"

#include "lib/media/upnp/xml/NamespaceReader.h"

namespace qrn { namespace tools { namespace upnpctl {

using qrn::media::upnp::xml::BaseReader;
using qrn::media::upnp::xml::NamespaceReader;

namespace {

// Names are compared as namespace, "#" and local name joined, so the prefixes a server picks do
// not matter.
const std::string kDidl = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/#";
const std::string kDc = "http://purl.org/dc/elements/1.1/#";
const std::string kUpnp = "urn:schemas-upnp-org:metadata-1-0/upnp/#";

// The end of the document counts too, so a loop inside an element that is never closed still
// stops.
bool atEnd(const BaseReader& reader)
{
    return reader.getType() == BaseReader::ClosingTag || reader.getType() == BaseReader::EndOfDocument;
}

// The current token is the object's opening tag; reads up to past its end.
DidlObject readObject(NamespaceReader& reader)
{
    DidlObject object;
    reader.next();
    // Attributes come as tokens of their own ahead of the content, so they are used up before the
    // children are read.
    while (reader.getType() == BaseReader::Attribute) {
        if (reader.getAttributeName() == "id") {
            object.id = reader.getValue();
        }
        reader.next();
    }
    while (!atEnd(reader)) {
        const std::string name = reader.getType() == BaseReader::OpeningTag ? reader.getName() : std::string();
        // The first non-empty resource is kept, while a repeated title or class replaces the
        // earlier one. Tokens other than opening tags have an empty name and match no field.
        std::string* field = name == kDc + "title" ? &object.title
                           : name == kUpnp + "class" ? &object.upnpClass
                           : name == kDidl + "res" && object.resource.empty() ? &object.resource : nullptr;
        if (field == nullptr) {
            reader.skip();
            continue;
        }
        reader.next();
        *field = reader.readText();
        reader.next();
    }
    // Steps over the object's closing tag, which would otherwise end the caller's loop after one
    // object.
    reader.next();
    return object;
}

}

std::vector<DidlObject> readDidl(const std::string& document)
{
    std::vector<DidlObject> objects;
    NamespaceReader reader(qrn::common::types::BufferDescriptor<const char>(document.data(),
                                                                            static_cast<uint32_t>(document.size())));
    reader.next();
    while (reader.getType() != BaseReader::EndOfDocument) {
        if (reader.isOpeningTag(kDidl + "DIDL-Lite")) {
            reader.next();
            while (!atEnd(reader)) {
                if (reader.isOpeningTag(kDidl + "container") || reader.isOpeningTag(kDidl + "item")) {
                    objects.push_back(readObject(reader));
                } else {
                    reader.skip();
                }
            }
        }
        reader.next();
    }
    return objects;
}

}}}
