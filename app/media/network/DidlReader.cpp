/*
 * Sends Browse requests to a ContentDirectory and turns the DIDL-Lite answers into DidlObjects.
 * The two browse functions pass the result text to the matching parser, which opens the root and
 * walks its children with one forward reader. Each helper must leave that reader past the element
 * it consumed, or the loops would misread the next sibling. The child search builds on the
 * children request and catches the Faults that the browse functions let through.
 */
#include "app/media/network/DidlReader.h"

#include "app/media/network/BrowseBudget.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/xml/NamespaceReader.h"
#include "lib/media/upnp/mediaserver/ContentDirectory4.h"
#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::media::demux::TrackMetadata;
using qrn::media::upnp::hasDottedPrefix;
using qrn::media::upnp::mediaserver::ContentDirectory4;
using qrn::media::upnp::soap::Fault;
using qrn::media::upnp::xml::BaseReader;
using qrn::media::upnp::xml::NamespaceReader;

namespace {

const std::string DIDL_NS = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
const std::string DC_NS = "http://purl.org/dc/elements/1.1/";
const std::string UPNP_NS = "urn:schemas-upnp-org:metadata-1-0/upnp/";
// Tags are compared as namespace, "#" and local name, so the prefix a server picks for a namespace
// does not matter.
const std::string DIDL_ROOT = DIDL_NS + "#DIDL-Lite";
const std::string DIDL_ITEM = DIDL_NS + "#item";
const std::string DIDL_CONTAINER = DIDL_NS + "#container";
const std::string DIDL_RES = DIDL_NS + "#res";
const char* const ITEM_CLASS = "object.item";
const char* const CONTAINER_CLASS = "object.container";
const uint32_t SEARCH_WINDOW = 20;

struct ClassRow {
    const char* upnpClass;
    int32_t type;
};

// The first matching row wins, so the specific classes must stand before "object.item" and
// "object.container"; otherwise an album would get 4 instead of 34.
const ClassRow CLASS_TABLE[] = {
    {"object.item.audioItem", 1},      {"object.item.imageItem", 2},    {"object.item.videoItem", 5},
    {"object.item", 1},                {"object.container.person", 33}, {"object.container.album", 34},
    {"object.container.genre", 37},    {"object.container", 4},
};

enum Field { Title, Album, Artist, Genre, Date, TrackNumber, Description, AlbumArt, Class };

struct FieldRow {
    std::string name;
    Field field;
};

const FieldRow FIELDS[] = {
    {DC_NS + "#title", Title},
    {UPNP_NS + "#album", Album},
    {UPNP_NS + "#artist", Artist},
    {UPNP_NS + "#genre", Genre},
    {DC_NS + "#date", Date},
    {UPNP_NS + "#originalTrackNumber", TrackNumber},
    {UPNP_NS + "#longDescription", Description},
    {UPNP_NS + "#albumArtURI", AlbumArt},
    {UPNP_NS + "#class", Class},
};

// The helpers consume child elements whole, so a closing tag seen here belongs to the enclosing
// element. EndOfDocument is tested as well, so the loops also stop when the text ends early.
bool atEnd(const BaseReader& reader)
{
    return reader.getType() == BaseReader::ClosingTag || reader.getType() == BaseReader::EndOfDocument;
}

void store(DidlObject& object, Field field, const std::string& text)
{
    TrackMetadata& m = object.metadata;
    switch (field) {
    case Title: m.setTitle(text); break;
    case Album: m.setAlbum(text); break;
    case Artist: m.setArtist(text); break;
    case Genre: m.setGenre(text); break;
    // The whole dc:date text is passed on; nothing here cuts it down to a year.
    case Date: m.setYear(text); break;
    case TrackNumber: m.setTrackNumberText(text); break;
    case Description: m.setComment(text); break;
    // The "A/" marks a cover given by its own URL; coverIdFromLocator tests for this mark and
    // strips it.
    case AlbumArt: m.setCover("A/" + text, TrackMetadata::ck_FrontCover); break;
    case Class: object.upnpClass = text; break;
    }
}

// protocolInfo "protocol:network:MIME:extra": a field counts only when
// the ":" that ends it is there.
void readProtocolInfo(const std::string& value, DidlResource& resource)
{
    // For "http-get:*:audio/mpeg:*" the colons are at 8, 10 and 21, so the protocol is the first 8
    // characters and the MIME type the 10 characters from 11. If a later colon is missing, the
    // protocol stays set but the MIME type stays empty, and readResource then drops the resource.
    const size_t first = value.find(':');
    if (first == std::string::npos)
        return;
    resource.protocol = value.substr(0, first);
    const size_t second = value.find(':', first + 1);
    if (second == std::string::npos)
        return;
    const size_t third = value.find(':', second + 1);
    if (third == std::string::npos)
        return;
    resource.mimeType = value.substr(second + 1, third - second - 1);
}

// The reader is on the res opening tag; leaves it past the element.
void readResource(NamespaceReader& reader, DidlObject& object)
{
    DidlResource resource;
    reader.next();
    // The reader delivers attributes as nodes of their own ahead of the content, so they must be
    // used up before the text with the URL can be read.
    while (reader.getType() == BaseReader::Attribute) {
        if (reader.getAttributeName() == "protocolInfo")
            readProtocolInfo(reader.getValue(), resource);
        reader.next();
    }
    resource.url = reader.readText();
    reader.next();
    // A resource that lacks protocol, MIME type or URL is left out, so users of the list find all
    // three filled.
    if (!resource.protocol.empty() && !resource.mimeType.empty() && !resource.url.empty())
        object.resources.push_back(resource);
}

// Returns true once a known field element is consumed, and false with the reader unmoved, so the
// caller can still test the same tag for something else. When upnp:class occurs twice, the later
// one replaces the earlier.
bool readField(NamespaceReader& reader, DidlObject& object)
{
    for (const FieldRow& row : FIELDS) {
        if (reader.isOpeningTag(row.name)) {
            reader.next();
            store(object, row.field, reader.readText());
            reader.next();
            return true;
        }
    }
    return false;
}

// The reader is on the object's opening tag; leaves it past the element.
void readDidlObject(NamespaceReader& reader, DidlObject& object, const char* defaultClass, std::string* parentId)
{
    // This default stands unless a upnp:class element overwrites it below.
    object.upnpClass = defaultClass;
    reader.next();
    // Each branch has to advance the reader, or the loop would not end. The branch with the empty
    // body relies on readField having done so in its condition, and skip passes over unknown
    // elements.
    while (!atEnd(reader)) {
        if (reader.isAttribute("id")) {
            object.id = reader.getValue();
            reader.next();
        } else if (parentId != nullptr && reader.isAttribute("parentID")) {
            *parentId = reader.getValue();
            reader.next();
        } else if (reader.getType() == BaseReader::Attribute) {
            reader.next();
        } else if (readField(reader, object)) {
        } else if (reader.isOpeningTag(DIDL_RES)) {
            readResource(reader, object);
        } else {
            reader.skip();
        }
    }
    reader.next();
}

// Declarations and comments may stand before the root element.
bool openRoot(NamespaceReader& reader)
{
    reader.declareNamespace("", DIDL_NS);
    reader.declareNamespace("dc", DC_NS);
    reader.declareNamespace("upnp", UPNP_NS);
    reader.next();
    while (reader.getType() == BaseReader::Markup ||
           (reader.getType() == BaseReader::Text && qrn::media::upnp::trim(reader.getValue()).empty()))
        reader.next();
    if (!reader.isOpeningTag(DIDL_ROOT))
        return false;
    // Steps inside the root, so the callers' loops start at its first attribute or child.
    reader.next();
    return true;
}

qrn::common::types::BufferDescriptor<const char> bytesOf(const std::string& text)
{
    return qrn::common::types::BufferDescriptor<const char>(text.data(), static_cast<uint32_t>(text.size()));
}

}

