/*
 * Pulls a renderer's state out of a LastChange document in one forward pass and writes it to a
 * RendererStatus. parseLastChange checks the root, finds the wanted InstanceID and lets readChild
 * consume one child element at a time; applyChild then turns each into a status value, using small
 * text-to-code tables. The token reader is shared by all these helpers and moves only forward, so
 * each must leave it exactly where the next one starts. A value the document does not carry leaves
 * the status as it was.
 */
#include "app/media/network/LastChangeReader.h"

#include <atomic>

#include "app/media/network/DidlObject.h"
#include "app/media/network/DidlReader.h"
#include "common/system/Clock.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/xml/SimpleReader.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::system::Clock;
using qrn::media::common::Loggable;
using qrn::media::upnp::xml::BaseReader;
using qrn::media::upnp::xml::SimpleReader;

namespace {

const uint32_t UNPARSEABLE_LOG_INTERVAL_MS = 10000;
const size_t LOGGED_TEXT_LIMIT = 256;
const char* const NOT_IMPLEMENTED = "NOT_IMPLEMENTED";

struct CodeRow {
    const char* text;
    int32_t code;
};

const CodeRow PLAY_STATES[] = {
    {"STOPPED", 1}, {"PLAYING", 2}, {"TRANSITIONING", 2}, {"PAUSED_PLAYBACK", 3}, {"NO_MEDIA_PRESENT", 4},
};
const int32_t OTHER_PLAY_STATE = 4;

const CodeRow PLAY_MODES[] = {
    {"NORMAL", 0}, {"REPEAT_ALL", 3}, {"REPEAT_ONE", 4}, {"SHUFFLE", 19}, {"RANDOM", 19},
};
const int32_t OTHER_PLAY_MODE = 0;

const CodeRow TRANSPORT_STATUSES[] = {{"OK", 1}, {"ERROR_OCCURRED", 4}};

// The tick of the last "unparseable" line written; one for both kinds and
// every thread, so a renderer that keeps sending junk costs one line in ten
// seconds.
std::atomic<uint32_t> g_LastUnparseableLog(0);

bool mayLogUnparseable()
{
    const uint32_t now = Clock::getTickCounter();
    uint32_t last = g_LastUnparseableLog.load();
    // The unsigned difference stays right when the tick counter wraps: with `last` 4294967000 and
    // `now` 9800 it is 10096, so a line may be written.
    while (now - last > UNPARSEABLE_LOG_INTERVAL_MS) {
        // A failed exchange reloads `last` with the stored tick, so the interval is tested again
        // against what another thread just wrote; a spurious failure simply tries once more.
        if (g_LastUnparseableLog.compare_exchange_weak(last, now))
            return true;
    }
    return false;
}

// A miss leaves `code` untouched, which lets playStateCode and playModeCode preload their
// fallback. The comparison is exact, so "playing" does not match "PLAYING".
template <size_t N>
bool lookUp(const CodeRow (&table)[N], const std::string& text, int32_t& code)
{
    for (const CodeRow& row : table) {
        if (text == row.text) {
            code = row.code;
            return true;
        }
    }
    return false;
}

qrn::common::types::BufferDescriptor<const char> bytesOf(const std::string& text)
{
    return qrn::common::types::BufferDescriptor<const char>(text.data(), static_cast<uint32_t>(text.size()));
}

// Declarations and comments may stand before the root element (libupnp's
// ixml writes an XML declaration).
bool openEvent(SimpleReader& reader)
{
    reader.next();
    while (reader.getType() == BaseReader::Markup ||
           (reader.getType() == BaseReader::Text && qrn::media::upnp::trim(reader.getValue()).empty()))
        reader.next();
    return reader.isOpeningTag("Event");
}

// Past the opening tag's attributes; true when the InstanceID element's
// first attribute is val with the wanted id.
bool isWantedInstance(SimpleReader& reader, const std::string& wanted)
{
    reader.next();
    const bool wantedId = reader.isAttribute("val") && reader.getValue() == wanted;
    while (reader.getType() == BaseReader::Attribute)
        reader.next();
    return wantedId;
}

// An attribute the element lacks stays empty here, so a missing val and an empty one look the same
// to applyChild.
struct ChildElement {
    std::string name;
    std::string val;
    std::string channel;
};

// The reader is on a child's opening tag; reads its start tag's attributes
// and leaves the reader past the whole element.
ChildElement readChild(SimpleReader& reader)
{
    ChildElement child;
    child.name = reader.getName();
    reader.next();
    while (reader.getType() == BaseReader::Attribute) {
        if (reader.getAttributeName() == "val")
            child.val = reader.getValue();
        else if (reader.getAttributeName() == "channel")
            child.channel = reader.getValue();
        reader.next();
    }
    // Starts at 1 for the child's own start tag, which is already consumed. For a child holding
    // one nested element the depth goes 1, 2, 1, 0, and the last next() steps past the child's end
    // tag.
    unsigned depth = 1;
    while (depth > 0) {
        if (reader.getType() == BaseReader::OpeningTag)
            ++depth;
        else if (reader.getType() == BaseReader::ClosingTag)
            --depth;
        else if (reader.getType() == BaseReader::EndOfDocument)
            return child;
        reader.next();
    }
    return child;
}

void applyChild(const ChildElement& child, RendererStatus& status)
{
    if (child.name == "Volume") {
        uint32_t volume = 0;
        // Channels other than Master are ignored, and so is a volume that does not parse. The
        // clamp comes before the narrowing: 70000 becomes 65535, where a bare cast would give
        // 4464.
        if (child.channel == "Master" && !child.val.empty() && qrn::media::upnp::parseUnsigned(child.val, volume, 10))
            status.setVolume(static_cast<uint16_t>(volume > 65535 ? 65535 : volume));
    } else if (child.name == "CurrentTrackMetaData") {
        // The DIDL-Lite travels as escaped text inside the attribute and has to become markup
        // again before it can be parsed.
        setTrackFromMetadata(status, qrn::media::upnp::unescapeXml(child.val));
    } else if (child.name == "TransportState") {
        bool known = false;
        const int32_t code = playStateCode(child.val, &known);
        // An unlisted state is logged but still set, as the fallback code; the play mode below
        // works the same way.
        if (!known)
            Loggable::logStatic("unhandled transport info %s", child.val.c_str());
        status.setPlayState(code);
    } else if (child.name == "TransportStatus") {
        int32_t code = 0;
        // Unlike the two states with a fallback, an unlisted status text keeps the previous
        // status.
        if (transportStatusCode(child.val, code))
            status.setTransportStatus(code);
    } else if (child.name == "CurrentPlayMode") {
        bool known = false;
        const int32_t code = playModeCode(child.val, &known);
        if (!known)
            Loggable::logStatic("unhandled playmode %s", child.val.c_str());
        status.setPlayMode(code);
    }
}

}

