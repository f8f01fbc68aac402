// Playlist files on a real medium: path forms resolved against their
// folder and only within the medium, character sets made with iconv, an
// M3U8 written by ffmpeg's segment muxer, markup references compared with
// what xmllint extracts, nested and cyclic playlists, and unloading while a
// playlist is in use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/logging/LoggingManager.h"
#include "lib/media/playlist/FileLink.h"
#include "lib/media/playlist/Playlist.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/common/FSTestTree.h"

namespace {

using namespace qrn::halden2::media::common::test;
using qrn::media::playlist::FileLink;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;
using qrn::media::playlist::Playlist;
using qrn::media::playlist::TreePosition;

// The accented letters are spelled as UTF-8 bytes, so the names don't depend on the encoding of
// the source. Both letters also exist in ISO-8859-1, which lets the same playlist text be written
// in either character set.
const char* const kCafe = "Caf\xC3\xA9.mp3";
const char* const kAerger = "\xC3\x84rger.flac";

// GoogleTest builds a new object for each test, so playlists written by one test are not seen by
// the next. The usual order in a test is to write the playlists, open the tree and then look items
// up by their relative path.
class FSPlaylistTest : public ::testing::Test {
protected:
    // These five audio files are the whole stock of tracks unless a test adds more.
    // PlaylistInUseKeepsItsFilesLoaded counts on exactly five, so adding a file here changes its
    // walk results.
    FSPlaylistTest()
    {
        tree.file(std::string("Music/") + kCafe);
        tree.file(std::string("Music/") + kAerger);
        tree.file("Music/plain.ogg");
        tree.file("Music/Sub/deep.wma");
        tree.file("Other/idle.mp3");
        tree.folder("Lists");
    }

    // The text is given in UTF-8 and converted on disk if an encoding is named. Only the bytes
    // change: an encoding declared inside the text must be adapted by the caller. A failed
    // conversion is recorded as a test failure, but the ASSERT only leaves this helper and the
    // calling test goes on.
    void write(const std::string& relative, const std::string& text, const char* encoding = nullptr)
    {
        tree.file(relative, text);
        if (encoding != nullptr) {
            int status = 0;
            std::string path = shellQuoted(tree.path(relative));
            // The output goes to a second file because the shell would empty the playlist before
            // iconv could read it if both were the same. The && keeps the original when iconv
            // fails and passes its status on. The suffix may follow the quoted path, since the
            // shell joins adjacent pieces into one word.
            runOutput("iconv -f UTF-8 -t " + std::string(encoding) + " " + path + " > " + path + ".tmp && mv " + path +
                          ".tmp " + path,
                      &status);
            ASSERT_EQ(0, status);
        }
    }

    // Returns null if the path is not found or is no playlist; the kind is checked before the
    // cast. Calling it repeatedly for one playlist is normal here, and the tests expect later
    // calls to log nothing new.
    Playlist* playlist(const std::string& relative)
    {
        Item* item = tree.find(relative);
        if (item == nullptr || item->getKind() != Item::KindPlaylist) {
            return nullptr;
        }
        tree.context->read(item);
        return static_cast<Playlist*>(item);
    }

    // Every entry after resolving: the file's path below the mount, or
    // "?" and the link's text when nothing was found.
    std::vector<std::string> resolved(const std::string& relative)
    {
        std::vector<std::string> entries;
        Playlist* list = playlist(relative);
        // A playlist that could not be found gives an empty vector, just like one without entries.
        for (uint32_t i = 0; list != nullptr && i < list->getNumItems(); ++i) {
            list->resolveEntry(i, *tree.context);
            // The child is fetched after resolving because the entry may by then be a file instead
            // of a link.
            Item* item = list->getChild(i);
            if (item->getKind() == Item::KindFile) {
                // Cuts off the mount path and the slash after it, leaving for example
                // "Music/plain.ogg".
                entries.push_back(item->getPath().substr(tree.mount.size() + 1));
            } else {
                entries.push_back("?" + static_cast<FileLink*>(item)->getPath());
            }
        }
        return entries;
    }

    // The references the reader kept, in order (before resolving).
    std::vector<std::string> references(const std::string& relative)
    {
        std::vector<std::string> texts;
        Playlist* list = playlist(relative);
        for (uint32_t i = 0; list != nullptr && i < list->getNumItems(); ++i) {
            // The cast holds only while the entries are still links, so this must run before
            // resolved() is called for the same playlist.
            texts.push_back(static_cast<FileLink*>(list->getChild(i))->getPath());
        }
        return texts;
    }

