// The DIDL-Lite reader, the class table, track URIs, entry ids and the
// browser path: tables of the cases that matter.
#include <gtest/gtest.h>

#include "app/media/network/BrowserPath.h"
#include "app/media/network/DidlReader.h"
#include "app/media/network/EntryIds.h"
#include "app/media/network/PlayContainerUri.h"
#include "app/media/network/RendererStatus.h"

using namespace qrn::halden2::media::network;

namespace {

// Checks the parsing and packing helpers of network browsing on literal inputs, so no server or
// clock is involved. The small wrapper puts a fragment inside a DIDL-Lite root that declares the
// namespaces its dc: and upnp: tags need, and the reader tests parse the result. Later tests take
// up what the reader produces: class strings become entry types, and cover locators starting with
// A/ become cover ids. The tests share no state, so their order does not matter.
std::string didl(const std::string& body)
{
    return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">" +
           body + "</DIDL-Lite>";
}

}

TEST(DidlReader, ReadsObjectsWithDefaultsResourcesAndTags)
{
    DidlObjectList list;
    parseDidlChildren(
        didl("<item id=\"i1\" parentID=\"p\"><dc:title> Song </dc:title>"
             "<upnp:artist>Art</upnp:artist><upnp:album>Alb</upnp:album><dc:date>1999-01-02</dc:date>"
             "<upnp:originalTrackNumber>7</upnp:originalTrackNumber>"
             "<upnp:albumArtURI>http://10.0.0.2:8200/a.jpg</upnp:albumArtURI>"
             "<res protocolInfo=\"http-get:*:audio/mpeg:*\">http://10.0.0.2/1.mp3</res>"
             "<res protocolInfo=\"http-get:*:audio/mpeg\">http://10.0.0.2/2.mp3</res>"
             "<res protocolInfo=\"http-get:*:audio/flac:*\"></res></item>"
             "<container id=\"c1\"><dc:title>Folder</dc:title></container>"
             "<other><item id=\"hidden\"/></other>"
             "<container id=\"c2\"><upnp:class>object.container.album.musicAlbum</upnp:class>"
             "<upnp:albumArtURI></upnp:albumArtURI></container>"),
        list);
    // The three are i1, c1 and c2: an item nested in an unknown element is not a direct child and
    // is not listed. ASSERT stops the test here, because the lines below index the list.
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("i1", list[0].id);
    // i1 names no class, so the class follows from the element: object.item here, object.container
    // for c1.
    EXPECT_EQ("object.item", list[0].upnpClass);
    EXPECT_EQ("Song", list[0].metadata.getTitle());
    EXPECT_EQ("1999", list[0].metadata.getYear());
    EXPECT_EQ(7, list[0].metadata.getTrackNumber());
    EXPECT_EQ("A/http://10.0.0.2:8200/a.jpg", list[0].metadata.getCoverLocator());
    EXPECT_EQ(2, list[0].metadata.getCoverKind());
    // One of three res elements is kept: the second has three protocolInfo fields instead of four,
    // and the third has no URL.
    ASSERT_EQ(1u, list[0].resources.size());
    EXPECT_EQ("http-get", list[0].resources[0].protocol);
    EXPECT_EQ("audio/mpeg", list[0].resources[0].mimeType);
    EXPECT_EQ("http://10.0.0.2/1.mp3", list[0].resources[0].url);
    EXPECT_EQ("object.container", list[1].upnpClass);
    EXPECT_EQ(4, classToEntryType(list[1].upnpClass));
    EXPECT_EQ(34, classToEntryType(list[2].upnpClass));
    // An empty albumArtURI still leaves the A/ prefix; coverIdFromLocator turns such a locator
    // into an empty id.
    EXPECT_EQ("A/", list[2].metadata.getCoverLocator());
}