void parseDidlObject(const std::string& result, DidlObject& object, std::string* parentId)
{
    NamespaceReader reader(bytesOf(result));
    if (!openRoot(reader))
        return;
    // Only the first item or container is read; other nodes before it are skipped. When there is
    // none, the object and parentId keep what they held.
    while (!atEnd(reader)) {
        if (reader.isOpeningTag(DIDL_ITEM)) {
            readDidlObject(reader, object, ITEM_CLASS, parentId);
            return;
        }
        if (reader.isOpeningTag(DIDL_CONTAINER)) {
            readDidlObject(reader, object, CONTAINER_CLASS, parentId);
            return;
        }
        reader.skip();
    }
}

void parseDidlChildren(const std::string& result, DidlObjectList& list)
{
    NamespaceReader reader(bytesOf(result));
    if (!openRoot(reader))
        return;
    while (!atEnd(reader)) {
        const bool item = reader.isOpeningTag(DIDL_ITEM);
        if (item || reader.isOpeningTag(DIDL_CONTAINER)) {
            DidlObject* object = new DidlObject();
            // The list owns the object before its fields are read, so an exception from the reader
            // does not leak it.
            list.append(object);
            readDidlObject(reader, *object, item ? ITEM_CLASS : CONTAINER_CLASS, nullptr);
        } else {
            reader.skip();
        }
    }
}

