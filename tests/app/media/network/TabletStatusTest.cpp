// The LastChange reader against LastChange documents as renderers write
// them, its shared log rate limit on the manual clock, the track metadata
// of the polls, and the reply of command 2110 with its adjustments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/media/network/LastChangeReader.h"
#include "app/media/network/RendererStatus.h"
#include "app/media/network/TabletStatusHandler.h"
#include "common/ipc/RpcBuffer.h"
#include "common/system/Clock.h"
#include "lib/media/upnp/TextUtils.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

using qrn::common::ipc::RpcBuffer;
using qrn::common::system::Clock;
using namespace qrn::halden2::media::network;

namespace {

const char* const STATIC_LOGGER = "qrn.media.static";

std::string event(const std::string& instances)
{
    return "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\">" + instances + "</Event>";
}

std::string instance(int id, const std::string& children)
{
    return "<InstanceID val=\"" + std::to_string(id) + "\">" + children + "</InstanceID>";
}

// The result is plain XML. To travel inside a val attribute it has to be escaped once more, as the
// metadata row does. Id, title and artist are inserted unescaped, so pass no markup characters in
// them.
std::string didl(const std::string& id, const std::string& title, const std::string& artist)
{
    return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
           "<item id=\"" + id + "\" parentID=\"1\"><dc:title>" + title + "</dc:title><upnp:artist>" + artist +
           "</upnp:artist><upnp:album>Al</upnp:album><upnp:genre>Ge</upnp:genre>"
           "<upnp:albumArtURI>http://10.0.0.5:8200/a.jpg</upnp:albumArtURI>"
           "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item></DIDL-Lite>";
}

// The clock is switched for the whole process, so the destructor has to give real time back or
// later tests would run on a clock that stands still. Each test starts at 100000.
class StaticLogTest : public ::testing::Test {
protected:
    StaticLogTest() : m_Capture(qrn::common::logging::LogConfig::parse("1")) { Clock::useManualTime(100000); }
    ~StaticLogTest() override { Clock::useRealTime(); }

    std::vector<std::string> staticLines()
    {
        std::vector<std::string> lines;
        for (const auto& r : m_Capture.backEnd().recordsOf(STATIC_LOGGER))
            lines.push_back(qrn::test::plainLogText(r.text));
        return lines;
    }

    qrn::test::ScopedLogCapture m_Capture;
};

}

// Each text goes through both the state and the mode function, so a text that belongs to one also
// shows the other's fallback: 4 for the state, 0 for the mode. Case matters, as "playing" falls
// back to 4. TRANSITIONING counts as playing, and RANDOM shares code 19 with SHUFFLE.
TEST(LastChangeReader, StateTextsAndTheirCodes)
{
    struct Row {
        const char* text;
        int32_t state;
        int32_t mode;
    };
    const Row rows[] = {
        {"STOPPED", 1, 0},          {"PLAYING", 2, 0},    {"TRANSITIONING", 2, 0}, {"PAUSED_PLAYBACK", 3, 0},
        {"NO_MEDIA_PRESENT", 4, 0}, {"NORMAL", 4, 0},     {"REPEAT_ALL", 4, 3},    {"REPEAT_ONE", 4, 4},
        {"SHUFFLE", 4, 19},         {"RANDOM", 4, 19},    {"playing", 4, 0},       {"", 4, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.state, playStateCode(row.text)) << row.text;
        EXPECT_EQ(row.mode, playModeCode(row.text)) << row.text;
    }
    int32_t code = 0;
    EXPECT_TRUE(transportStatusCode("ERROR_OCCURRED", code));
    EXPECT_EQ(4, code);
    EXPECT_TRUE(transportStatusCode("OK", code));
    EXPECT_EQ(1, code);
    // Unlike the play state and the play mode, an unknown transport status has no fallback code:
    // the function returns false and the caller must not use the output.
    EXPECT_FALSE(transportStatusCode("CUSTOM", code));
}

