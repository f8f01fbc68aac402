// libFuzzer target for the XML readers: any bytes must give a finite token
// sequence that ends in EndOfDocument, with the plain and the namespace-aware
// reader and with the walking operations the parsers use.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/media/upnp/xml/NamespaceReader.h"
#include "lib/media/upnp/xml/SimpleReader.h"

using qrn::common::types::BufferDescriptor;
using qrn::media::upnp::xml::BaseReader;
using qrn::media::upnp::xml::NamespaceReader;
using qrn::media::upnp::xml::SimpleReader;

namespace {

// Every token but the last consumes at least one character.
void walk(BaseReader& reader, size_t size)
{
    size_t limit = 2 * size + 8;
    size_t count = 0;
    while (reader.next() != BaseReader::EndOfDocument) {
        if (++count > limit) {
            abort();
        }
    }
    if (reader.next() != BaseReader::EndOfDocument) {
        abort();
    }
}

// The parsers' calling pattern: enter every element, read the text of some,
// skip others.
void parse(BaseReader& reader)
{
    unsigned turn = 0;
    reader.next();
    while (reader.getType() != BaseReader::EndOfDocument) {
        if (reader.getType() == BaseReader::OpeningTag) {
            ++turn;
            if (turn % 3 == 0) {
                reader.skip();
            } else if (turn % 3 == 1) {
                reader.next();
                reader.readText();
            } else {
                reader.next();
            }
        } else {
            reader.next();
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    BufferDescriptor<const char> document(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    {
        SimpleReader reader(document);
        walk(reader, size);
    }
    {
        NamespaceReader reader(document);
        reader.declareNamespace("", "urn:schemas-upnp-org:device-1-0");
        walk(reader, size);
    }
    {
        NamespaceReader reader(document);
        parse(reader);
    }
    return 0;
}