int32_t classToEntryType(const std::string& upnpClass)
{
    // "object.container.album.musicAlbum" gives 34 and "object.container.storageFolder" gives 4. A
    // class that matches no row is treated like a plain item, 1.
    for (const ClassRow& row : CLASS_TABLE) {
        if (hasDottedPrefix(upnpClass, row.upnpClass))
            return row.type;
    }
    return 1;
}

void browseMetadata(ContentDirectory4& cd, const std::string& objectId, DidlObject& object, std::string* parentId,
                    BrowseBudget* budget)
{
    // Charged before the request, so a Browse that fails counts too.
    if (budget != nullptr)
        budget->charge();
    std::string result;
    uint32_t returned = 0, total = 0, updateId = 0;
    // The call needs the three counters as outputs, but a metadata request describes one object
    // and they are not used.
    cd.Browse(objectId, "BrowseMetadata", "", 0, 1, "+dc:title", result, returned, total, updateId);
    parseDidlObject(result, object, parentId);
}

// A server may send more than it was asked for; the listing keeps `count`.
void browseChildren(ContentDirectory4& cd, const std::string& containerId, uint32_t start, uint32_t count,
                    DidlObjectList& list, uint32_t& total, BrowseBudget* budget)
{
    if (budget != nullptr)
        budget->charge();
    std::string result;
    uint32_t returned = 0, updateId = 0;
    // The sort order defines the child positions: the indexes that findChildIndex returns hold
    // only for listings fetched with this same "+dc:title".
    cd.Browse(containerId, "BrowseDirectChildren", "res@duration", start, count, "+dc:title", result, returned,
              total, updateId);
    // Parsing into a separate list lets the limit apply to this answer alone, since `list` may
    // already hold objects from earlier calls.
    DidlObjectList read;
    parseDidlChildren(result, read);
    read.moveTo(list, 0, count);
}

namespace {

// The place of the id in a window, or -1.
int64_t placeIn(const DidlObjectList& window, const std::string& objectId)
{
    for (size_t n = 0; n < window.size(); ++n) {
        if (window[n].id == objectId)
            return static_cast<int64_t>(n);
    }
    return -1;
}

}

uint32_t findChildIndex(ContentDirectory4& cd, const std::string& containerId, const std::string& objectId,
                        uint32_t hint, BrowseBudget* budget, bool* found)
{
    bool ignored = false;
    bool& isFound = found != nullptr ? *found : ignored;
    // Set in advance for the early returns; the failing path at the end resets it.
    isFound = true;
    // Starting at 1 makes the scan run at least once when the browse around the hint throws before
    // a total is known.
    uint32_t total = 1;
    // The hint lands in the middle of the window: 25 searches 15 to 34. Hints below 10 start at 0
    // instead of wrapping around.
    const uint32_t first = hint < 10 ? 0 : hint - 10;
    try {
        DidlObjectList window;
        // The count goes into its own variable first, so a Browse that throws midway cannot
        // disturb the starting value of `total`.
        uint32_t reported = 0;
        browseChildren(cd, containerId, first, SEARCH_WINDOW, window, reported, budget);
        total = reported;
        const int64_t place = placeIn(window, objectId);
        if (place >= 0)
            return first + static_cast<uint32_t>(place);
    } catch (const Fault&) {
        // The scan below tries again from the start.
    }
    try {
        // A total of 45 gives windows at 0, 20 and 40, and each answer refreshes the total. The
        // 64-bit counter cannot wrap back to 0 when the total is close to the 32-bit limit.
        for (uint64_t start = 0; start < total; start += SEARCH_WINDOW) {
            DidlObjectList window;
            browseChildren(cd, containerId, static_cast<uint32_t>(start), SEARCH_WINDOW, window, total, budget);
            // An empty window ends the scan even if the server claims a larger total.
            if (window.empty())
                break;
            const int64_t place = placeIn(window, objectId);
            if (place >= 0)
                return static_cast<uint32_t>(start) + static_cast<uint32_t>(place);
        }
    } catch (const Fault&) {
    }
    isFound = false;
    return 0;
}

}}}}