int32_t playStateCode(const std::string& state, bool* known)
{
    int32_t code = OTHER_PLAY_STATE;
    const bool found = lookUp(PLAY_STATES, state, code);
    if (known != nullptr)
        *known = found;
    return code;
}

int32_t playModeCode(const std::string& mode, bool* known)
{
    int32_t code = OTHER_PLAY_MODE;
    const bool found = lookUp(PLAY_MODES, mode, code);
    if (known != nullptr)
        *known = found;
    return code;
}

bool transportStatusCode(const std::string& status, int32_t& code)
{
    return lookUp(TRANSPORT_STATUSES, status, code);
}

void setTrackFromMetadata(RendererStatus& status, const std::string& metadata)
{
    if (metadata == NOT_IMPLEMENTED)
        return;
    DidlObjectList objects;
    parseDidlChildren(metadata, objects);
    RendererStatus::Details details;
    if (objects.empty()) {
        if (mayLogUnparseable())
            Loggable::logStatic("unparseable Metadata: \"%s\"", metadata.c_str());
    } else {
        const DidlObject& first = objects[0];
        details.itemId = first.id;
        details.title = first.metadata.getTitle();
        details.album = first.metadata.getAlbum();
        details.artist = first.metadata.getArtist();
        details.genre = first.metadata.getGenre();
        details.coverLocator = first.metadata.getCoverLocator();
    }
    // Reached with or without an object, so an unreadable text clears the previous track, and
    // fields the new track lacks do not keep the old track's values.
    status.setTrackDetails(details);
}

void parseLastChange(const std::string& text, RendererStatus& status, int32_t instanceId)
{
    SimpleReader reader(bytesOf(text));
    if (!openEvent(reader)) {
        if (mayLogUnparseable())
            Loggable::logStatic("unparseable Event(%u): \"%s\"", static_cast<unsigned>(text.size()),
                                text.substr(0, LOGGED_TEXT_LIMIT).c_str());
        return;
    }
    // The id is compared as text: instance 0 matches the val "0" but not "00".
    const std::string wanted = std::to_string(instanceId);
    for (;;) {
        reader.next();
        if (reader.getType() == BaseReader::EndOfDocument)
            return;
        if (reader.isOpeningTag("InstanceID") && isWantedInstance(reader, wanted))
            break;
    }
    // The reader stands on the first token after the InstanceID start tag.
    for (;;) {
        // readChild leaves the reader past the whole element, so this branch must not call next()
        // or it would lose the following sibling. For the same reason a closing tag seen here is
        // the InstanceID's own and ends the work.
        if (reader.getType() == BaseReader::OpeningTag)
            applyChild(readChild(reader), status);
        else if (reader.getType() == BaseReader::ClosingTag || reader.getType() == BaseReader::EndOfDocument)
            return;
        else
            reader.next();
    }
}

}}}}