TEST(DidlReader, RootChecksAndLeadingMarkup)
{
    struct Case {
        std::string result;
        size_t objects;
    } cases[] = {
        {didl("<item id=\"a\"/><item id=\"b\"/>"), 2},
        {"<?xml version=\"1.0\"?><!-- made by a server -->" + didl("<item id=\"a\"/>"), 1},
        {"<Other><item id=\"a\"/></Other>", 0},
        {"", 0},
        {didl("").substr(0, didl("").size() - 12) + "<item id=\"a\"><dc:title>cut", 1},
    };
    for (const Case& c : cases) {
        DidlObjectList list;
        parseDidlChildren(c.result, list);
        EXPECT_EQ(c.objects, list.size()) << c.result;
    }
    DidlObject object;
    std::string parent;
    parseDidlObject("<?xml version=\"1.0\"?>" + didl("<container id=\"x\" parentID=\"0\"/>"), object, &parent);
    EXPECT_EQ("x", object.id);
    EXPECT_EQ("0", parent);
}

TEST(DidlReader, ClassTable)
{
    // 1 is also the fallback, as the empty class shows. Matching respects the dots:
    // object.container.storageFolder gives 4, but object.containerX is no container and gives 1.
    const std::pair<const char*, int32_t> cases[] = {
        {"object.item.audioItem.musicTrack", 1}, {"object.item.imageItem.photo", 2},
        {"object.item.videoItem", 5},            {"object.item.audioItemX", 1},
        {"object.container.person.musicArtist", 33}, {"object.container.album.musicAlbum", 34},
        {"object.container.genre.musicGenre", 37},   {"object.container.storageFolder", 4},
        {"", 1},                                 {"object.containerX", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, classToEntryType(c.first)) << c.first;
}

TEST(PlayContainerUri, Kinds)
{
    // The server part is percent-decoded, so uuid%3A1234 becomes uuid:1234.
    PlayContainerUri full("dlna-playcontainer://uuid%3A1234?sid=x&cid=12&fid=34&fii=5");
    EXPECT_EQ(PlayContainerUri::PlayContainer, full.kind);
    EXPECT_EQ("uuid:1234", full.serverUdn);
    EXPECT_EQ("12", full.containerId);
    EXPECT_EQ("34", full.firstItemId);
    EXPECT_EQ(5u, full.firstItemIndex);
    EXPECT_EQ(PlayContainerUri::HttpUrl, PlayContainerUri("http://a/b").kind);
    // One bad part makes the whole URI unrecognised: fii missing, cid and fid swapped, fii not a
    // number, cid empty, or another scheme.
    const char* zero[] = {"dlna-playcontainer://u?cid=12&fid=34", "dlna-playcontainer://u?fid=34&cid=12&fii=5",
                          "dlna-playcontainer://u?cid=12&fid=34&fii=x", "dlna-playcontainer://u?cid=&fid=34&fii=5",
                          "rtsp://a/b"};
    for (const char* uri : zero)
        EXPECT_EQ(PlayContainerUri::Unrecognised, PlayContainerUri(uri).kind) << uri;
}

TEST(EntryIds, BuildAndTakeApart)
{
    // The tag sits in the low 3 bits, the depth starts at bit 3 and the index at bit 10: 5 * 1024
    // + 2 * 8 + 3 = 5139.
    EXPECT_EQ(5139u, makeEntryId(TagItem, 2, 5));
    EXPECT_EQ(3u, entryIdTag(5139));
    EXPECT_EQ(2u, entryIdDepth(5139));
    EXPECT_EQ(5u, entryIdIndex(5139));
    // Without a depth the value follows the tag directly: 5 * 8 + 1 = 41.
    EXPECT_EQ(41u, makeEntryId(TagServer, 5));
    EXPECT_EQ(1u, entryIdTag(41));
    EXPECT_EQ(5u, entryIdValue(41));
    // 800 is a multiple of 8, so the low three bits are 5, 6 and 7; all three read as tag 4.
    for (uint64_t low : {5, 6, 7})
        EXPECT_EQ(4u, entryIdTag(800 + low));
    // The fixed ids are 1, 2 and 3 times 8, so their low three bits are 0 and they differ from ids
    // built with tags 1, 3 or 4.
    EXPECT_EQ(8u, ROOT_ENTRY_ID);
    EXPECT_EQ(16u, QUEUE_ENTRY_ID);
    EXPECT_EQ(24u, DIRECT_URL_ENTRY_ID);
}

TEST(EntryIds, CoverIds)
{
    const std::string url = "http://10.0.0.2:8200/t.mp3";
    // An F/ locator keeps its chain before the bar and takes the track's own URL after it. An A/
    // locator leaves the chain empty and brings its own URL.
    EXPECT_EQ("COVER#MEDIA#N#chain|" + url, coverIdFromLocator("F/chain", url));
    EXPECT_EQ("COVER#MEDIA#N#|http://10.0.0.2:8200/a.jpg", coverIdFromLocator("A/http://10.0.0.2:8200/a.jpg", url));
    // Without a port: port 80.
    EXPECT_EQ("COVER#MEDIA#N#|http://10.0.0.2/a", coverIdFromLocator("A/http://10.0.0.2/a", url));
    // Each of these gives no cover id: nothing after the prefix, a loopback or all-zero address, a
    // host name instead of a numeric address, a scheme other than http, or an unknown prefix.
    const char* empty[] = {"A/", "F/", "A/http://127.0.0.1:80/a.jpg", "A/http://0.0.0.0:80/a",
                           "A/http://server.local:80/a", "A/file:///etc/passwd", "A/http://127.0.0.1/a", "X/abc"};
    for (const char* locator : empty)
        EXPECT_EQ("", coverIdFromLocator(locator, url)) << locator;
}

TEST(BrowserPath, EqualityAndForgetIndexes)
{
    auto item = [](const std::string& id, uint32_t index, uint32_t have) {
        PathItem i;
        i.id = id;
        i.index = index;
        i.m_Availability = have;
        return i;
    };
    BrowserPath byIndex, complete, deeper;
    byIndex.append(item("", 3, BrowserPath::HaveIndex));
    complete.append(item("a", 3, BrowserPath::HaveAll));
    deeper = complete;
    deeper.append(item("b", 0, BrowserPath::HaveAll));
    // The ids differ, but byIndex has only its index to offer, so the comparison rests on index 3,
    // which both have.
    EXPECT_TRUE(byIndex == complete);
    EXPECT_FALSE(deeper == complete);
    EXPECT_TRUE(BrowserPath() == BrowserPath());
    EXPECT_EQ("0", BrowserPath().getCurrentContainerId());
    EXPECT_EQ("b", deeper.getCurrentContainerId());
    byIndex.forgetIndexes();
    // The index is all this item has, so it stays; dropping it would leave nothing to find the
    // item by.
    EXPECT_EQ(BrowserPath::HaveIndex, byIndex[0].m_Availability);
    deeper.forgetIndexes();
    // 11 is 8 + 2 + 1: the bit worth 4 is gone, while the other details remain.
    EXPECT_EQ(11u, deeper[0].m_Availability);
    EXPECT_EQ(11u, deeper[1].m_Availability);
}

TEST(RendererStatus, SettersMaskAndMerge)
{
    RendererStatus status;
    EXPECT_EQ(1, status.getMaxVolume());
    status.setMaxVolume(100);
    EXPECT_TRUE(status.isValidAndChanged(RendererStatus::MaxVolume));
    status.clearChanged(RendererStatus::AllGroups);
    // Setting the value it already holds does not mark the group as changed again.
    status.setMaxVolume(100);
    EXPECT_FALSE(status.isValidAndChanged(RendererStatus::MaxVolume));
    RendererStatus events;
    events.setVolume(30);
    events.setPlayState(2);
    // merge takes over changed groups only. With its mark cleared, the play state stays behind and
    // remains invalid in status, while the volume arrives.
    events.clearChanged(RendererStatus::PlayState);
    status.merge(events);
    EXPECT_TRUE(status.isValidAndChanged(RendererStatus::Volume));
    EXPECT_FALSE(status.isValid(RendererStatus::PlayState));
    EXPECT_EQ(30, status.getVolume());
}