    MediumTree tree;
};

TEST_F(FSPlaylistTest, PathFormsResolveWithinTheMediumOnly)
{
    // Twelve references lead to ten entries: notes.txt and ../Music leave nothing behind, while
    // the other misses stay as links. Drive letters and a leading slash both stand for the root of
    // the medium. That is why the real mount path in front of /Music/plain.ogg finds nothing, as
    // it is looked for below the mount once more.
    std::string text = std::string("#EXTM3U\r\n#EXTINF:12,Artist - Title\r\n..\\Music\\plain.ogg\r\n") +
                       "/Music/Sub/deep.wma\r\nfile:///C|/Music/" + kCafe + "\r\nC:\\Music\\" + kAerger + "\r\n" +
                       "http://host/stream.mp3\r\n/etc/passwd.mp3\r\n" + tree.mount + "/Music/plain.ogg\r\n" +
                       "../../../outside.mp3\r\nmissing.mp3\r\nnotes.txt\r\n../Music\r\n../Music/Folder.mp3\r\n";
    const std::vector<std::string> expected = {
        "Music/plain.ogg", "Music/Sub/deep.wma", std::string("Music/") + kCafe, std::string("Music/") + kAerger,
        "?http://host/stream.mp3", "?/etc/passwd.mp3", "?" + tree.mount + "/Music/plain.ogg",
        "?../../../outside.mp3", "?missing.mp3", "?../Music/Folder.mp3"};
    // A folder named like an audio file is not a track.
    tree.folder("Music/Folder.mp3");
    write("Lists/utf8.m3u", text);
    write("Lists/latin1.m3u", text, "ISO-8859-1");
    tree.open();
    // One expected list serves both files, so names read from the Latin-1 bytes must come out as
    // the same UTF-8 text.
    EXPECT_EQ(expected, resolved("Lists/utf8.m3u"));
    EXPECT_EQ(expected, resolved("Lists/latin1.m3u"));

    // The second key is in lower case with spaces around the equals sign and must still count.
    // Title, Length and Version lines add no entries, and the missing third file remains as a
    // link.
    std::string pls = std::string("[playlist]\nNumberOfEntries=3\nFile1=..\\Music\\") + kAerger +
                      "\nTitle1=Whatever\nfile2 = /Music/Sub/deep.wma\nLength2=-1\nFile3=../Music/none.mp3\nVersion=2\n";
    write("Lists/list.pls", pls, "ISO-8859-1");
    // The tree is opened again because list.pls was written after the first opening.
    tree.open();
    EXPECT_EQ((std::vector<std::string>{std::string("Music/") + kAerger, "Music/Sub/deep.wma", "?../Music/none.mp3"}),
              resolved("Lists/list.pls"));
}

TEST_F(FSPlaylistTest, SegmentListWrittenByFfmpegPlaysInOrder)
{
    int status = 0;
    tree.folder("Segments");
    // Six seconds of tone cut into pieces of about one second. The prefix makes the list name the
    // pieces relative to Lists, where the playlist lies, rather than to the folder they are
    // written to.
    runOutput("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=d=6 -c:a libmp3lame -f segment "
              "-segment_time 1 -segment_list " + shellQuoted(tree.path("Lists/segments.m3u8")) +
                  " -segment_list_entry_prefix ../Segments/ " + shellQuoted(tree.path("Segments/s%03d.mp3")),
              &status);
    ASSERT_EQ(0, status);
    std::vector<std::string> expected;
    for (const std::string& line : splitLines(runOutput("cat " + shellQuoted(tree.path("Lists/segments.m3u8"))))) {
        if (!line.empty() && line[0] != '#') {
            // Drops the leading "../", so "../Segments/s000.mp3" becomes "Segments/s000.mp3", the
            // form resolved() returns.
            expected.push_back(line.substr(3));
        }
    }
    // The exact number depends on where the muxer can cut, so only a lower bound is checked. It
    // also keeps the comparisons below from passing on empty lists.
    ASSERT_GE(expected.size(), 5u);
    tree.open();
    EXPECT_EQ(expected, resolved("Lists/segments.m3u8"));

    // A position inside the playlist moves only within it.
    Playlist* list = playlist("Lists/segments.m3u8");
    TreePosition position;
    // Setting the group already puts the position on the first entry, so the loop takes the item
    // before it moves on. Passing the list as the limit makes the search end after its last entry
    // instead of going on into other folders.
    position.setGroup(list);
    std::vector<std::string> played;
    do {
        played.push_back(position.getItem()->getPath().substr(tree.mount.size() + 1));
    } while (position.findNextTrack(*tree.context, list));
    EXPECT_EQ(expected, played);
}

// The references of ASX, WPL and SMIL files, also in UTF-16 and Latin-1,
// agree with the attribute values xmllint extracts from the same bytes.
TEST_F(FSPlaylistTest, MarkupReferencesAgreeWithXmllint)
{
    // Tags and attributes vary in case, and the param value "y.mp3" must not be taken for a
    // reference. The last reference mixes a named and a numeric entity: "a&amp;b &#x41;.mp3"
    // stands for "a&b A.mp3".
    const std::string asx = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ASX VERSION=\"3.0\">\n") +
                            "<TITLE>Mix &amp; more</TITLE>\n<!-- comment -->\n<ENTRY><REF HREF=\"..\\Music\\" + kCafe +
                            "\"/></ENTRY>\n<Entry><Ref Href=\"../Music/plain.ogg\" /></Entry>\n"
                            "<entry><ref href=\"/Music/Sub/deep.wma\"></ref><param name=\"x\" value=\"y.mp3\"/></entry>\n"
                            "<entry><ref href=\"../Music/a&amp;b &#x41;.mp3\"/></entry>\n</ASX>\n";
    // This text declares no encoding, and its last source spells the accented name with entities:
    // &#x43; is C and &#233; is the accented e.
    const std::string wpl = std::string("<?wpl version=\"1.0\"?>\n<smil>\n<head><meta name=\"Generator\" ") +
                            "content=\"Test\"/><title>List</title></head>\n<body><seq>\n<media src=\"..\\Music\\" +
                            kAerger + "\" tid=\"{A}\"/>\n<media src=\"..\\Music\\Sub\\deep.wma\"/>\n"
                            "<media src=\"../Music/&#x43;af&#233;.mp3\"/>\n</seq></body>\n</smil>\n";
    // The video must be left out, while the audio nested one level deeper in par must be found,
    // which makes two references.
    const std::string smil = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                             "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><body><seq>" +
                             "<audio src=\"../Music/plain.ogg\" dur=\"3s\"/><video src=\"v.mp4\"/>" +
                             "<par><audio src=\"/Music/" + kAerger + "\"/></par></seq></body></smil>\n";
    struct Case {
        const char* name;
        std::string text;
        const char* encoding;
        std::string xpath;
    };
    // XPath 1.0 has no function for lower case, so translate() maps just the letters needed:
    // "Href" becomes "href". The expressions use double quotes inside because the shell command
    // wraps them in single quotes.
    const std::string asxPath =
        "//*[translate(local-name(),\"REF\",\"ref\")=\"ref\"]/@*[translate(local-name(),\"HREF\",\"href\")=\"href\"]";
    // Comparing local-name() finds the elements with and without a namespace; the SMIL text has
    // one and the WPL text has none.
    const std::string smilPath = "//*[local-name()=\"media\" or local-name()=\"audio\"]/@src";
    auto latin1 = [](std::string text) {
        // The declaration has to agree with the bytes that write() produces. The text must contain
        // "UTF-8", as replace() throws when find() has no match, so the WPL text cannot be passed
        // through here.
        return text.replace(text.find("UTF-8"), 5, "ISO-8859-1");
    };
    auto utf16 = [](std::string text, const char* name) {
        return text.replace(text.find("UTF-8"), 5, name);
    };
    // The encoding named in a text and the one given to iconv must match in each row. In f.wpl the
    // UTF-16LE has to be recognised from the bytes, since nothing in the text names it.
    const std::vector<Case> cases = {
        {"a.asx", asx, nullptr, asxPath},
        {"b.wax", latin1(asx), "ISO-8859-1", asxPath},
        {"c.wvx", utf16(asx, "UTF-16"), "UTF-16", asxPath},
        {"d.asx", utf16(asx, "UTF-16BE"), "UTF-16BE", asxPath},
        {"e.wpl", wpl, nullptr, smilPath},
        {"f.wpl", wpl, "UTF-16LE", smilPath},
        {"g.smil", smil, nullptr, smilPath},
        {"h.smi", latin1(smil), "ISO-8859-1", smilPath},
    };
    for (const Case& c : cases) {
        write(std::string("Lists/") + c.name, c.text, c.encoding);
    }
    tree.open();
    for (const Case& c : cases) {
        std::string file = shellQuoted(tree.path(std::string("Lists/") + c.name));
        int status = 0;
        int count = std::stoi(runOutput("xmllint --xpath 'count(" + c.xpath + ")' " + file, &status));
        ASSERT_EQ(0, status) << c.name;
        std::vector<std::string> expected;
        // XPath positions start at 1, and string() returns only the first node of a set, hence one
        // call for each reference. The parentheses around the path make the index count through
        // the whole document; without them it would count within each element.
        for (int i = 1; i <= count; ++i) {
            std::string value =
                runOutput("xmllint --xpath 'string((" + c.xpath + ")[" + std::to_string(i) + "])' " + file);
            // xmllint ends the value with a line feed.
            expected.push_back(value.substr(0, value.size() - 1));
        }
        // The SMIL text has the fewest references, two; this keeps two empty lists from counting
        // as agreement.
        EXPECT_GE(expected.size(), 2u) << c.name;
        // The references are compared as written, backslashes included. This comes before the
        // resolved() calls below, which may turn links into files.
        EXPECT_EQ(expected, references(std::string("Lists/") + c.name)) << c.name;
    }
    EXPECT_EQ((std::vector<std::string>{std::string("Music/") + kCafe, "Music/plain.ogg", "Music/Sub/deep.wma",
                                        "?../Music/a&b A.mp3"}),
              resolved("Lists/d.asx"));
    EXPECT_EQ((std::vector<std::string>{std::string("Music/") + kAerger, "Music/Sub/deep.wma",
                                        std::string("Music/") + kCafe}),
              resolved("Lists/f.wpl"));
}