// Each document must set exactly the groups it carries usable values for, in the valid and the
// changed mask alike. Anything else, from a foreign instance to text that is no XML, leaves both
// masks at zero.
TEST_F(StaticLogTest, LastChangeDocumentsSetTheGroupsOfTheWantedInstance)
{
    const std::string metadata = didl("64$1$2", "Bars 2", "Sox");
    struct Row {
        const char* what;
        std::string document;
        int32_t instanceId;
        uint32_t valid;
    };
    // The checks after the loop pick rows 0, 4, 6 and 7 by index, so insert new rows at the end.
    // Of the volumes only the Master channel counts, and an instance is recognised only if val is
    // its first attribute.
    const Row rows[] = {
        {"master volume only", event(instance(0, "<Volume channel=\"LF\" val=\"30\"/><Volume channel=\"Master\" val=\"70\"/>")), 0,
         RendererStatus::Volume},
        {"other instance", event(instance(1, "<TransportState val=\"PLAYING\"/>")), 0, 0},
        {"second instance", event(instance(0, "<Volume channel=\"Master\" val=\"5\"/>") +
                                  instance(3, "<TransportState val=\"PLAYING\"/>")), 3, RendererStatus::PlayState},
        {"first attribute is no val", event("<InstanceID x=\"0\" val=\"0\"><TransportState val=\"PLAYING\"/></InstanceID>"), 0, 0},
        {"declaration first", "<?xml version=\"1.0\"?>\n<!-- c -->" +
                                  event(instance(0, "<TransportState val=\"TRANSITIONING\"/><TransportStatus val=\"ERROR_OCCURRED\"/>")),
         0, RendererStatus::PlayState | RendererStatus::TransportStatus},
        {"play mode and unknown children", event(instance(0, "<Mute channel=\"Master\" val=\"1\"/><CurrentPlayMode val=\"SHUFFLE\"><x/></CurrentPlayMode>")), 0,
         RendererStatus::PlayMode},
        {"metadata", event(instance(0, "<CurrentTrackMetaData val=\"" + qrn::media::upnp::escapeXml(metadata) + "\"/>")), 0,
         RendererStatus::TrackDetails},
        {"metadata not implemented", event(instance(0, "<CurrentTrackMetaData val=\"NOT_IMPLEMENTED\"/>")), 0, 0},
        {"bad volumes", event(instance(0, "<Volume channel=\"Master\" val=\"\"/><Volume channel=\"Master\" val=\"x1\"/><Volume val=\"9\"/>")), 0, 0},
        {"status other than ok or error", event(instance(0, "<TransportStatus val=\"BUSY\"/>")), 0, 0},
        {"walk ends with the instance", event(instance(0, "") + "<TransportState val=\"PLAYING\"/>"), 0, 0},
        {"not an event", "<Propertyset/>", 0, 0},
        {"not xml", "PLAYING", 0, 0},
    };
    for (const Row& row : rows) {
        // A fresh status for each row keeps groups set by one document out of the masks of the
        // next.
        RendererStatus status;
        parseLastChange(row.document, status, row.instanceId);
        EXPECT_EQ(row.valid, status.getValidMask()) << row.what;
        EXPECT_EQ(row.valid, status.getChangedMask()) << row.what;
    }

    // From here one status takes several documents in turn, which shows how a later document acts
    // on values already held.
    RendererStatus status;
    parseLastChange(rows[0].document, status, 0);
    EXPECT_EQ(70, status.getVolume());
    parseLastChange(rows[4].document, status, 0);
    EXPECT_EQ(2, status.getPlayState());
    EXPECT_EQ(4, status.getTransportStatus());
    parseLastChange(rows[6].document, status, 0);
    const RendererStatus::Details& details = status.getTrackDetails();
    EXPECT_EQ("64$1$2", details.itemId);
    EXPECT_EQ("Bars 2", details.title);
    EXPECT_EQ("Sox", details.artist);
    EXPECT_EQ("Al", details.album);
    EXPECT_EQ("Ge", details.genre);
    // The locator is the art address with "A/" put in front, the form the status reply later takes
    // apart.
    EXPECT_EQ("A/http://10.0.0.5:8200/a.jpg", details.coverLocator);
    // NOT_IMPLEMENTED keeps the track; an empty text empties it.
    status.clearChanged(RendererStatus::AllGroups);
    // The changed flags have just been cleared, so a flag found set below can only come from the
    // documents that follow.
    parseLastChange(rows[7].document, status, 0);
    EXPECT_EQ("Bars 2", status.getTrackDetails().title);
    EXPECT_FALSE(status.isValidAndChanged(RendererStatus::TrackDetails));
    parseLastChange(event(instance(0, "<CurrentTrackMetaData val=\"\"/>")), status, 0);
    EXPECT_TRUE(status.isValidAndChanged(RendererStatus::TrackDetails));
    EXPECT_EQ(RendererStatus::Details(), status.getTrackDetails());
    // A huge volume is held at the top of the range.
    parseLastChange(event(instance(0, "<Volume channel=\"Master\" val=\"70000\"/>")), status, 0);
    // Cutting 70000 down to 16 bits would give 4464, a quiet volume in place of the loudest.
    EXPECT_EQ(65535, status.getVolume());
}