TEST_F(FSPlaylistTest, NestedAndCyclicPlaylistsFlatten)
{
    // outer.m3u leads through inner.pls and back.asx to itself and also names itself directly.
    // Both references back add nothing, and the entries of nested lists appear at the place where
    // the list is named. The remote list.m3u adds no entry either, unlike a remote audio stream,
    // which stays as a link.
    write("Lists/outer.m3u", "../Music/plain.ogg\ninner.pls\nouter.m3u\n../Music/Sub/deep.wma\n");
    write("Lists/inner.pls", std::string("[playlist]\nFile1=back.asx\nFile2=../Music/") + kCafe + "\n");
    write("Lists/back.asx", "<asx><entry><ref href=\"outer.m3u\"/></entry><entry><ref href=\"/Other/idle.mp3\"/>"
                            "</entry><entry><ref href=\"http://host/list.m3u\"/></entry></asx>");
    tree.open();
    EXPECT_EQ((std::vector<std::string>{"Music/plain.ogg", "Other/idle.mp3", std::string("Music/") + kCafe,
                                        "Music/Sub/deep.wma"}),
              resolved("Lists/outer.m3u"));
    // The order of the two checks matters. inner.pls is expected to keep what it got while
    // outer.m3u was being expanded, when the way back to outer.m3u was cut, so plain.ogg and
    // deep.wma are missing here.
    EXPECT_EQ((std::vector<std::string>{"Other/idle.mp3", std::string("Music/") + kCafe}), resolved("Lists/inner.pls"));
}

// Twenty playlists that each name the next three times would expand to
// 3^20 entries, and a playlist may have millions of lines: both stop at the
// entry limit with a log line.
TEST_F(FSPlaylistTest, ExpansionStopsAtTheEntryLimit)
{
    for (int i = 0; i < 20; ++i) {
        // The last list, n19, holds three tracks, and each list before it has three times as many
        // as the next: list n expands to 3^(20-n) entries.
        std::string line = i < 19 ? "n" + std::to_string(i + 1) + ".m3u\n" : "../Music/plain.ogg\n";
        write("Lists/n" + std::to_string(i) + ".m3u", line + line + line);
    }
    std::string lines;
    for (int i = 0; i < 15000; ++i) {
        lines += i % 2 == 0 ? "../Music/plain.ogg\n" : "../Music/Sub/deep.wma\n";
    }
    write("Lists/long.m3u", lines);
    auto backEnd = std::make_shared<qrn::hmi::i18n::test::RecordingLogBackEnd>();
    auto& manager = qrn::common::logging::LoggingManager::getInstance();
    // Registered before the playlists are read, so that messages from reading them are caught.
    manager.addLogBackEnd(backEnd);
    tree.open();
    for (const char* name : {"Lists/n0.m3u", "Lists/long.m3u"}) {
        Playlist* list = playlist(name);
        ASSERT_NE(nullptr, list) << name;
        EXPECT_EQ(Item::Read, list->getStatus()) << name;
        ASSERT_EQ(Playlist::MaxEntries, list->getNumItems()) << name;
        // Limiting the visible entries is not enough: the objects a list owns, including those
        // made on the way, must stay bounded too, here at 20000.
        EXPECT_LE(list->getOwnedCount(), 2 * Playlist::MaxEntries) << name;
    }
    std::vector<std::string> entries = resolved("Lists/long.m3u");
    EXPECT_EQ("Music/plain.ogg", entries.front());
    // With 10000 entries the last index is 9999, which is odd and therefore deep.wma.
    EXPECT_EQ("Music/Sub/deep.wma", entries.back());
    EXPECT_EQ("Music/plain.ogg", resolved("Lists/n0.m3u").back());
    // Nested playlists below the limit keep all their entries.
    EXPECT_EQ(2187u, playlist("Lists/n13.m3u")->getNumItems());
    manager.removeLogBackEnd(backEnd);
    // Each message is expected once although both playlists were asked for twice. The texts differ
    // because n0 overflows through nesting and long.m3u through its own lines.
    EXPECT_EQ(1, backEnd->count("qrn.media.playlist", 4, "n0.m3u\": more than 10000 entries"));
    EXPECT_EQ(1, backEnd->count("qrn.media.playlist", 4, "long.m3u\": 10000 entries read"));
}