// An unknown play state or mode still makes its group valid, with the fallback code. Both lines
// appear although the clock does not move between them, so these messages are not held back by the
// ten-second limit of the unparseable ones.
TEST_F(StaticLogTest, UnknownStateTextsAreLoggedAndMapped)
{
    RendererStatus status;
    parseLastChange(event(instance(0, "<TransportState val=\"RECORDING\"/><CurrentPlayMode val=\"DIRECT_1\"/>")), status, 0);
    EXPECT_EQ(4, status.getPlayState());
    EXPECT_EQ(0, status.getPlayMode());
    EXPECT_TRUE(status.isValid(RendererStatus::PlayState | RendererStatus::PlayMode));
    const std::vector<std::string> lines = staticLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("unhandled transport info RECORDING", lines[0]);
    EXPECT_EQ("unhandled playmode DIRECT_1", lines[1]);
}

// Both "unparseable" lines share one stamp: one line per ten seconds.
TEST_F(StaticLogTest, UnparseableTextsAreLoggedOncePerTenSeconds)
{
    // Junk documents in another test may already have set the shared stamp at 100000, where the
    // clock starts each time. Moving on by 20000 puts this test clear of that window.
    Clock::advance(20000);
    RendererStatus status;
    parseLastChange("junk", status, 0);
    // Dropped, since the event line just before used up the window for both messages.
    setTrackFromMetadata(status, "junk too");
    Clock::advance(10000);
    // Exactly 10000 after the logged line is still too early. Nor does a dropped line restart the
    // window: one tick later, at 130001, the metadata line gets through.
    parseLastChange("junk", status, 0);
    Clock::advance(1);
    setTrackFromMetadata(status, "<x/>");
    const std::string longText(300, 'a');
    Clock::advance(10001);
    parseLastChange(longText, status, 0);
    const std::vector<std::string> lines = staticLines();
    ASSERT_EQ(3u, lines.size());
    // The number in brackets is the length of the whole text, so it still says 300 when the text
    // itself is cut.
    EXPECT_EQ("unparseable Event(4): \"junk\"", lines[0]);
    EXPECT_EQ("unparseable Metadata: \"<x/>\"", lines[1]);
    // The text is cut, and the line at 255 characters.
    EXPECT_EQ(("unparseable Event(300): \"" + std::string(256, 'a')).substr(0, 255), lines[2]);
    // The metadata text without an object still empties the track.
    EXPECT_TRUE(status.isValidAndChanged(RendererStatus::TrackDetails));
}

namespace {

// The fields stand in the order in which the reply carries them.
struct Reply {
    std::string id;
    int32_t valid, changed, state, mode, volume, length, elapsed;
    std::string item, title, artist, album, genre, cover;
};

// Writes the reply and reads it back from the same buffer. The buffer has no field names, so the
// reads must follow the written order exactly. Querying is not neutral: it uses up the changed
// flags of the status passed in.
Reply query(RendererStatus& status)
{
    RpcBuffer out;
    TabletStatusHandler::writeStatus(out, "1A.2", status);
    RpcBuffer& in = out;
    Reply r;
    r.id = in.getString();
    r.valid = in.getInt();
    r.changed = in.getInt();
    r.state = in.getInt();
    r.mode = in.getInt();
    r.volume = in.getInt();
    r.length = in.getInt();
    r.elapsed = in.getInt();
    r.item = in.getString();
    r.title = in.getString();
    r.artist = in.getString();
    r.album = in.getString();
    r.genre = in.getString();
    r.cover = in.getString();
    // Reading more than was written, or the wrong type, would otherwise pass unnoticed as odd
    // values.
    EXPECT_FALSE(in.hasError());
    return r;
}

}