TEST_F(FSPlaylistTest, UnreadablePlaylistsStayEmpty)
{
    write("Lists/gone.m3u", "../Music/plain.ogg\n");
    write("Lists/fifo.m3u", "../Music/plain.ogg\n");
    write("Lists/dir.pls", "File1=../Music/plain.ogg\n");
    tree.open();
    // The folder is listed while the three names are still regular files, so they are known as
    // playlists. Swapping them before this would test the listing instead of the reading.
    tree.list("Lists");
    fs::remove(tree.path("Lists/gone.m3u"));
    fs::remove(tree.path("Lists/fifo.m3u"));
    // Opening a pipe without a writer normally blocks, so a reader that simply opened the path
    // would hang here.
    ASSERT_EQ(0, mkfifo(tree.path("Lists/fifo.m3u").c_str(), 0600));
    fs::remove(tree.path("Lists/dir.pls"));
    tree.folder("Lists/dir.pls");
    for (const char* name : {"Lists/gone.m3u", "Lists/fifo.m3u", "Lists/dir.pls"}) {
        EXPECT_TRUE(resolved(name).empty()) << name;
        // A playlist that cannot be read still counts as read, only without entries.
        EXPECT_EQ(Item::Read, playlist(name)->getStatus()) << name;
    }
}

TEST_F(FSPlaylistTest, PlaylistInUseKeepsItsFilesLoaded)
{
    write("Lists/use.m3u", std::string("../Music/") + kCafe + "\n../Music/Sub/deep.wma\n");
    tree.open();
    // Walking the whole tree loads the folders, so there is something to unload later.
    ASSERT_EQ(5u, tree.walk(true).size());
    ASSERT_EQ(2u, resolved("Lists/use.m3u").size());
    Playlist* list = playlist("Lists/use.m3u");
    TreePosition position;
    // The position is what marks the playlist as in use. Its entries were resolved before, which
    // ties it to files in Music and Music/Sub; nothing in it refers to Other.
    position.setGroup(list);
    ASSERT_NE(nullptr, position.getItem());

    Group* music = static_cast<Group*>(tree.find("Music"));
    Group* sub = static_cast<Group*>(tree.find("Music/Sub"));
    Group* other = static_cast<Group*>(tree.find("Other"));
    EXPECT_GT(tree.context->unloadIdleGroups(tree.root.get(), 1000), 0u);
    // Only Other is free to go: unloading Music or Sub would take away files the playlist in use
    // refers to.
    EXPECT_EQ(Item::Unread, other->getStatus());
    EXPECT_TRUE(music->isRead());
    EXPECT_TRUE(sub->isRead());
    EXPECT_TRUE(list->isRead());

    // Assigning an empty position ends the use, so the same call now also unloads Music and Lists.
    // The list pointer is not used after this; the playlist is looked up by its path again.
    position = TreePosition();
    EXPECT_GT(tree.context->unloadIdleGroups(tree.root.get(), 1000), 0u);
    EXPECT_EQ(Item::Unread, music->getStatus());
    EXPECT_EQ(Item::Unread, tree.find("Lists")->getStatus());
    // Unloading loses nothing for good: the walk finds the five tracks again, and the playlist
    // resolves as before.
    EXPECT_EQ(5u, tree.walk(false).size());
    EXPECT_EQ(2u, resolved("Lists/use.m3u").size());
}

}