// The reply is not a plain copy of the status. An error overrides the play state, the volume is
// scaled to thousandths of the maximum, and the valid and changed masks are adjusted to fit what
// is reported.
TEST(TabletStatusQuery, AdjustmentsOfTheReply)
{
    const uint32_t S = RendererStatus::PlayState, V = RendererStatus::Volume, M = RendererStatus::MaxVolume,
                   T = RendererStatus::TransportStatus;
    struct Row {
        const char* what;
        int32_t transport;  // 0: not set
        int32_t state;      // 0: not set
        int volume;         // -1: not set
        int maximum;        // -1: not set
        // Groups whose changed flag is cleared before the query, as if an earlier reply had
        // already delivered them.
        uint32_t clearBefore;
        int32_t valid, changed, reportedState, reportedVolume;
    };
    // A volume of 50 with maximum 100 is reported as 500, and 7 of 9 as 777, cut and not rounded.
    // Without a maximum the volume cannot be scaled: it reads 0 and loses its valid bit but keeps
    // its changed bit. A new maximum alone marks the volume changed, and a new transport status
    // marks a known play state changed. Error status 4 makes the state valid even if none was set.
    const Row rows[] = {
        {"nothing known", 0, 0, -1, -1, 0, 0, 0, 4, 0},
        {"playing at 50 of 100", 1, 2, 50, 100, 0, int32_t(S | V | M | T), int32_t(S | V | M | T), 2, 500},
        {"volume without maximum", 0, 2, 50, -1, 0, int32_t(S), int32_t(S | V), 2, 0},
        {"maximum changed alone", 0, 3, 50, 100, S | V, int32_t(S | V | M), int32_t(V | M), 3, 500},
        {"error beats the play state", 4, 2, -1, -1, S, int32_t(S | T), int32_t(S | T), 4, 0},
        {"error without play state", 4, 0, -1, -1, 0, int32_t(S | T), int32_t(S | T), 4, 0},
        {"status ok changed, state old", 1, 3, -1, -1, S, int32_t(S | T), int32_t(S | T), 3, 0},
        {"status changed, no state", 1, 0, -1, -1, 0, int32_t(T), int32_t(T), 4, 0},
        {"odd range", 0, 0, 7, 9, 0, int32_t(V | M), int32_t(V | M), 4, 777},
    };
    for (const Row& row : rows) {
        RendererStatus status;
        if (row.transport != 0)
            status.setTransportStatus(row.transport);
        if (row.state != 0)
            status.setPlayState(row.state);
        if (row.volume >= 0)
            status.setVolume(static_cast<uint16_t>(row.volume));
        if (row.maximum >= 0)
            status.setMaxVolume(static_cast<uint16_t>(row.maximum));
        // This has to come after the setters, which raise the changed flags that are cleared here.
        status.clearChanged(row.clearBefore);
        const Reply r = query(status);
        EXPECT_EQ(row.valid, r.valid) << row.what;
        EXPECT_EQ(row.changed, r.changed) << row.what;
        EXPECT_EQ(row.reportedState, r.state) << row.what;
        EXPECT_EQ(row.reportedVolume, r.volume) << row.what;
    }
}

// The first query reports the groups that were set as changed and clears those flags. The second
// must then report no change, yet carry every value and the same valid mask.
TEST(TabletStatusQuery, SecondQueryReportsNoChangeAndTheSameValues)
{
    RendererStatus status;
    status.setPlayState(2);
    status.setPlayMode(19);
    status.setMaxVolume(100);
    status.setVolume(50);
    status.setTrackTime(180000, 75000);
    RendererStatus::Details details;
    details.itemId = "64$1";
    details.title = "T";
    details.artist = "Ar";
    details.album = "Al";
    details.genre = "G";
    details.coverLocator = "A/http://10.0.0.5:8200/c.jpg";
    status.setTrackDetails(details);
    const Reply first = query(status);
    EXPECT_EQ("1A.2", first.id);
    // Seven groups make the full mask 127. The transport status was not set, so its bit is the
    // only one missing.
    EXPECT_EQ(127 & ~int32_t(RendererStatus::TransportStatus), first.changed);
    const Reply second = query(status);
    EXPECT_EQ(0, second.changed);
    EXPECT_EQ(first.valid, second.valid);
    for (const Reply* r : {&first, &second}) {
        EXPECT_EQ(2, r->state);
        EXPECT_EQ(19, r->mode);
        EXPECT_EQ(500, r->volume);
        EXPECT_EQ(180000, r->length);
        EXPECT_EQ(75000, r->elapsed);
        EXPECT_EQ("64$1", r->item);
        EXPECT_EQ("T", r->title);
        EXPECT_EQ("Ar", r->artist);
        EXPECT_EQ("Al", r->album);
        EXPECT_EQ("G", r->genre);
        // The cover id has a slot for a number before the bar and one for an address after it. An
        // "A/" locator fills the address and leaves the number empty; the "F/3" case at the end
        // does the reverse.
        EXPECT_EQ("COVER#MEDIA#N#|http://10.0.0.5:8200/c.jpg", r->cover);
    }
    // Cover locators the picture thread must not follow give no id.
    for (const char* locator : {"A/http://127.0.0.1:80/c.jpg", "A/", "X/http://10.0.0.5/c.jpg"}) {
        // Only the locator differs between the rounds, so an empty cover comes from it alone: a
        // loopback address, no address at all, or a prefix that is not known.
        details.coverLocator = locator;
        status.setTrackDetails(details);
        EXPECT_EQ("", query(status).cover) << locator;
    }
    details.coverLocator = "F/3";
    status.setTrackDetails(details);
    EXPECT_EQ("COVER#MEDIA#N#3|", query(status).cover);
}
